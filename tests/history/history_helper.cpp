// Keeps a switching history as the program would, for the tests about a process.
// It runs without any capability, so that a test run as root meets the refusals of
// an operator's account, and under a file size limit when given one.
//
//   history_helper record FILE FIRST
//       records entries numbered FIRST, FIRST + 1, ... in their detail, a millisecond
//       apart, until killed; says "open" once the store is open.
//   history_helper fill FILE COUNT [LIMIT_BYTES]
//       records COUNT entries numbered from 0, then says what failed was told
//       ("failed: REASON" lines) and "usable: 0" or "usable: 1".

#include "HistoryFixture.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool DropCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Writes beyond the limit then fail with EFBIG instead of ending the process.
bool LimitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void Say(const QString &reason)
{
    std::printf("failed: %s\n", qPrintable(reason));
}

HistoryEntry Numbered(const QDateTime &start, qint64 number)
{
    return {start.addMSecs(number), quint8(number), quint8(number + 1), QStringLiteral("test"), QString::number(number)};
}

int Record(const QString &path, qint64 first)
{
    HistoryStore store(path, Say, KeepAll);
    if (!store.Usable())
        return 2;
    std::printf("open\n");
    std::fflush(stdout);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, QTimeZone::utc());
    for (qint64 number = first;; ++number) {
        store.Record(Numbered(start, number));
        if (number % 200 == 0)
            store.Flush(); // a transaction of a few hundred entries at a time
    }
}

int Fill(const QString &path, int count)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, QTimeZone::utc());
    HistoryStore store(path, Say, KeepAll);
    for (int number = 0; number < count; ++number) {
        store.Record(Numbered(start, number));
        if (number % 100 == 99)
            store.Flush();
    }
    store.Flush();
    std::printf("usable: %d\n", int(store.Usable()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4 || !DropCapabilities())
        return 3;
    const QString path = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "record") == 0)
        return Record(path, std::atoll(argv[3]));
    if (argc > 4 && !LimitFileSize(rlim_t(std::atoll(argv[4]))))
        return 3;
    return std::strcmp(argv[1], "fill") == 0 ? Fill(path, std::atoi(argv[3])) : 3;
}
