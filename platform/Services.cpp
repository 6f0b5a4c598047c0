#include "platform/Services.h"

#include "platform/Headless.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/prctl.h>
#include <thread>

namespace {

class SystemClock : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
};

// A plain 1 ms sleep overshoots by a tenth of a millisecond or more. This pause
// sleeps until shortly before its deadline and finishes on the monotonic clock, so it
// is never shorter than 1 ms and rarely much longer. How early it wakes is learnt from
// its last wake-ups, so that it waits out only the few microseconds the kernel's
// wake-up may take instead of spinning a fixed share of each pause: a machine that
// runs many Tolvanes pays for every microsecond spun.
class DeadlinePause : public Pause {
public:
    // The kernel may let a sleep run late by its timer slack (50 us by default) to
    // batch wake-ups; the strobe pauses want their deadline instead.
    DeadlinePause() { prctl(PR_SET_TIMERSLACK, 1UL); }

    void Sleep1ms() override
    {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(1);
        const auto aim = deadline - m_lead;
        std::this_thread::sleep_until(aim);
        const auto late = duration_cast<microseconds>(steady_clock::now() - aim);
        // Early enough for seven wake-ups of eight, with a margin.
        m_lead = std::clamp((m_lead * 7 + late + Margin) / 8, MinLead, MaxLead);
        while (steady_clock::now() < deadline) {
        }
    }

private:
    static constexpr std::chrono::microseconds Margin{10}, MinLead{5}, MaxLead{200};
    std::chrono::microseconds m_lead = MaxLead;
};

// Without a desktop nothing can be opened; the program says so instead.
class NoLinks : public LinkOpener {
public:
    void Open(const QUrl &url) override
    {
        std::fprintf(stderr, "tolvane: %s cannot be opened without a desktop\n", qPrintable(url.toString()));
    }
};

} // namespace

Services &Platform()
{
    static SystemClock clock;
    static DeadlinePause pause;
    static HeadlessDialogs dialogs;
    static NoLinks links;
    static Services services{&clock, &pause, &dialogs, &links};
    return services;
}

QString ErrorBoxText(const QString &message)
{
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

namespace {

bool g_errorBoxOpen = false;

} // namespace

bool ReportError(const QString &message)
{
    if (g_errorBoxOpen)
        return false;
    g_errorBoxOpen = true;
    Platform().dialogs->ShowError(message);
    g_errorBoxOpen = false;
    return true;
}

bool ReportErrorWithoutWaiting(const QString &message)
{
    if (g_errorBoxOpen)
        return false;
    g_errorBoxOpen = true;
    Platform().dialogs->OpenError(message, [] { g_errorBoxOpen = false; });
    return true;
}

void RunGuarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        ReportError(QString::fromUtf8(error.what()));
    }
}
