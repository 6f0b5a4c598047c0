#pragma once
// The switching history: every change of the relay outputs with its time and cause,
// kept in a SQLite file (write-ahead log, so that the page reads beside the writer).
//
// The file holds one table, and its schema version in PRAGMA user_version (1):
//
//   CREATE TABLE changes (
//     id       INTEGER PRIMARY KEY, -- the order of recording
//     at_ms    INTEGER NOT NULL,    -- when, in milliseconds since 1970-01-01 UTC
//     offset_s INTEGER NOT NULL,    -- the local time's offset from UTC then, in seconds
//     before   INTEGER NOT NULL,    -- the output byte before the change: bit n is data line Dn
//     after    INTEGER NOT NULL,    -- the outputs after it
//     cause    TEXT NOT NULL,       -- a short word: window, web, mqtt, time-point, ...
//     detail   TEXT NOT NULL        -- which control, topic or period, as free text
//   );
//   CREATE INDEX changes_at ON changes(at_ms);
//
// The newest twenty changes in the local time of their moment, outputs in hex:
//   sqlite3 -readonly FILE "select datetime(at_ms / 1000, 'unixepoch', offset_s || ' seconds'),
//     printf('%02x', before), printf('%02x', after), cause, detail
//     from changes order by at_ms desc, id desc limit 20"

#include "engine/History.h"
#include "platform/Files.h"

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The history file of one program. The file is the program's alone while the store
// lives: a second store on it, in this process or another, is refused.
//
// Faults never stop the program. A file that cannot be used (a folder, no permission,
// not a database, a damaged one, another program's, held by another store, a full
// disk) is said once through failed, and the store goes on without history: Record
// does nothing and Usable is false. A write that fails later (the disk filled up) is
// said the same way and ends the recording for the store's lifetime, since a disk
// that has filled up once would fail again and again: the entries not yet written
// are dropped, and what the file holds stays readable.
class HistoryStore : public HistoryReader {
public:
    static constexpr int DefaultKeepDays = 400;

    // Opens (creating it, and its folders, when missing) the file at path; returns
    // once it is open, or has failed and said so. Then the store's thread checks the
    // whole file, and removes the entries older than keepDays, and does so again once
    // a day. failed runs at most once, on the store's thread; it must not wait for
    // the thread that makes the store.
    HistoryStore(const QString &path, std::function<void(const QString &reason)> failed,
                 int keepDays = DefaultKeepDays);
    ~HistoryStore() override; // writes what was recorded so far
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    bool Usable() const { return m_usable; }

    // Hands the entry to the store's thread and returns at once; an invalid time
    // stands for now.
    void Record(const HistoryEntry &entry);
    // Removes, on the store's thread and in small steps, the entries older than
    // keepDays, which also counts for the daily removal from now on.
    void Prune(int keepDays);
    // Waits until the check at opening, everything recorded so far (written, or
    // dropped after a failure) and any removal asked for are done.
    void Flush();

    // The reads (HistoryReader) use a connection of the thread that made the store, and
    // only that thread may call them. They read beside the writer without waiting for it.
    HistoryPage Query(const QDateTime &from, const QDateTime &to, quint8 lineMask, int limit,
                      int offset) const override;
    HistoryOnTimes OnTimes(QDate day, const QTimeZone &zone, const QDateTime &now) const override;

private:
    void Run();
    QString Open();
    void Loop();
    void Fail(const QString &reason);

    const QString m_path;
    const std::function<void(const QString &)> m_failed;
    const QString m_writeConnection;
    const QString m_readConnection;
    std::unique_ptr<ProcessLock> m_lock; // the file's, while the store keeps it
    std::atomic<bool> m_usable{false};
    std::mutex m_mutex;
    std::condition_variable m_work; // to the store's thread: entries, a removal, the end
    std::condition_variable m_idle; // from the store's thread: opened, or caught up
    std::vector<HistoryEntry> m_queue;
    int m_keepDays;
    bool m_opened = false;     // opened or failed: the constructor returns
    bool m_pruneWanted = true; // at open
    bool m_busy = true;        // opening and checking until the loop first waits
    bool m_done = false;       // the store's thread has given up
    bool m_stopping = false;
    std::thread m_thread;
};
