#include "history/HistoryStore.h"


#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SchemaVersion = 1;
// Rows removed per step of a removal: each step is a short transaction of its own.
constexpr int PruneStepRows = 500;
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;
// The range and relays of Query; the exclusive or of the outputs is (b | a) - (b & a).
const QString QueryWhere = QStringLiteral(
    "at_ms >= :from AND at_ms < :to AND ((((before | after) - (before & after)) & :mask) != 0 OR before = after)");

QString Text(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.simplified(); // one line
}

QString NotKept(const QString &path, const QString &why)
{
    return QStringLiteral("the switching history %1 cannot be kept (%2): changes are not recorded").arg(path, why);
}

QString NextConnectionName(const char *use)
{
    static std::atomic<int> count{0};
    return QStringLiteral("tolvane-history-%1-%2").arg(QLatin1String(use)).arg(++count);
}

// The file at path, created empty with mode 0600 when missing; its status, or why not.
// An existing file is never opened here: closing a descriptor of it would drop the
// locks SQLite holds on it for another store of this process.
QString Reach(const QByteArray &path, struct stat *st)
{
    if (::stat(path.constData(), st) != 0 && errno == ENOENT) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST)
            return SystemError(QStringLiteral("it cannot be created"), errno);
        if (fd >= 0)
            ::close(fd);
    }
    if (::stat(path.constData(), st) != 0)
        return SystemError(QStringLiteral("it cannot be reached"), errno);
    if (S_ISDIR(st->st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(st->st_mode))
        return QStringLiteral("it is not a regular file");
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0)
        return SystemError(QStringLiteral("it cannot be written"), errno);
    // The write-ahead log and its index are files beside it, made at opening.
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return SystemError(QStringLiteral("its folder cannot be written"), errno);
    return {};
}

// The file's lock is named by its device and inode, so that links and other paths to
// the file share it.
std::unique_ptr<ProcessLock> TakeLock(const struct stat &st, QString *error)
{
    return ProcessLock::Take(QStringLiteral("tolvane-history-%1-%2").arg(st.st_dev).arg(st.st_ino).toLatin1(),
                             QStringLiteral("another Tolvane keeps its history in it"), error);
}

// Runs one statement; its first value (invalid when it gives none), or sets error.
QVariant Exec(const QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        *error = Text(query.lastError());
        return {};
    }
    return query.next() ? query.value(0) : QVariant();
}

// Makes the tables of a new (empty) file, or finds them in one of ours; refuses any
// other database before anything in it is changed.
QString Schema(const QSqlDatabase &db)
{
    QString error;
    const int version = Exec(db, QStringLiteral("PRAGMA user_version"), &error).toInt();
    const int tables = Exec(db, QStringLiteral("SELECT count(*) FROM sqlite_master"), &error).toInt();
    const int ours = Exec(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'changes'"), &error).toInt();
    if (!error.isEmpty())
        return error;
    if (version > SchemaVersion)
        return QStringLiteral("it was written by a newer Tolvane (schema %1)").arg(version);
    const bool isNew = version == 0 && tables == 0;
    if (!isNew && (version != SchemaVersion || ours != 1))
        return QStringLiteral("it is another program's database");
    const QString wal = Exec(db, QStringLiteral("PRAGMA journal_mode = WAL"), &error).toString();
    if (error.isEmpty() && wal != QLatin1String("wal"))
        return QStringLiteral("its folder takes no write-ahead log");
    if (!isNew || !error.isEmpty())
        return error;
    const QStringList create = {
        QStringLiteral("BEGIN IMMEDIATE"),
        QStringLiteral("CREATE TABLE changes (id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL,"
                       " offset_s INTEGER NOT NULL, before INTEGER NOT NULL, after INTEGER NOT NULL,"
                       " cause TEXT NOT NULL, detail TEXT NOT NULL)"),
        QStringLiteral("CREATE INDEX changes_at ON changes(at_ms)"),
        QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion),
        QStringLiteral("COMMIT"),
    };
    for (const QString &statement : create) {
        if (error.isEmpty())
            Exec(db, statement, &error);
    }
    if (!error.isEmpty()) {
        QString ignored; // the first fault is the one to tell
        Exec(db, QStringLiteral("ROLLBACK"), &ignored);
    }
    return error;
}

// The whole file read through once (without the costlier cross-checks of the indexes):
// a damaged file is found at opening rather than by some later write.
QString Check(const QSqlDatabase &db)
{
    QString error;
    const QString result = Exec(db, QStringLiteral("PRAGMA quick_check(1)"), &error).toString();
    if (!error.isEmpty())
        return error;
    return result == QLatin1String("ok") ? QString() : QStringLiteral("it is damaged: %1").arg(result.simplified());
}

// Writes the entries in one transaction; why not, when they could not be written.
QString Insert(QSqlDatabase &db, const std::vector<HistoryEntry> &entries)
{
    if (!db.transaction())
        return Text(db.lastError());
    QSqlQuery insert(db);
    bool written = insert.prepare(QStringLiteral(
        "INSERT INTO changes (at_ms, offset_s, before, after, cause, detail)"
        " VALUES (?, ?, ?, ?, coalesce(?, ''), coalesce(?, ''))"));
    for (auto entry = entries.begin(); written && entry != entries.end(); ++entry) {
        insert.bindValue(0, entry->at.toMSecsSinceEpoch());
        insert.bindValue(1, entry->at.offsetFromUtc());
        insert.bindValue(2, int(entry->before));
        insert.bindValue(3, int(entry->after));
        insert.bindValue(4, entry->cause);
        insert.bindValue(5, entry->detail);
        written = insert.exec();
    }
    const QSqlError error = insert.lastError();
    insert.finish();
    if (written && db.commit())
        return {};
    const QString why = written ? Text(db.lastError()) : Text(error);
    db.rollback();
    return why;
}

// Removes up to PruneStepRows of the oldest entries older than keepDays; more tells
// whether any may be left.
QString PruneStep(const QSqlDatabase &db, int keepDays, bool *more)
{
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM changes WHERE id IN"
                                  " (SELECT id FROM changes WHERE at_ms < ? ORDER BY at_ms LIMIT ?)"));
    remove.addBindValue(QDateTime::currentMSecsSinceEpoch() - keepDays * DayMs);
    remove.addBindValue(PruneStepRows);
    if (!remove.exec())
        return Text(remove.lastError());
    *more = remove.numRowsAffected() == PruneStepRows;
    return {};
}

HistoryEntry EntryOf(const QSqlQuery &row)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(row.value(0).toLongLong(), QTimeZone::utc());
    return {utc.toOffsetFromUtc(row.value(1).toInt()), quint8(row.value(2).toUInt()), quint8(row.value(3).toUInt()),
            row.value(4).toString(), row.value(5).toString()};
}

// A read of several statements sees one state of the file: a read transaction, which
// the writer does not wait for.
struct ReadTransaction {
    explicit ReadTransaction(QSqlDatabase &db) : db(db) { db.transaction(); }
    ~ReadTransaction() { db.commit(); }
    QSqlDatabase &db;
};

} // namespace

HistoryStore::HistoryStore(const QString &path, std::function<void(const QString &)> failed, int keepDays)
    : m_path(path), m_failed(std::move(failed)), m_writeConnection(NextConnectionName("write")),
      m_readConnection(NextConnectionName("read")), m_keepDays(keepDays)
{
    TakeFileSizeLimitAsError();
    m_thread = std::thread([this] { Run(); });
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_opened; });
    }
    if (!m_usable)
        return;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_readConnection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
    db.open();
}

HistoryStore::~HistoryStore()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_one();
    m_thread.join();
    if (QSqlDatabase::contains(m_readConnection))
        QSqlDatabase::removeDatabase(m_readConnection);
}

void HistoryStore::Record(const HistoryEntry &entry)
{
    if (!m_usable)
        return;
    HistoryEntry kept = entry;
    if (!kept.at.isValid())
        kept.at = QDateTime::currentDateTime();
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(kept));
    }
    m_work.notify_one();
}

void HistoryStore::Prune(int keepDays)
{
    {
        std::lock_guard lock(m_mutex);
        m_keepDays = keepDays;
        m_pruneWanted = true;
    }
    m_work.notify_one();
}

void HistoryStore::Flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_done || (m_queue.empty() && !m_busy && !m_pruneWanted); });
}

void HistoryStore::Run()
{
    const QString why = Open();
    if (!why.isEmpty())
        Fail(NotKept(m_path, why));
    m_usable = why.isEmpty();
    {
        std::lock_guard lock(m_mutex);
        m_opened = true;
    }
    m_idle.notify_all();
    if (why.isEmpty())
        Loop();
    if (QSqlDatabase::contains(m_writeConnection))
        QSqlDatabase::removeDatabase(m_writeConnection);
}

QString HistoryStore::Open()
{
    if (QString error = MakePrivateFolders(QFileInfo(m_path).absolutePath()); !error.isEmpty())
        return error;
    struct stat st{};
    if (QString error = Reach(QFile::encodeName(m_path), &st); !error.isEmpty())
        return error;
    QString error;
    m_lock = TakeLock(st, &error);
    if (!m_lock)
        return error;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_writeConnection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return Text(db.lastError());
    if (error = Schema(db); error.isEmpty()) {
        // In WAL mode NORMAL loses no transaction when the program is killed, only the
        // last ones at a power cut, and always leaves a consistent file.
        Exec(db, QStringLiteral("PRAGMA synchronous = NORMAL"), &error);
    }
    return error;
}

// Writes the entries handed over, and removes old ones in steps whenever no entry
// waits, until the store ends or a write fails.
void HistoryStore::Loop()
{
    QSqlDatabase db = QSqlDatabase::database(m_writeConnection, false);
    if (QString why = Check(db); !why.isEmpty())
        return Fail(NotKept(m_path, why));
    using Clock = std::chrono::steady_clock;
    auto nextPrune = Clock::now() + std::chrono::hours(24);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_busy = false;
        m_idle.notify_all();
        const auto ready = [this] { return !m_queue.empty() || m_pruneWanted || m_stopping; };
        if (!m_work.wait_until(lock, nextPrune, ready))
            m_pruneWanted = true; // a day since the last removal
        if (m_queue.empty() && m_stopping)
            return;
        const std::vector<HistoryEntry> batch = std::exchange(m_queue, {});
        const int keepDays = m_keepDays;
        m_busy = true;
        lock.unlock();
        bool more = false;
        const QString why = batch.empty() ? PruneStep(db, keepDays, &more) : Insert(db, batch);
        if (!why.isEmpty()) {
            return Fail(QStringLiteral("the switching history %1 cannot be written (%2): changes are no longer recorded")
                            .arg(m_path, why));
        }
        lock.lock();
        if (batch.empty() && !more) {
            m_pruneWanted = false;
            nextPrune = Clock::now() + std::chrono::hours(24);
        }
    }
}

void HistoryStore::Fail(const QString &reason)
{
    m_usable = false;
    m_failed(reason);
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_done = true;
    }
    m_idle.notify_all();
}

HistoryPage HistoryStore::Query(const QDateTime &from, const QDateTime &to, quint8 lineMask, int limit,
                                int offset) const
{
    HistoryPage page;
    QSqlDatabase db = QSqlDatabase::database(m_readConnection, false);
    if (!db.isOpen()) {
        page.error = QStringLiteral("no switching history is kept");
        return page;
    }
    const ReadTransaction transaction(db);
    QSqlQuery count(db);
    count.prepare(QStringLiteral("SELECT count(*) FROM changes WHERE ") + QueryWhere);
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral("SELECT at_ms, offset_s, before, after, cause, detail FROM changes WHERE ")
                 + QueryWhere + QStringLiteral(" ORDER BY at_ms DESC, id DESC LIMIT :limit OFFSET :offset"));
    for (QSqlQuery *query : {&count, &rows}) {
        query->bindValue(QStringLiteral(":from"), from.toMSecsSinceEpoch());
        query->bindValue(QStringLiteral(":to"), to.toMSecsSinceEpoch());
        query->bindValue(QStringLiteral(":mask"), int(lineMask));
    }
    rows.bindValue(QStringLiteral(":limit"), std::clamp(limit, 0, MostPerPage));
    rows.bindValue(QStringLiteral(":offset"), std::max(offset, 0));
    if (!count.exec() || !count.next() || !rows.exec()) {
        page.error = Text(count.lastError().isValid() ? count.lastError() : rows.lastError());
        return page;
    }
    page.total = count.value(0).toLongLong();
    while (rows.next())
        page.entries.append(EntryOf(rows));
    if (rows.lastError().isValid())
        page.error = Text(rows.lastError());
    return page;
}

HistoryOnTimes HistoryStore::OnTimes(QDate day, const QTimeZone &zone, const QDateTime &now) const
{
    HistoryOnTimes times;
    QSqlDatabase db = QSqlDatabase::database(m_readConnection, false);
    if (!db.isOpen()) {
        times.error = QStringLiteral("no switching history is kept");
        return times;
    }
    qint64 since = day.startOfDay(zone).toMSecsSinceEpoch();
    const qint64 end = std::min(day.addDays(1).startOfDay(zone).toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
    if (end <= since)
        return times;
    const ReadTransaction transaction(db);
    QSqlQuery last(db); // the outputs at midnight
    last.prepare(QStringLiteral("SELECT after FROM changes WHERE at_ms < ? ORDER BY at_ms DESC, id DESC LIMIT 1"));
    last.addBindValue(since);
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral("SELECT at_ms, after FROM changes WHERE at_ms >= ? AND at_ms < ? ORDER BY at_ms, id"));
    rows.addBindValue(since);
    rows.addBindValue(end);
    if (!last.exec() || !rows.exec()) {
        times.error = Text(last.lastError().isValid() ? last.lastError() : rows.lastError());
        return times;
    }
    uint outputs = last.next() ? last.value(0).toUInt() : 0;
    const auto onUntil = [&](qint64 until) {
        for (int line = 0; line < 8; ++line) {
            if (outputs & (1u << line))
                times.ms[line] += until - since;
        }
        since = until;
    };
    while (rows.next()) {
        onUntil(rows.value(0).toLongLong());
        outputs = rows.value(1).toUInt();
    }
    onUntil(end);
    if (rows.lastError().isValid())
        times.error = Text(rows.lastError());
    return times;
}
