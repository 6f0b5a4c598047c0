// The window timer: the same interval or state again changes nothing, any other
// change restarts the period, and a tick's error box never stacks up further ticks.

#include "TestPlatform.h"
#include "platform/Errors.h"
#include "platform/Timer.h"

#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <thread>

namespace {

// The only test that reads the wall clock: a period of seconds and a pause of a
// third of one keep the restarted and the running period a second apart, far more
// than a busy machine under the sanitizers takes between two statements. No event
// loop runs, so the timer never ticks here.
constexpr int Interval = 1500;
constexpr int LongerInterval = 3000;

void LetTimePass()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

} // namespace

class TimerTest : public QObject {
    Q_OBJECT
private slots:
    void sameValuesLeaveThePeriodAlone();
    void otherValuesRestartThePeriod();
    void disabledTimerDoesNotTick();
    void failingTickReportsOnceWhileItsBoxIsOpen();
    void repeatedErrorShownOnceUntilATickSucceeds();
    void noErrorBoxOnTopOfAnother();
};

void TimerTest::sameValuesLeaveThePeriodAlone()
{
    TTimer timer(nullptr, "t", Interval, true, [] { });
    QSignalSpy periods(&timer, &TTimer::PeriodStarted);
    QSignalSpy switches(&timer, &TTimer::Switched);
    LetTimePass();
    timer.SetInterval(Interval);
    timer.SetEnabled(true);
    QVERIFY(timer.RemainingTime() <= Interval - 500);
    QCOMPARE(periods.count(), 0);
    QCOMPARE(switches.count(), 0);
}

// Each restart is seen on the clock and as a new period; each switch as a switch.
void TimerTest::otherValuesRestartThePeriod()
{
    TTimer timer(nullptr, "t", Interval, true, [] { });
    QSignalSpy periods(&timer, &TTimer::PeriodStarted);
    QSignalSpy switches(&timer, &TTimer::Switched);
    LetTimePass();
    timer.SetInterval(LongerInterval);
    QVERIFY(timer.RemainingTime() > LongerInterval - 1000);
    QCOMPARE(periods.count(), 1);
    LetTimePass();
    timer.SetEnabled(false);
    QCOMPARE(timer.RemainingTime(), -1);
    timer.SetInterval(Interval); // no period starts while off
    QCOMPARE(periods.count(), 1);
    timer.SetEnabled(true);
    QVERIFY(timer.RemainingTime() > Interval - 1000);
    QCOMPARE(periods.count(), 2);
    QCOMPARE(timer.Interval(), Interval);
    QCOMPARE(switches, (QList<QVariantList>{{false}, {true}}));
}

void TimerTest::disabledTimerDoesNotTick()
{
    int ticks = 0;
    TTimer timer(nullptr, "t", 1000, false, [&] { ++ticks; });
    timer.Fire();
    QCOMPARE(ticks, 0);
    timer.SetEnabled(true);
    timer.Fire();
    QCOMPARE(ticks, 1);
}

// An error box runs a nested event loop in which the same timer keeps firing.
void TimerTest::failingTickReportsOnceWhileItsBoxIsOpen()
{
    class NestedLoopDialogs : public RecordedDialogs {
    public:
        TTimer *timer = nullptr;
        void ShowError(const QString &message) override
        {
            RecordedDialogs::ShowError(message);
            timer->Fire();
            timer->Fire();
        }
    } dialogs;
    TestPlatform platform;
    Platform().dialogs = &dialogs;
    int ticks = 0;
    TTimer timer(nullptr, "t", 1000, true, [&] {
        ++ticks;
        throw EPortError("Writing port 0x378 failed");
    });
    dialogs.timer = &timer;
    timer.Fire();
    QCOMPARE(ticks, 1);
    QCOMPARE(dialogs.errors, QStringList{"Writing port 0x378 failed."});
    timer.Fire(); // once the box is closed, the timer ticks again
    QCOMPARE(ticks, 2);
}

void TimerTest::repeatedErrorShownOnceUntilATickSucceeds()
{
    TestPlatform platform;
    QString failure;
    TTimer timer(nullptr, "t", 90, true, [&] {
        if (!failure.isEmpty())
            throw EPortError(failure.toStdString());
    });
    timer.ReportRepeatedErrorsOnce();
    for (const char *outcome : {"Reading port 0x378 failed", "Reading port 0x378 failed",
                                "Reading port 0x3BC failed", "", "Reading port 0x3BC failed"}) {
        failure = QString::fromUtf8(outcome);
        timer.Fire();
    }
    QCOMPARE(platform.dialogs.errors,
             (QStringList{"Reading port 0x378 failed.", "Reading port 0x3BC failed.",
                          "Reading port 0x3BC failed."}));
}

// Another timer failing while an error box is open adds no box on top of it.
void TimerTest::noErrorBoxOnTopOfAnother()
{
    class NestedLoopDialogs : public RecordedDialogs {
    public:
        TTimer *other = nullptr;
        void ShowError(const QString &message) override
        {
            RecordedDialogs::ShowError(message);
            other->Fire();
        }
    } dialogs;
    TestPlatform platform;
    Platform().dialogs = &dialogs;
    int otherTicks = 0;
    TTimer other(nullptr, "other", 90, true, [&] {
        ++otherTicks;
        throw EPortError("Reading port 0x378 failed");
    });
    dialogs.other = &other;
    RunGuarded([] { throw EPortError("Writing port 0x378 failed"); });
    QCOMPARE(otherTicks, 1);
    QCOMPARE(dialogs.errors, QStringList{"Writing port 0x378 failed."});
}

QTEST_GUILESS_MAIN(TimerTest)
#include "test_timer.moc"
