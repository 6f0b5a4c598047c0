// The cost of the switching history with a million entries in its file: opening it
// (until the constructor returns, then until the check of the whole file and the
// removal of old entries are done on the store's thread), one Record() on the
// caller's thread for each of a run of changes handed over back to back, as median,
// p99 and max, and the time the store's thread takes to write them; the same for the
// program's whole cost of a change on the window's thread: the recorder's handling of
// the box's signal, Record() included (a box on the virtual port, without and with
// the recorder); then the reads
// the web page makes: the newest page (1000 entries and the count) of the last
// 24 hours, and today's on-times; last the removal of a quarter of the file.
//
//   bench_history_record [changes] [FOLDER]   (defaults: 10000 changes, a temporary
//                                              folder in the current directory)

#include "Emulator.h"
#include "Figures.h"
#include "engine/RelayBox.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
constexpr int FileRows = 1'000'000;

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double share) { return ms[std::size_t(std::ceil(share * ms.size())) - 1]; };
    std::printf("  %-40s median %8.4f ms, p99 %8.4f ms, max %8.4f ms  (%zu runs)\n", what, at(0.5), at(0.99),
                ms.back(), ms.size());
}

void Quiet(const QString &) { }

// The time of each of changes signals of an output write, with whatever follows the
// box's signal: its handlers run on the caller's thread before the emit returns.
std::vector<double> TimeChanges(RelayBox &box, int changes)
{
    std::vector<double> ms;
    const Cause cause{QStringLiteral("schedule"), QStringLiteral("page 3, period 2")};
    for (int i = 0; i < changes; ++i) {
        const auto before = Steady::now();
        emit box.OutputsWritten(quint8(i), quint8(i + 1), cause);
        ms.push_back(Ms(Steady::now() - before));
    }
    return ms;
}

// A million entries over the last 399 days (one every 34.5 s), in one transaction.
bool Fill(const QString &path)
{
    HistoryStore(path, Quiet); // makes the file and its table
    bool filled = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(path);
        QSqlQuery insert(db);
        const qint64 first = QDateTime::currentMSecsSinceEpoch() - 399LL * 24 * 3600 * 1000;
        filled = db.open()
            && insert.exec(QStringLiteral(
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                   " INSERT INTO changes (at_ms, offset_s, before, after, cause, detail)"
                   " SELECT %2 + i * 34474, 3600, i % 256, (i + 1) % 256, 'schedule', 'page 3, period 2' FROM n")
                              .arg(FileRows - 1).arg(first));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    return filled;
}

} // namespace

int main(int argc, char **argv)
{
    if (SaidNoFiguresUnderEmulator(argv[0]))
        return 0;
    QCoreApplication app(argc, argv);
    const int changes = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/tolvane-bench-XXXXXX")
                               : QDir::current().filePath(QStringLiteral("tolvane-bench-XXXXXX")));
    const QString path = dir.filePath(QStringLiteral("history.db"));
    std::printf("History file %s\n", qPrintable(path));

    auto start = Steady::now();
    if (!Fill(path)) {
        std::fprintf(stderr, "cannot fill %s\n", qPrintable(path));
        return 1;
    }
    std::printf("  %-40s %8.0f ms\n", "filling 1,000,000 entries", Ms(Steady::now() - start));

    start = Steady::now();
    HistoryStore store(path, [](const QString &reason) { std::fprintf(stderr, "%s\n", qPrintable(reason)); });
    std::printf("  %-40s %8.1f ms\n", "opening, on the caller's thread", Ms(Steady::now() - start));
    store.Flush();
    std::printf("  %-40s %8.1f ms\n", "opening, until checked", Ms(Steady::now() - start));

    std::vector<double> record;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < changes; ++i) {
        const HistoryEntry entry{now.addMSecs(i), quint8(i), quint8(i + 1), QStringLiteral("web"),
                                 QStringLiteral("relay %1").arg(i % 8 + 1)};
        const auto before = Steady::now();
        store.Record(entry);
        record.push_back(Ms(Steady::now() - before));
    }
    start = Steady::now();
    store.Flush();
    Report("Record(), on the caller's thread", record);
    std::printf("  %-40s %8.1f ms\n", "then writing what was left", Ms(Steady::now() - start));

    {
        QTemporaryDir portDir;
        if (!BindVirtualPort(portDir))
            return 1;
        RelayBox box;
        Report("a change without the history", TimeChanges(box, changes));
        HistoryRecorder recorder(box, [&store](const HistoryEntry &entry) { store.Record(entry); });
        Report("a change with the recorder", TimeChanges(box, changes));
        store.Flush();
    }

    std::vector<double> query, onTimes;
    qint64 total = 0;
    for (int run = 0; run < 20; ++run) {
        const QDateTime until = QDateTime::currentDateTime();
        auto before = Steady::now();
        total = store.Query(until.addDays(-1), until, 0xff, HistoryStore::MostPerPage, 0).total;
        query.push_back(Ms(Steady::now() - before));
        before = Steady::now();
        store.OnTimes(until.date(), QTimeZone::systemTimeZone(), until);
        onTimes.push_back(Ms(Steady::now() - before));
    }
    std::printf("  (%lld entries in the last 24 hours)\n", total);
    Report("Query() of the last 24 hours", query);
    Report("OnTimes() of today", onTimes);

    start = Steady::now();
    store.Prune(300); // the oldest quarter of the file
    store.Flush();
    std::printf("  %-40s %8.1f ms\n", "Prune(300): 250,000 entries, in steps", Ms(Steady::now() - start));
    return store.Usable() ? 0 : 1;
}
