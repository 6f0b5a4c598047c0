// The window timer: the same interval or state again changes nothing, any other
// change restarts the period, and a tick's error box neither stops the timer nor
// stacks up further boxes.

#include "TestPlatform.h"
#include "platform/Errors.h"
#include "platform/Timer.h"
#include "ui/DesktopServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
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
    void failingTickKeepsTickingWhileItsBoxIsOpen();
    void repeatedErrorShownOnceUntilATickSucceeds();
    void repeatedErrorDroppedBehindAnotherBoxIsShownLater();
    void noErrorBoxOnTopOfAnother();
    void realErrorBoxDoesNotWait();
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

// The box of a failing tick is opened after its handler returned and does not wait:
// while it is open the timer goes on ticking, each tick runs its handler once, and
// further errors add no box.
void TimerTest::failingTickKeepsTickingWhileItsBoxIsOpen()
{
    class CheckingDialogs : public RecordedDialogs {
    public:
        bool handlerRunning = false;
        bool openedInsideHandler = false;
        void OpenError(const QString &message, std::function<void()> closed) override
        {
            openedInsideHandler = openedInsideHandler || handlerRunning;
            RecordedDialogs::OpenError(message, std::move(closed));
        }
    } dialogs;
    TestPlatform platform;
    Platform().dialogs = &dialogs;
    dialogs.keepErrorBoxOpen = true;
    int ticks = 0;
    bool fail = true;
    TTimer timer(nullptr, "t", 1000, true, [&] {
        ++ticks;
        dialogs.handlerRunning = true;
        const auto done = qScopeGuard([&] { dialogs.handlerRunning = false; });
        if (fail)
            throw EPortError("Writing port 0x378 failed");
    });
    timer.Fire();
    QVERIFY(dialogs.ErrorBoxOpen());
    QVERIFY(!dialogs.openedInsideHandler);
    timer.Fire();
    fail = false;
    timer.Fire();
    QCOMPARE(ticks, 3);
    QCOMPARE(dialogs.errors, QStringList{"Writing port 0x378 failed."});
    QVERIFY(timer.Enabled());

    dialogs.CloseErrorBox();
    fail = true;
    timer.Fire();
    QCOMPARE(dialogs.errors.size(), 2);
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

// A repeating error that came while another timer's box was open was never shown;
// it must be shown once that box is closed, not counted as reported.
void TimerTest::repeatedErrorDroppedBehindAnotherBoxIsShownLater()
{
    TestPlatform platform;
    platform.dialogs.keepErrorBoxOpen = true;
    TTimer lamps(nullptr, "lamps", 90, true, [] { throw EPortError("Reading port 0x378 failed"); });
    lamps.ReportRepeatedErrorsOnce();
    TTimer other(nullptr, "other", 1000, true, [] { throw EPortError("Writing port 0x378 failed"); });

    other.Fire();
    lamps.Fire();
    lamps.Fire();
    QCOMPARE(platform.dialogs.errors, QStringList{"Writing port 0x378 failed."});
    platform.dialogs.CloseErrorBox();
    lamps.Fire();
    lamps.Fire();
    QCOMPARE(platform.dialogs.errors,
             (QStringList{"Writing port 0x378 failed.", "Reading port 0x378 failed."}));
}

// The real box of a timer's error: on screen when the call returns, only one at a
// time, and a new one can be shown once the operator has closed it.
void TimerTest::realErrorBoxDoesNotWait()
{
    auto openBoxes = [] {
        QList<QMessageBox *> boxes;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(window); box && box->isVisible())
                boxes << box;
        }
        return boxes;
    };
    UseDesktopServices();
    QVERIFY(ReportErrorWithoutWaiting(QStringLiteral("Writing port 0x378 failed")));
    QVERIFY(!ReportErrorWithoutWaiting(QStringLiteral("Writing port 0x278 failed")));
    QCOMPARE(openBoxes().size(), 1);
    QMessageBox *box = openBoxes().first();
    QCOMPARE(box->text(), QStringLiteral("Writing port 0x378 failed."));
    QCOMPARE(box->windowTitle(), QStringLiteral("Tolvane"));
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);

    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(openBoxes().isEmpty());
    QVERIFY(ReportErrorWithoutWaiting(QStringLiteral("Writing port 0x278 failed")));
    openBoxes().first()->button(QMessageBox::Ok)->click();
}

QTEST_MAIN(TimerTest)
#include "test_timer.moc"
