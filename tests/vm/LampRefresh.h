#pragma once
// The lamp refresh finding a board again. The port library opens a board plugged in
// again (or answering again) in the background: the refresh's reads fail at once
// until that open has found it, and the first read after takes it up. Ticked here at
// the refresh's own interval, as the program's event loop ticks it: ticking faster
// would only take the guest's one CPU from the open.

#include "WindowFixture.h"

#include "port/WinIo.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>

// The reads of the port library: how many it answered (one it refuses raises the
// port error), and how long the last one took, answered or not.
inline int AnsweredReads = 0;
inline double LastReadMs = 0;

// Put in PortAccess.PortReadByte, after binding the library.
inline uint8_t TimedRead(uint16_t port)
{
    struct Timed {
        QElapsedTimer call;
        ~Timed() { LastReadMs = double(call.nsecsElapsed()) / 1e6; }
    } timed;
    timed.call.start();
    const uint8_t value = LibraryPortAccess.PortReadByte(port);
    ++AnsweredReads;
    return value;
}

struct Reopened {
    bool back = false;
    double longestFailedMs = 0; // the longest read while the board was being opened
    int failed = 0;
    double takenUpMs = 0; // the read that took the board up
    double backMs = 0;    // from the first refresh to the end of that one
};

// Ticks the lamp refresh until its read is answered, for 10 s at most.
inline Reopened RefreshUntilBack(WindowActions &window)
{
    TTimer *lamps = window.box->Timer1;
    Reopened reopened;
    QElapsedTimer since;
    since.start();
    for (const QDeadlineTimer deadline(10000); !reopened.back && !deadline.hasExpired();) {
        const int answered = AnsweredReads;
        const qint64 start = since.nsecsElapsed();
        window.Tick(lamps);
        reopened.back = AnsweredReads > answered;
        if (reopened.back) {
            reopened.takenUpMs = LastReadMs;
            reopened.backMs = double(since.nsecsElapsed()) / 1e6;
        } else {
            reopened.longestFailedMs = std::max(reopened.longestFailedMs, LastReadMs);
            ++reopened.failed;
            const qint64 restUs = lamps->Interval() * 1000LL - (since.nsecsElapsed() - start) / 1000;
            if (restUs > 0)
                QThread::usleep(static_cast<unsigned long>(restUs));
        }
    }
    return reopened;
}

// The figures of a board found again: "vm-time <what>: …".
inline void PrintReopened(const QString &what, const Reopened &reopened)
{
    std::printf("vm-time %s: GetPortVal while it is opened: longest %.3f ms over %d; GetPortVal that takes it up "
                "%.3f ms; back %.0f ms after the first lamp refresh\n",
                qPrintable(what), reopened.longestFailedMs, reopened.failed, reopened.takenUpMs, reopened.backMs);
    std::fflush(stdout);
}
