#pragma once
// Keeps the operator's set-up of the main window in a settings file: read at start-up
// and brought back through the window's own handlers, then written after every change,
// whoever makes it (the operator, a remote front end, a timer). The window knows
// nothing of it: changes are seen through the control surface, and the file is
// written on a thread of its own.

#include "platform/CommandLine.h"
#include "settings/PowerOn.h"
#include "settings/SettingsFile.h"

#include <QObject>
#include <memory>

class RemoteControl;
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
    // once and is never written. Changes are seen through control, which outlives this.
    // powerOn, when given, replaces the file's and is kept in it.
    WindowSettings(TForm1 &form, RemoteControl &control, const QString &path, std::optional<PowerOn> powerOn = {});
    // The same with a control surface of its own.
    WindowSettings(TForm1 &form, const QString &path, std::optional<PowerOn> powerOn = {});
    // Saves a change not yet saved and waits for the writes to finish.
    ~WindowSettings() override;

    // Waits until the saves made so far are on disk, and reports a failed one. The
    // saves themselves follow each change without this.
    void Flush();

    // Saves a change not yet saved and waits for it. Returns why the file does not
    // hold the set-up as it is now, empty when it does (or when the file is left alone
    // because it could not be used, which was said at start).
    QString Finish();

    // The file the set-up is kept in, links followed.
    QString Path() const { return m_path; }
    // False when the file was refused at start and is left alone.
    bool Usable() const { return m_writer != nullptr; }

private:
    void Open(RemoteControl &control, std::optional<PowerOn> powerOn);
    void Observe(RemoteControl &control);
    void SaveSoon();
    void Save();
    void SaveBeforeSwitchingOff(quint8 value);
    void Submit(const SettingsText &text, quint8 keptOutputs);
    void ReportSaveFailure(const QString &reason);

    TForm1 &m_form;
    std::unique_ptr<RemoteControl> m_ownControl;
    const QString m_path;
    quint8 m_outputs = 0; // the output byte as last written by the restore or read back
    quint8 m_keptOutputs = 0; // the relays the file brings back on at the next start
    PowerOn m_powerOn;
    SettingsText m_text; // the file as read, with the keys this program does not know
    QByteArray m_saved;  // what the file holds now
    bool m_savePending = false;
    bool m_saveFailureReported = false;
    std::unique_ptr<SettingsLock> m_lock;
    std::unique_ptr<SettingsWriter> m_writer; // none when the file must be left alone
};
