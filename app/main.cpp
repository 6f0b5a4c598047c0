// Tolvane: drives an eight-channel relay box on the PC's parallel printer port.
// The composition root: the command line, the port library's binding, the relay box,
// and the faces that are switched on: the windows, the settings file, MQTT, the page.

#include "app/DesktopFace.h"
#include "app/ProgramOptions.h"
#include "app/TerminationSignals.h"
#include "engine/RelayBox.h"
#include "history/HistoryOptions.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"
#include "mqtt/MqttBridge.h"
#include "platform/Application.h"
#include "platform/Headless.h"
#include "platform/Services.h"
#include "port/WinIo.h"
#include "settings/BoxSettings.h"
#include "web/LoginLinkFile.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <memory>

int main(int argc, char *argv[])
{
    // Qt's own messages speak for this program too.
    qSetMessagePattern(QStringLiteral("tolvane: %{if-category}%{category}: %{endif}%{message}"));
    // The command line is read before the application object exists, so --help,
    // --version and a wrong argument are answered without a display, with no window
    // and without the port library. Qt is handed the program name only: its own
    // options (-platform, -geometry …) are not taken, and a value such as a file
    // named "-style" cannot be mistaken for one of them. Qt's environment variables
    // (QT_QPA_PLATFORM …) serve instead.
    const CommandLine commandLine(ArgumentsOf(argc, argv), ProgramOptions());
    if (const auto exitCode = AnswerCommandLine(commandLine, stdout, stderr))
        return *exitCode;
    const QString settingsPath = SettingsPathFor(commandLine);
    std::optional<PowerOn> powerOn;
    QString powerOnError;
    if (!PowerOnFrom(commandLine, !settingsPath.isEmpty(), &powerOn, &powerOnError)) {
        std::fprintf(stderr, "tolvane: %s\n", qPrintable(powerOnError));
        return 2;
    }
    std::optional<HistoryPlace> historyPlace;
    QString historyError;
    if (!HistoryPlaceFrom(commandLine, settingsPath, &historyPlace, &historyError)) {
        std::fprintf(stderr, "tolvane: %s\n", qPrintable(historyError));
        return 2;
    }
    std::optional<GeoPoint> location;
    QString locationError;
    if (!LocationFrom(commandLine, &location, &locationError)) {
        std::fprintf(stderr, "tolvane: %s\n", qPrintable(locationError));
        return 2;
    }
    std::optional<MqttSettings> mqtt;
    QString mqttError;
    if (!MqttSettingsFrom(commandLine, &mqtt, &mqttError)) {
        std::fprintf(stderr, "tolvane: %s\n", qPrintable(mqttError));
        return 2;
    }
    // A retired node's retained topics emptied on the broker: no window, no port.
    if (mqtt && mqtt->forget)
        return ForgetNode(*mqtt);
    std::optional<WebSettings> web;
    QString webError;
    if (!WebSettingsFrom(commandLine, &web, &webError)) {
        std::fprintf(stderr, "tolvane: %s\n", qPrintable(webError));
        return 2;
    }

    // Headless: the relay box and its remote faces without any widget or display
    // platform (the window's module is not even loaded), its dialogs on standard
    // error, ended by SIGTERM as a service is. A kept set-up is saved, too, when a
    // signal ends the program. Without its module a window cannot be shown: said
    // before the port library is touched.
    const bool headless = commandLine.IsSet(QStringLiteral("--headless"));
    DesktopFace desktop;
    QString desktopError;
    if (!headless && !desktop.Load(&desktopError)) {
        std::fprintf(stderr, "tolvane: the window cannot be shown: %s\n", qPrintable(desktopError));
        return 1;
    }

    // Only now is the library bound (its driver box follows from the relay box's
    // check); it is released at exit, after the windows are gone.
    WinIoDriver.Load(PortLibraryName);

    int qtArgc = 1;
    const std::unique_ptr<QCoreApplication> app =
        headless ? std::make_unique<QCoreApplication>(qtArgc, argv) : desktop.CreateApplication(qtArgc, argv);
    HeadlessDialogs headlessDialogs;
    if (headless)
        Platform().dialogs = &headlessDialogs;
    if (headless || !settingsPath.isEmpty())
        QuitOnTerminationSignals();
    QCoreApplication::setApplicationName(ApplicationTitle);

    // A kept set-up is brought back once the box has made its own start-up, and its
    // last change is on disk before the box goes.
    std::unique_ptr<RelayBox> box;
    std::unique_ptr<QObject> windows;
    std::unique_ptr<BoxSettings> settings;
    std::unique_ptr<MqttBridge> bridge;
    // The history is recorded from the box's start on, its restore included. A history
    // that cannot be kept is said once, here and on the broker, and the program runs on.
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<HistoryRecorder> recorder;
    const auto historyFailed = [&bridge, &app](const QString &reason) {
        std::fprintf(stderr, "tolvane: %s\n", reason.toLocal8Bit().constData());
        QMetaObject::invokeMethod(app.get(), [&bridge, reason] {
            if (bridge)
                bridge->PublishError(reason);
        }, Qt::QueuedConnection);
    };
    RunGuarded([&] {
        box = std::make_unique<RelayBox>();
        if (historyPlace && !TerminateRequested()) {
            history = std::make_unique<HistoryStore>(historyPlace->path, historyFailed, historyPlace->keepDays);
            if (history->Usable())
                recorder = std::make_unique<HistoryRecorder>(
                    *box, [store = history.get()](const HistoryEntry &entry) { store->Record(entry); });
        }
        if (location)
            box->SetQuietly([&](BoxModel &model) { model.location = location; });
        if (!headless)
            windows = desktop.BuildWindows(*box);
        if (!settingsPath.isEmpty() && !TerminateRequested())
            settings = std::make_unique<BoxSettings>(*box, settingsPath, powerOn);
        else if (powerOn && powerOn->kind == PowerOn::Fixed && !TerminateRequested()) {
            const BoxControl::Caller caller(*box, {QStringLiteral("restore"), QStringLiteral("--power-on")});
            SwitchOnAtStart(*box, powerOn->byte);
        }
        if (windows)
            desktop.ShowWindows(windows.get());
    });
    std::unique_ptr<WebServer> webServer;
    LoginLinkFile loginLink;
    // A service that cannot keep its set-up fails, so that its manager sees it; a
    // window goes on, its operator told.
    int exitCode = headless && settings && !settings->Usable() ? 1 : 0;
    if (box && web && exitCode == 0) {
        webServer = std::make_unique<WebServer>(*box, *web);
        if (recorder)
            webServer->ShowHistory(*history);
        if (!webServer->Listen(&webError)) {
            std::fprintf(stderr, "tolvane: --web %s: %s\n", qPrintable(commandLine.Value(QStringLiteral("--web"))),
                         qPrintable(webError));
            exitCode = 1;
        } else if (!webServer->LoginLink().isEmpty() && !loginLink.Publish(webServer->LoginLink(), webServer->Port(), &webError)) {
            // The window and the other faces work on; the page cannot be logged into.
            std::fprintf(stderr, "tolvane: --web: the login address cannot be kept: %s\n", qPrintable(webError));
        }
    }
    if (box && mqtt && exitCode == 0) {
        bridge = std::make_unique<MqttBridge>(*box, *mqtt);
        headlessDialogs.onReport = [&bridge](const QString &line) { bridge->PublishError(line); };
        bridge->Start();
    }
    if (box && exitCode == 0)
        RunMessageLoop(*app);
    // The end of the run is the last chance to say that the file misses a change.
    if (settings) {
        if (const QString failure = settings->Finish(); !failure.isEmpty()) {
            const QString line = QStringLiteral("the last change of the set-up is not saved to %1: %2")
                                     .arg(settings->Path(), failure);
            std::fprintf(stderr, "tolvane: %s\n", line.toLocal8Bit().constData());
            if (bridge)
                bridge->PublishError(line);
            exitCode = 1;
        }
    }
    // A service with no port to drive has failed, whatever its dialogs answered.
    if (headless && !WinIoDriver.IsLoaded())
        exitCode = 1;
    headlessDialogs.onReport = nullptr;
    bridge.reset();
    webServer.reset();
    settings.reset();
    windows.reset();
    recorder.reset();
    history.reset();
    box.reset();
    return exitCode;
}
