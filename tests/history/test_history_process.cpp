// The switching history in a real process of its own (history_helper): killed with
// SIGKILL at random moments, it leaves a file SQLite opens, whole, with the entries
// recorded in order; a full disk and read-only files and folders are said once and
// leave the file as whole as before.

#include "HistoryFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>

namespace {

const QDateTime Always = QDateTime::fromMSecsSinceEpoch(-(1LL << 50), QTimeZone::utc());
const QDateTime Never = QDateTime::fromMSecsSinceEpoch(1LL << 50, QTimeZone::utc());
const qint64 HelperStart = 1'800'000'000'000; // the helper's entry 0, in ms since 1970

// Opens the file as any SQLite program would (replaying its log), checks it whole
// and its entries numbered 0, 1, 2 ... in the order of recording, as the helper
// recorded them. Returns what is wrong, empty when nothing; rows gets their count.
QString CheckFile(const QString &path, qint64 *rows)
{
    QString wrong;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("PRAGMA integrity_check")) || !query.next())
            wrong = QStringLiteral("cannot be read: %1").arg(db.lastError().text());
        else if (const QString check = query.value(0).toString(); check != QLatin1String("ok"))
            wrong = QStringLiteral("integrity check: %1").arg(check);
        query.exec(QStringLiteral("SELECT detail, at_ms, before, after FROM changes ORDER BY id"));
        *rows = 0;
        while (wrong.isEmpty() && query.next()) {
            const qint64 n = *rows;
            if (query.value(0).toLongLong() != n || query.value(1).toLongLong() != HelperStart + n
                || query.value(2).toInt() != quint8(n) || query.value(3).toInt() != quint8(n + 1))
                wrong = QStringLiteral("entry %1 stands where entry %2 should").arg(query.value(0).toString()).arg(n);
            ++*rows;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return wrong;
}

// Waits until the helper says it has opened the store.
bool SaysOpen(QProcess &helper)
{
    while (!helper.canReadLine()) {
        if (!helper.waitForReadyRead(10000))
            return false;
    }
    return helper.readLine() == "open\n";
}

void SetMode(const QString &path, int mode)
{
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

} // namespace

class HistoryProcessTest : public QObject {
    Q_OBJECT

private slots:
    void killNine();
    void faults_data();
    void faults();

private:
    QTemporaryDir m_dir;
};

// Each run carries on the numbering where the file ends, and is killed at a random
// moment: every other one while it may still be opening (making the file, replaying
// the log of the killed one before it, checking the file), the others while recording.
// While a run is alive, a store of this process is refused the file; once it is
// killed, the file is free.
void HistoryProcessTest::killNine()
{
    const QString path = m_dir.filePath(QStringLiteral("kill/history.db"));
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    qint64 rows = 0;
    int grown = 0;
    for (int run = 0; run < 12; ++run) {
        QProcess helper;
        helper.start(QStringLiteral(HISTORY_HELPER), {QStringLiteral("record"), path, QString::number(rows)});
        QVERIFY(helper.waitForStarted());
        const bool whileOpening = run % 2 == 0;
        if (!whileOpening) {
            QVERIFY2(SaysOpen(helper), helper.readAllStandardOutput().constData());
            if (run == 1) {
                Opened second(path);
                QVERIFY(!second.store->Usable());
                QCOMPARE(second.Reasons().value(0).contains(QStringLiteral("another Tolvane keeps its history in it")),
                         true);
            }
        }
        const int upTo = whileOpening ? 20000 : 200000; // microseconds
        std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(upTo)));
        QCOMPARE(::kill(pid_t(helper.processId()), SIGKILL), 0);
        QVERIFY(helper.waitForFinished());
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        qint64 now = 0;
        if (QFileInfo::exists(path)) {
            const QString wrong = CheckFile(path, &now);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(wrong)));
        }
        QVERIFY(now >= rows);
        grown += now > rows;
        rows = now;
    }
    QVERIFY2(grown >= 3, qPrintable(QStringLiteral("only %1 runs recorded anything").arg(grown)));
    Opened store(path);
    QVERIFY(store.store->Usable());
    QCOMPARE(store.store->Query(Always, Never, 0xff, 10, 0).total, rows);
    qInfo("%lld entries in %d of 12 runs", rows, grown);
}

void HistoryProcessTest::faults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");     // entries the helper records
    QTest::addColumn<qint64>("limit");  // its file size limit in bytes; -1: none
    QTest::addColumn<QString>("reason"); // a pattern; empty: nothing is said
    QTest::addColumn<int>("rowsAfter"); // -1: some, fewer than count
    // Before each: "new" a missing file, "kept" a file of 5 entries.
    QTest::newRow("room enough") << "new" << 2000 << qint64(10 << 20) << "" << 2000;
    QTest::newRow("a full disk at opening") << "new" << 10 << qint64(0) << "cannot be kept \\(.*I/O|full" << 0;
    QTest::newRow("the disk fills up") << "new" << 20000 << qint64(100 << 10)
                                       << "cannot be written \\(.*\\): changes are no longer recorded" << -1;
    QTest::newRow("a full disk, a file kept") << "kept" << 20000 << qint64(0)
                                              << "cannot be kept \\(disk I/O error" << 5;
    QTest::newRow("a read-only file") << "read-only file" << 10 << qint64(-1)
                                      << "cannot be kept \\(it cannot be written: Permission denied" << 5;
    QTest::newRow("a read-only folder") << "read-only folder" << 10 << qint64(-1)
                                        << "cannot be kept \\(it cannot be created: Permission denied" << 0;
    QTest::newRow("a file in a read-only folder") << "file in read-only folder" << 10 << qint64(-1)
                                                  << "cannot be kept \\(its folder cannot be written: Permission denied" << 5;
}

void HistoryProcessTest::faults()
{
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(qint64, limit);
    QFETCH(QString, reason);
    QFETCH(int, rowsAfter);
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    const QString path = folder + QStringLiteral("/history.db");
    QVERIFY(QDir().mkpath(folder));
    const auto fill = [&](int entries, qint64 bytes) {
        QProcess helper;
        QStringList arguments{QStringLiteral("fill"), path, QString::number(entries)};
        if (bytes >= 0)
            arguments << QString::number(bytes);
        helper.start(QStringLiteral(HISTORY_HELPER), arguments);
        helper.waitForFinished(60000);
        return QString::fromLocal8Bit(helper.readAllStandardOutput());
    };
    if (kind != QLatin1String("new") && kind != QLatin1String("read-only folder"))
        QCOMPARE(fill(5, -1), QStringLiteral("usable: 1\n"));
    if (kind == QLatin1String("read-only file"))
        SetMode(path, 0400);
    if (kind.contains(QLatin1String("read-only folder")))
        SetMode(folder, 0500);
    const QStringList said = fill(count, limit).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    SetMode(folder, 0700);
    SetMode(path, 0600);
    const QStringList failures = said.filter(QRegularExpression(QStringLiteral("^failed: ")));
    QCOMPARE(said.value(said.size() - 1), QStringLiteral("usable: %1").arg(reason.isEmpty()));
    QCOMPARE(failures.size(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty()) {
        QVERIFY2(failures[0].contains(path), qPrintable(failures[0]));
        QVERIFY2(failures[0].contains(QRegularExpression(reason)), qPrintable(failures[0]));
    }
    qint64 rows = 0;
    if (QFileInfo::exists(path)) {
        const QString wrong = CheckFile(path, &rows);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    if (rowsAfter >= 0)
        QCOMPARE(rows, rowsAfter);
    else
        QVERIFY2(rows > 0 && rows < count, qPrintable(QString::number(rows)));
}

QTEST_GUILESS_MAIN(HistoryProcessTest)
#include "test_history_process.moc"
