#pragma once
// Keeps the operator's set-up of the relay box in a settings file: read at start-up
// and brought back through the box's own handlers, then written after every change,
// whoever makes it (the operator, a remote front end, a timer). The box knows nothing
// of it: changes are seen through its signals, and the file is written on a thread of
// its own.

#include "platform/CommandLine.h"
#include "settings/PowerOn.h"
#include "settings/SettingsFile.h"

#include <QObject>
#include <memory>

class RelayBox;

// The options of the kept set-up: --settings FILE and --remember.
extern const std::span<const CommandLineOption> SettingsOptions;

// The settings file the command line names: the value of --settings, the user's own
// file for --remember, empty when neither is given.
QString SettingsPathFor(const CommandLine &commandLine);

// $XDG_CONFIG_HOME/tolvane/settings.ini, or ~/.config/tolvane/settings.ini when
// XDG_CONFIG_HOME is unset, empty or not absolute.
QString RememberedSettingsPath();

class BoxSettings : public QObject {
    Q_OBJECT
public:
    // Reads path and restores its set-up on the box, which has finished its own
    // start-up and outlives this. A file that cannot be used leaves the box as
    // designed, is reported once and is never written. powerOn, when given, replaces
    // the file's and is kept in it.
    BoxSettings(RelayBox &box, const QString &path, std::optional<PowerOn> powerOn = {});
    // Saves a change not yet saved and waits for the writes to finish.
    ~BoxSettings() override;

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
    void Open(std::optional<PowerOn> powerOn);
    void Observe();
    void SaveSoon();
    void Save();
    void SaveBeforeSwitchingOff(quint8 value);
    void Submit(const SettingsText &text, quint8 keptOutputs);
    void ReportSaveFailure(const QString &reason);

    RelayBox &m_box;
    const QString m_path;
    quint8 m_outputs = 0; // the output byte as last written by the restore or read back
    quint8 m_keptOutputs = 0; // the relays the file brings back on at the next start
    PowerOn m_powerOn;
    SettingsText m_text; // the file as read, with the keys this program does not know
    QByteArray m_saved;  // what the file holds now
    bool m_savePending = false;
    bool m_saveFailureReported = false;
    std::unique_ptr<ProcessLock> m_lock;
    std::unique_ptr<SettingsWriter> m_writer; // none when the file must be left alone
};
