#pragma once
// The settings file: a small INI text of [sections] and key=value lines, read whole
// and written atomically. Every entry read is kept in its place, so keys this program
// does not know survive when it writes the file back.

#include "platform/Files.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class SettingsText {
public:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };

    // Parses a file's bytes. A line that is neither a section, an entry, a comment
    // nor blank, a quoted value left open, a key that stands twice in its section, a
    // value longer than any setting, or a last line without its line end (a cut file)
    // makes it unusable: then nothing is returned and error says where.
    static std::optional<SettingsText> Parse(const QByteArray &bytes, QString *error);
    QByteArray ToBytes() const;

    // The value of a key; nothing when the key is absent.
    std::optional<QString> Value(const QString &section, const QString &key) const;
    // Replaces the value where the key stands, or adds the key at its section's end.
    void Set(const QString &section, const QString &key, const QString &value);

private:
    QList<Section> m_sections;
};

// A text as a message to the operator quotes it: whole up to 40 characters, else its
// beginning and its length.
QString Shortened(const QString &text);

struct SettingsRead {
    enum Status { Missing, Read, Unusable };
    Status status;
    QByteArray bytes;
    QString reason; // why the file is unusable
};

// Reads the whole file. A file that does not exist is Missing; one that exists but
// cannot be read (not a regular file, no permission, larger than any settings file)
// Unusable. Never waits: a FIFO or a device is refused without being read.
SettingsRead ReadSettingsFile(const QString &path);

// Removes the temporary files that saves cut short by a crash left beside path
// (path.tmp-XXXXXX, regular files only). Call only while holding the file's lock.
void RemoveLeftoverTemporaries(const QString &path);

// The lock that keeps a settings file to one program, named by the file's path.
std::unique_ptr<ProcessLock> TakeSettingsLock(const QString &path, QString *error);

// Writes the bytes to path so that a crash or power cut at any moment leaves either
// the old file or the new one: a temporary file in the same folder, written and
// synced, renamed over path, then the folder synced. Missing folders are created
// with mode 0700. Returns what went wrong, empty on success.
QString WriteSettingsFile(const QString &path, const QByteArray &bytes);

// Writes settings files on a thread of its own, so that no save ever holds up the
// main thread and its port writes. Only the newest of the contents submitted
// while a write is under way is written next. A write that fails (a full disk) is
// tried again every second until it succeeds or newer contents replace it.
class SettingsWriter {
public:
    // failed runs on the writer's thread with the file's path and the reason.
    SettingsWriter(QString path, std::function<void(const QString &reason)> failed);
    ~SettingsWriter(); // finishes the writes submitted so far

    void Submit(const QByteArray &bytes);
    // Waits until everything submitted is on disk or has failed.
    void Flush();
    // Why the newest write failed; empty when it succeeded or none was made.
    QString LastFailure();

private:
    void Run();

    const QString m_path;
    const std::function<void(const QString &)> m_failed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QByteArray> m_pending;
    bool m_busy = false;
    QString m_lastFailure;
    bool m_stopping = false;
    std::thread m_thread;
};
