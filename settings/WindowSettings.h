#pragma once
// Keeps the operator's set-up of the main window in a settings file: read at start-up
// and brought back through the window's own handlers, then written after every change
// the operator makes. The window knows nothing of it: changes are seen through the
// controls' signals, and the file is written on a thread of its own.

#include "platform/CommandLine.h"
#include "settings/SettingsFile.h"

#include <QObject>
#include <memory>

class TForm1;

// The options of the kept set-up: --settings FILE and --remember.
extern const std::span<const CommandLineOption> SettingsOptions;

// The settings file the command line names: the value of --settings, the user's own
// file for --remember, empty when neither is given.
QString SettingsPathFor(const CommandLine &commandLine);

// $XDG_CONFIG_HOME/tolvane/settings.ini, or ~/.config/tolvane/settings.ini when
// XDG_CONFIG_HOME is unset, empty or not absolute.
QString RememberedSettingsPath();

class WindowSettings : public QObject {
    Q_OBJECT
public:
    // Reads path and restores its set-up on the window, which has finished its own
    // start-up. A file that cannot be used leaves the window as designed, is reported
    // once and is never written.
    WindowSettings(TForm1 &form, const QString &path);
    // Saves a change not yet saved and waits for the writes to finish.
    ~WindowSettings() override;

    // Waits until the saves made so far are on disk, and reports a failed one. The
    // saves themselves follow each change without this.
    void Flush();

private:
    void Restore(const SettingsText &text);
    void Observe();
    void SaveSoon();
    void Save();
    void ReportSaveFailure(const QString &reason);

    TForm1 &m_form;
    const QString m_path;
    SettingsText m_text; // the file as read, with the keys this program does not know
    QByteArray m_saved;  // what the file holds now
    bool m_savePending = false;
    bool m_saveFailureReported = false;
    std::unique_ptr<SettingsWriter> m_writer; // none when the file must be left alone
};
