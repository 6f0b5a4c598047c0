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

void HeadlessDialogs::OpenError(const QString &message, std::function<void()> closed)
{
    Report(ErrorBoxText(message));
    closed();
}

void HeadlessDialogs::ShowDriverError()
{
    Report(QStringLiteral("错误信息: 无法装载  驱动程序!"));
}

void HeadlessDialogs::Report(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "tolvane: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    if (onReport)
        onReport(line);
}
