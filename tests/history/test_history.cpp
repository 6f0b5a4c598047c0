// The switching history's store on real SQLite files: entries back as they were
// recorded (times in their zones, relays, paging), each relay's time on during a
// day, the removal of old entries, and files that cannot be used.

#include "HistoryFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDateTime Always = QDateTime::fromMSecsSinceEpoch(-(1LL << 50), QTimeZone::utc());
const QDateTime Never = QDateTime::fromMSecsSinceEpoch(1LL << 50, QTimeZone::utc());

QDateTime Berlin(const QString &text)
{
    return QDateTime(QDateTime::fromString(text, Qt::ISODate).date(), QDateTime::fromString(text, Qt::ISODate).time(),
                     QTimeZone("Europe/Berlin"));
}

HistoryEntry Entry(const QDateTime &at, int before, int after, const QString &detail = {})
{
    return {at, quint8(before), quint8(after), QStringLiteral("web"), detail};
}

QByteArray FileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Runs one statement through a connection of its own; the first value.
QVariant Sql(const QString &path, const QString &statement)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("plain"));
    return value;
}

} // namespace

class HistoryTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void query_data();
    void query();
    void onTimes_data();
    void onTimes();
    void prune();
    void newFileAndFolders();
    void plainSqlReadsIt();
    void readsBesideWrites();
    void unusable_data();
    void unusable();

private:
    QTemporaryDir m_dir;
    int m_files = 0;
    QString NewPath() { return m_dir.filePath(QStringLiteral("h%1/history.db").arg(++m_files)); }
};

void HistoryTest::roundTrip_data()
{
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("detail");
    const QDate day(2026, 7, 1);
    const QTime noon(12, 0, 0, 123);
    QTest::newRow("UTC") << QDateTime(day, noon, QTimeZone::utc()) << QStringLiteral("relay 3");
    QTest::newRow("Berlin, summer") << QDateTime(day, noon, QTimeZone("Europe/Berlin")) << QStringLiteral("page 3, period 2");
    QTest::newRow("Berlin, winter") << QDateTime(QDate(2026, 1, 5), noon, QTimeZone("Europe/Berlin")) << QString();
    QTest::newRow("+05:30") << QDateTime(day, noon, QTimeZone(5 * 3600 + 1800)) << QStringLiteral("tolvane/relay/2/set");
    QTest::newRow("St John's, -02:30") << QDateTime(day, noon, QTimeZone("America/St_Johns"))
                                       << QStringLiteral("\"quoted\"; DROP TABLE changes; --");
    QTest::newRow("Chatham, +12:45") << QDateTime(QDate(2026, 12, 1), noon, QTimeZone("Pacific/Chatham"))
                                     << QStringLiteral("第 3 页\nsecond line");
    QTest::newRow("before 1970") << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc())
                                 << QStringLiteral("clock not set");
}

// An entry comes back alike from a new store on the same file: the same moment and
// offset from UTC, outputs, cause and detail.
void HistoryTest::roundTrip()
{
    QFETCH(QDateTime, at);
    QFETCH(QString, detail);
    const QString path = NewPath();
    const HistoryEntry entry{at, 0x5a, 0xa5, QStringLiteral("time-point"), detail};
    Opened(path).store->Record(entry);
    Opened reopened(path);
    const HistoryPage page = reopened.store->Query(Always, Never, 0xff, 10, 0);
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QCOMPARE(page.total, 1);
    const HistoryEntry &back = page.entries.value(0);
    QCOMPARE(back.at.toMSecsSinceEpoch(), at.toMSecsSinceEpoch());
    QCOMPARE(back.at.offsetFromUtc(), at.offsetFromUtc());
    QCOMPARE(back.at.date(), at.date()); // as the clock there showed it
    QCOMPARE(back.at.time(), at.time());
    QCOMPARE(back.before, entry.before);
    QCOMPARE(back.after, entry.after);
    QCOMPARE(back.cause, entry.cause);
    QCOMPARE(back.detail, detail);
    QVERIFY(reopened.Reasons().isEmpty());
}

void HistoryTest::query_data()
{
    QTest::addColumn<int>("from"); // minutes after the first entry
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QList<int>>("expected"); // the entries' numbers, as listed
    QTest::addColumn<int>("total");
    // The entries, a minute apart (6 and 7 at the same minute): the relays they switch.
    //   0: 1   1: 2   2: 1,2   3: none   4: 8   5: 3   6: 1   7: 2   8: 1   9: 2
    QTest::newRow("all") << 0 << 100 << 0xff << 100 << 0 << QList<int>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0} << 10;
    QTest::newRow("from included, to excluded") << 2 << 5 << 0xff << 100 << 0 << QList<int>{4, 3, 2} << 3;
    QTest::newRow("D0, and the change of none") << 0 << 100 << 0x01 << 100 << 0 << QList<int>{8, 6, 3, 2, 0} << 5;
    QTest::newRow("D1 and D7") << 0 << 100 << 0x82 << 100 << 0 << QList<int>{9, 7, 4, 3, 2, 1} << 6;
    QTest::newRow("first page") << 0 << 100 << 0xff << 4 << 0 << QList<int>{9, 8, 7, 6} << 10;
    QTest::newRow("second page") << 0 << 100 << 0xff << 4 << 4 << QList<int>{5, 4, 3, 2} << 10;
    QTest::newRow("last page") << 0 << 100 << 0xff << 4 << 8 << QList<int>{1, 0} << 10;
    QTest::newRow("past the end") << 0 << 100 << 0xff << 4 << 12 << QList<int>{} << 10;
    QTest::newRow("a page of D1") << 0 << 100 << 0x02 << 2 << 1 << QList<int>{7, 3} << 5;
    QTest::newRow("negative offset") << 0 << 100 << 0xff << 2 << -5 << QList<int>{9, 8} << 10;
    QTest::newRow("nothing in range") << 20 << 30 << 0xff << 10 << 0 << QList<int>{} << 0;
}

void HistoryTest::query()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, mask);
    QFETCH(int, limit);
    QFETCH(int, offset);
    QFETCH(QList<int>, expected);
    QFETCH(int, total);
    // The outputs before and after each entry, as the table above lists them.
    static const std::pair<int, int> switched[] = {{0x00, 0x01}, {0x01, 0x03}, {0x03, 0x00}, {0x00, 0x00},
                                                   {0x00, 0x80}, {0x80, 0x84}, {0x84, 0x85}, {0x85, 0x87},
                                                   {0x87, 0x86}, {0x86, 0x84}};
    const QDateTime first(QDate(2026, 3, 1), QTime(10, 0), QTimeZone("Europe/Berlin"));
    const auto minute = [&](int i) { return first.addSecs(60 * i); };
    Opened opened(NewPath());
    for (int i = 0; i < 10; ++i) {
        const auto [before, after] = switched[i];
        opened.store->Record(Entry(minute(i == 7 ? 6 : i), before, after, QString::number(i)));
    }
    opened.store->Flush();
    const HistoryPage page = opened.store->Query(minute(from), minute(to), quint8(mask), limit, offset);
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QList<int> listed;
    for (const HistoryEntry &entry : page.entries)
        listed << entry.detail.toInt();
    QCOMPARE(listed, expected);
    QCOMPARE(page.total, total);
}

void HistoryTest::onTimes_data()
{
    QTest::addColumn<QStringList>("changes"); // Berlin time=outputs after the change
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QList<int>>("minutes"); // relays 1 to 8
    const QString day = QStringLiteral("2026-06-10");
    const QString later = QStringLiteral("2026-06-20T12:00");
    QTest::newRow("nothing recorded") << QStringList{} << day << later << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("on across midnight")
        << QStringList{"2026-06-09T22:00=01", "2026-06-10T02:00=00"} << day << later
        << QList<int>{120, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("on since days before, all day")
        << QStringList{"2026-06-01T08:00=81"} << day << later << QList<int>{1440, 0, 0, 0, 0, 0, 0, 1440};
    QTest::newRow("on at the day's end")
        << QStringList{"2026-06-10T23:30=04", "2026-06-11T01:00=00"} << day << later
        << QList<int>{0, 0, 30, 0, 0, 0, 0, 0};
    QTest::newRow("still on now")
        << QStringList{"2026-06-10T10:00=02"} << day << QStringLiteral("2026-06-10T15:30")
        << QList<int>{0, 330, 0, 0, 0, 0, 0, 0};
    QTest::newRow("changes after now do not count")
        << QStringList{"2026-06-10T10:00=02", "2026-06-10T16:00=00"} << day << QStringLiteral("2026-06-10T15:30")
        << QList<int>{0, 330, 0, 0, 0, 0, 0, 0};
    QTest::newRow("several changes")
        << QStringList{"2026-06-10T08:00=01", "2026-06-10T08:30=05", "2026-06-10T08:45=01", "2026-06-10T09:00=00",
                       "2026-06-10T20:00=01", "2026-06-10T20:00=03"}
        << day << later << QList<int>{300, 240, 15, 0, 0, 0, 0, 0};
    QTest::newRow("a day still to come") << QStringList{"2026-06-01T08:00=ff"} << QStringLiteral("2026-06-21") << later
                                         << QList<int>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("the day summer time starts has 23 hours")
        << QStringList{"2026-03-28T12:00=10"} << QStringLiteral("2026-03-29") << later
        << QList<int>{0, 0, 0, 0, 1380, 0, 0, 0};
    QTest::newRow("the day it ends has 25 hours")
        << QStringList{"2026-10-24T12:00=10"} << QStringLiteral("2026-10-25") << QStringLiteral("2026-11-01T00:00")
        << QList<int>{0, 0, 0, 0, 1500, 0, 0, 0};
}

void HistoryTest::onTimes()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, day);
    QFETCH(QString, now);
    QFETCH(QList<int>, minutes);
    Opened opened(NewPath());
    int outputs = 0;
    for (const QString &change : changes) {
        const int after = change.section(QLatin1Char('='), 1).toInt(nullptr, 16);
        opened.store->Record(Entry(Berlin(change.section(QLatin1Char('='), 0, 0)), outputs, after));
        outputs = after;
    }
    opened.store->Flush();
    const HistoryOnTimes times =
        opened.store->OnTimes(QDate::fromString(day, Qt::ISODate), QTimeZone("Europe/Berlin"), Berlin(now));
    QVERIFY2(times.error.isEmpty(), qPrintable(times.error));
    QList<int> got;
    for (qint64 ms : times.ms)
        got << int(ms / 60000);
    QCOMPARE(got, minutes);
}

// Entries older than the days kept go, in several steps, when asked and at opening;
// the others stay.
void HistoryTest::prune()
{
    const QString path = NewPath();
    const QDateTime now = QDateTime::currentDateTime();
    {
        Opened opened(path);
        for (int i = 0; i < 1200; ++i)
            opened.store->Record(Entry(now.addDays(-500).addSecs(i), 0, 1, QStringLiteral("old")));
        for (int days : {401, 399, 30, 1})
            opened.store->Record(Entry(now.addDays(-days), 0, 1, QString::number(days)));
        opened.store->Flush();
        QCOMPARE(opened.store->Query(Always, Never, 0xff, 10, 0).total, 1204);
        opened.store->Prune(400);
        opened.store->Flush();
        const HistoryPage page = opened.store->Query(Always, Never, 0xff, 10, 0);
        QCOMPARE(page.total, 3);
        QCOMPARE(page.entries.value(2).detail, QStringLiteral("399"));
    }
    Opened reopened(path, 7);
    reopened.store->Flush();
    const HistoryPage page = reopened.store->Query(Always, Never, 0xff, 10, 0);
    QCOMPARE(page.total, 1);
    QCOMPARE(page.entries.value(0).detail, QStringLiteral("1"));
}

// A new file is made with its missing folders, which only their owner may enter, and
// only its owner may read it and its log.
void HistoryTest::newFileAndFolders()
{
    const QString path = m_dir.filePath(QStringLiteral("new/deeper/history.db"));
    Opened opened(path);
    QVERIFY(opened.store->Usable());
    opened.store->Record(Entry(QDateTime(), 0, 1));
    opened.store->Flush();
    const auto mode = [](const QString &file) {
        struct stat st{};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QCOMPARE(mode(m_dir.filePath(QStringLiteral("new"))), 0700);
    QCOMPARE(mode(m_dir.filePath(QStringLiteral("new/deeper"))), 0700);
    QCOMPARE(mode(path), 0600);
    QCOMPARE(mode(path + QStringLiteral("-wal")), 0600);
    QCOMPARE(Sql(path, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(Sql(path, QStringLiteral("PRAGMA user_version")).toInt(), 1);
    // An entry without a time is recorded at the moment it was handed over.
    const qint64 at = Sql(path, QStringLiteral("SELECT at_ms FROM changes")).toLongLong();
    QVERIFY(qAbs(at - QDateTime::currentMSecsSinceEpoch()) < 60000);
}

// The select of the header's comment shows an entry in the local time of its moment.
void HistoryTest::plainSqlReadsIt()
{
    const QString path = NewPath();
    Opened(path).store->Record({Berlin(QStringLiteral("2026-07-01T12:34:56")), 0x01, 0x81, QStringLiteral("mqtt"),
                                QStringLiteral("tolvane/relay/8/set")});
    const QString row = Sql(path, QStringLiteral("select datetime(at_ms / 1000, 'unixepoch', offset_s || ' seconds')"
                                                 " || ' ' || printf('%02x', before) || ' ' || printf('%02x', after)"
                                                 " || ' ' || cause || ' ' || detail from changes"))
                            .toString();
    QCOMPARE(row, QStringLiteral("2026-07-01 12:34:56 01 81 mqtt tolvane/relay/8/set"));
}

// Reads and writes do not wait for each other: a page is read while another program
// holds the file's write lock (the store's thread waits for it), and the store's thread
// writes while another program reads an older state of the file.
void HistoryTest::readsBesideWrites()
{
    const QString path = NewPath();
    Opened opened(path);
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    other.setDatabaseName(path);
    QVERIFY(other.open());
    QSqlQuery query(other);
    QVERIFY(query.exec(QStringLiteral("BEGIN IMMEDIATE")));
    for (int i = 0; i < 100; ++i)
        opened.store->Record(Entry(QDateTime(), 0, 1));
    HistoryPage page = opened.store->Query(Always, Never, 0xff, 10, 0);
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QCOMPARE(page.total, 0);
    QVERIFY(query.exec(QStringLiteral("ROLLBACK")));
    opened.store->Flush();
    QVERIFY(query.exec(QStringLiteral("BEGIN")));
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM changes")) && query.next());
    QCOMPARE(query.value(0).toInt(), 100);
    for (int i = 0; i < 50; ++i)
        opened.store->Record(Entry(QDateTime(), 0, 1));
    opened.store->Flush();
    QCOMPARE(opened.store->Query(Always, Never, 0xff, 10, 0).total, 150);
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM changes")) && query.next());
    QCOMPARE(query.value(0).toInt(), 100);
    QVERIFY(query.exec(QStringLiteral("COMMIT")));
    query = QSqlQuery();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QVERIFY(opened.Reasons().isEmpty());
}

void HistoryTest::unusable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // a pattern
    QTest::newRow("a folder") << "folder" << "it is a folder";
    QTest::newRow("a FIFO") << "fifo" << "it is not a regular file";
    QTest::newRow("not a database") << "text" << "file is not a database";
    QTest::newRow("damaged") << "damaged" << "malformed|damaged";
    QTest::newRow("cut short") << "cut" << "malformed|damaged";
    QTest::newRow("another program's database") << "foreign" << "it is another program's database";
    QTest::newRow("a newer schema") << "newer" << "written by a newer Tolvane \\(schema 7\\)";
    QTest::newRow("held by another store") << "held" << "another Tolvane keeps its history in it";
    QTest::newRow("held, through a link") << "link" << "another Tolvane keeps its history in it";
}

// A file that cannot be used is said once, with its path; the store goes on without
// history and leaves the file as it was.
void HistoryTest::unusable()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString path = NewPath();
    QString opened = path;
    std::unique_ptr<Opened> holder;
    QDir().mkpath(QFileInfo(path).path());
    if (kind == QLatin1String("folder")) {
        QDir().mkpath(path);
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("relay 1 on at 08:00\n").repeated(300));
    } else if (kind == QLatin1String("damaged") || kind == QLatin1String("cut")) {
        {
            Opened good(path);
            for (int i = 0; i < 3000; ++i)
                good.store->Record(Entry(QDateTime(), 0, 1, QStringLiteral("entry %1").arg(i)));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.size() > 8 * 4096);
        if (kind == QLatin1String("cut")) {
            QVERIFY(file.resize(file.size() / 2));
        } else {
            file.seek(3 * 4096);
            file.write(QByteArray(4 * 4096, '\xa5'));
        }
    } else if (kind == QLatin1String("foreign")) {
        Sql(path, QStringLiteral("CREATE TABLE recipes (name TEXT)"));
    } else if (kind == QLatin1String("newer")) {
        Opened(path).store.reset();
        Sql(path, QStringLiteral("PRAGMA user_version = 7"));
    } else {
        holder = std::make_unique<Opened>(path);
        if (kind == QLatin1String("link")) {
            opened = m_dir.filePath(QStringLiteral("link-%1.db").arg(m_files));
            QVERIFY(QFile::link(path, opened));
        }
    }
    const QByteArray bytes = QFileInfo(path).isFile() ? FileBytes(path) : QByteArray();
    Opened store(opened);
    store.store->Record(Entry(QDateTime(), 0, 1));
    store.store->Flush();
    QVERIFY(!store.store->Usable());
    const QStringList said = store.Reasons();
    QCOMPARE(said.size(), 1);
    qInfo("%s", qPrintable(said[0]));
    QVERIFY2(said[0].contains(opened), qPrintable(said[0]));
    QVERIFY2(said[0].contains(QRegularExpression(reason)), qPrintable(said[0]));
    QVERIFY(!said[0].contains(QLatin1Char('\n')));
    if (!said[0].contains(QLatin1String("damaged"))) // found only after opening, by the check
        QVERIFY(!store.store->Query(Always, Never, 0xff, 10, 0).error.isEmpty());
    store.store.reset();
    QCOMPARE(QFileInfo(path).isFile() ? FileBytes(path) : QByteArray(), bytes);
    if (holder) { // the first store keeps its history undisturbed
        holder->store->Record(Entry(QDateTime(), 0, 1));
        holder->store->Flush();
        QCOMPARE(holder->store->Query(Always, Never, 0xff, 10, 0).total, 1);
        QVERIFY(holder->Reasons().isEmpty());
    }
}

QTEST_GUILESS_MAIN(HistoryTest)
#include "test_history.moc"
