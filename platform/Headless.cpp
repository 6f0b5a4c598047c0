#include "platform/Headless.h"

#include <cstdio>

void HeadlessDialogs::ShowMessage(const QString &text)
{
    Report(text);
}

void HeadlessDialogs::ShowError(const QString &message)
{
    Report(ErrorBoxText(message));
}

// A timer's error: a remote front end hears of it from the control surface, which
// names the timer, so it goes to standard error alone.
void HeadlessDialogs::OpenError(const QString &message, std::function<void()> closed)
{
    Print(ErrorBoxText(message));
    closed();
}

void HeadlessDialogs::ShowDriverError()
{
    Report(QStringLiteral("错误信息: 无法装载  驱动程序!"));
}

QString HeadlessDialogs::Print(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "tolvane: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return line;
}

void HeadlessDialogs::Report(const QString &text)
{
    const QString line = Print(text);
    if (onReport)
        onReport(line);
}
