// The cost of keeping the set-up. One save, split as it runs: the part on the
// window's thread (reading the controls, building the file's text, handing it to the
// writer) and the write itself on the writer's thread (temporary file, fsync, rename,
// folder fsync), each as median and p99. Then the start-up of the main window with a
// full settings file against without one, from building the window to the end of the
// restore, with the program's real 1 ms strobe pauses (the recording port stands in
// for the port). The full file is the tests' own, which switches two channels on.
//
//   bench_settings_save [saves] [FOLDER]   (defaults: 500 saves, a temporary folder
//                                           in the current directory)

#include "Emulator.h"
#include "TestPlatform.h"
#include "WindowFixture.h"
#include "settings/BoxSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double share) { return ms[std::size_t(std::ceil(share * ms.size())) - 1]; };
    std::printf("  %-46s median %8.3f ms, p99 %8.3f ms, max %8.3f ms  (%zu runs)\n", what, at(0.5), at(0.99),
                ms.back(), ms.size());
}

// Builds the window as the program does, with or without a kept set-up, and times it.
double StartUp(const QString &settingsPath)
{
    const auto start = Steady::now();
    RelayBox box;
    TForm1 form(box);
    std::unique_ptr<BoxSettings> settings;
    if (!settingsPath.isEmpty())
        settings = std::make_unique<BoxSettings>(box, settingsPath);
    return Ms(Steady::now() - start);
}

} // namespace

int main(int argc, char **argv)
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int saves = argc > 1 ? std::atoi(argv[1]) : 500;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/tolvane-bench-XXXXXX")
                               : QDir::current().filePath(QStringLiteral("tolvane-bench-XXXXXX")));
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    Pause *realPause = Platform().pause;

    std::printf("Settings file %s\n", qPrintable(path));
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QCheckBox *box = window.form->manualBox[7];
        std::vector<double> thread, write;
        for (int i = 0; i < saves; ++i) {
            window.Click(box); // a change of the set-up; its save is now queued
            auto start = Steady::now();
            QCoreApplication::sendPostedEvents(&settings, QEvent::MetaCall); // the queued save
            thread.push_back(Ms(Steady::now() - start));
            start = Steady::now();
            settings.Flush();
            write.push_back(Ms(Steady::now() - start));
        }
        Report("one save, window's thread:", thread);
        Report("one save, writer's thread (fsync included):", write);
    }

    // Half of the starts read a full file: channels one and three on.
    QFile::remove(path);
    QFile::copy(QStringLiteral(FULL_SETTINGS), path);
    std::vector<double> without, with;
    BoundDriver driver;
    TestPlatform platform;
    RecordingPort port;
    platform.dialogs.messages.clear();
    Platform().pause = realPause;
    for (int run = 0; run < 40; ++run) {
        without.push_back(StartUp(QString()));
        with.push_back(StartUp(path));
    }
    Report("start-up without a settings file:", without);
    Report("start-up with a full settings file:", with);
    return platform.dialogs.messages.isEmpty() ? 0 : 1;
}
