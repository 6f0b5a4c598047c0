// Nobody at the screen: a write fault makes a timer's tick fail and its error box stays
// open, unanswered, while the fault passes. The schedule, the time points and the light
// show go on ticking meanwhile and write exactly what they would have, and no second
// box joins the first.

#include "WindowFixture.h"

#include <map>
#include <set>

namespace {

constexpr uint16_t Data = 0x378;
constexpr uint16_t Control = 0x37A;

// An output byte with its strobe pulse.
std::vector<PortAccessRecord> Written(int value)
{
    return {{'W', Data, uint32_t(value)}, {'W', Control, 0}, {'W', Control, 1}, {'W', Control, 0}};
}

QDateTime At(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second)); // a Wednesday
}

const QStringList OneWriteError{QStringLiteral("Writing port failed.")};

// The operator is away: boxes stay open, the lamps are left out of the port record.
struct UnattendedWindow : WindowFixture {
    UnattendedWindow()
    {
        platform.dialogs.keepErrorBoxOpen = true;
        box->Timer1->SetEnabled(false);
    }

    // The accesses of one tick of 'timer' at 'now', the port failing every write or not.
    std::vector<PortAccessRecord> TickAt(TTimer *timer, const QDateTime &now, bool faulty)
    {
        SetClock(now);
        port.failWrites = faulty;
        port.Clear();
        Tick(timer);
        port.failWrites = false;
        return port.accesses;
    }
};

// The weekly schedule as loaded, armed at 17:00:00 and ticked every second to 17:00:13;
// the port fails during the ticks at the seconds in 'faulty'. The accesses by second.
std::map<int, std::vector<PortAccessRecord>> RunSchedule(const std::set<int> &faulty, QStringList *errors,
                                                         bool *boxOpen)
{
    UnattendedWindow window;
    window.Click("RadioButton14");
    window.Click("Button5");
    std::map<int, std::vector<PortAccessRecord>> seconds;
    for (int second = 1; second <= 13; ++second)
        seconds[second] = window.TickAt(window.box->Timer5, At(17, 0, second), faulty.contains(second));
    *errors = window.platform.dialogs.errors;
    *boxOpen = window.platform.dialogs.ErrorBoxOpen();
    return seconds;
}

} // namespace

class UnattendedTest : public QObject {
    Q_OBJECT
private slots:
    void scheduleKeepsItsTicksWhileTheBoxIsOpen();
    void timePointFallsWhileTheBoxIsOpen();
    void lightShowKeepsStepping();
    void windowShowsTheTimersWhileAMessageWaits();
};

// Faults at 17:00:03 and :04; from :05 on every tick writes byte for byte what a run
// without faults writes, channels coming on and going off as the default pages say.
void UnattendedTest::scheduleKeepsItsTicksWhileTheBoxIsOpen()
{
    QStringList errors;
    bool boxOpen = false;
    const auto clean = RunSchedule({}, &errors, &boxOpen);
    QVERIFY(errors.isEmpty());
    const auto faulted = RunSchedule({3, 4}, &errors, &boxOpen);
    QCOMPARE(errors, OneWriteError);
    QVERIFY(boxOpen);

    const std::vector<PortAccessRecord> readOnly{{'R', Data, 3}}; // the tick ends at its first write
    QCOMPARE(faulted.at(3), readOnly);
    QCOMPARE(faulted.at(4), readOnly);
    const std::map<int, int> outputs = {{5, 0x07},  {6, 0x07},  {7, 0x0F},  {8, 0x0F}, {9, 0x1F},
                                        {10, 0x1F}, {11, 0x1E}, {12, 0x3E}, {13, 0x3C}};
    for (const auto &[second, byte] : outputs) {
        QCOMPARE(faulted.at(second), clean.at(second));
        const auto &tick = faulted.at(second);
        QCOMPARE(tick.size(), 8u * 5); // each channel: a read back, a write and its strobe
        QCOMPARE(tick[tick.size() - 4], (PortAccessRecord{'W', Data, uint32_t(byte)}));
    }
}

// The time point of channel 1 at 17:00:01 fails and its box stays open; channel 4's at
// 17:00:03 switches on at its second all the same.
void UnattendedTest::timePointFallsWhileTheBoxIsOpen()
{
    UnattendedWindow window;
    window.Click("RadioButton5");
    window.Type("Edit1", QStringLiteral("17:00:01"));
    window.Click("CheckBox9");
    window.Type("Edit4", QStringLiteral("17:00:03"));
    window.Click("CheckBox12");
    TTimer *timer = window.box->Timer3;

    QCOMPARE(window.TickAt(timer, At(17, 0, 0), true), std::vector<PortAccessRecord>{});
    QCOMPARE(window.TickAt(timer, At(17, 0, 1), true), std::vector<PortAccessRecord>{});
    QVERIFY(window.platform.dialogs.ErrorBoxOpen());
    QCOMPARE(window.TickAt(timer, At(17, 0, 2), false), std::vector<PortAccessRecord>{});
    QCOMPARE(window.TickAt(timer, At(17, 0, 3), false), Written(0x10));
    QVERIFY(!window.form->onBox[3]->isChecked());
    QCOMPARE(window.TickAt(timer, At(17, 0, 4), false), std::vector<PortAccessRecord>{});
    QCOMPARE(window.platform.dialogs.errors, OneWriteError);
    QVERIFY(window.platform.dialogs.ErrorBoxOpen());
}

// The running light at its first step; the next two steps fail and the box stays open;
// then the pattern goes on where it would have been.
void UnattendedTest::lightShowKeepsStepping()
{
    UnattendedWindow window;
    window.Click("RadioButton4");
    window.Click("RadioButton1");
    window.Click("Button1");
    TTimer *timer = window.box->Timer2;

    QCOMPARE(window.TickAt(timer, At(17, 0, 0), false), Written(0xE0));
    QCOMPARE(window.TickAt(timer, At(17, 0, 0), true), std::vector<PortAccessRecord>{});
    QCOMPARE(window.TickAt(timer, At(17, 0, 0), true), std::vector<PortAccessRecord>{});
    for (int byte : {0x1C, 0x0E, 0x07, 0xE0, 0x70})
        QCOMPARE(window.TickAt(timer, At(17, 0, 1), false), Written(byte));
    QCOMPARE(window.platform.dialogs.errors, OneWriteError);
    QVERIFY(window.platform.dialogs.ErrorBoxOpen());
    QVERIFY(timer->Enabled());
}

// A message box that waits for its click runs the timers in its own event loop: the
// clock and a time point that falls meanwhile are shown at once, not when the box is
// closed, and the row that raised the message shows itself armed from the start.
void UnattendedTest::windowShowsTheTimersWhileAMessageWaits()
{
    UnattendedWindow window;
    window.Click("RadioButton5");
    window.Click("RadioButton7");
    window.Type("Edit2", "18:01:55");
    window.Click("CheckBox10"); // row two arms to switch on at 18:01:55
    window.Click("RadioButton6");
    window.Type("Edit1", "8:00:00");
    struct Waiting : RecordedDialogs {
        std::function<void()> meanwhile;
        void ShowMessage(const QString &text) override
        {
            RecordedDialogs::ShowMessage(text);
            meanwhile();
        }
    } dialogs;
    Replaced<Dialogs> waiting(Platform().dialogs, &dialogs);
    QStringList seen;
    dialogs.meanwhile = [&] {
        seen << QString::number(window.form->offBox[0]->isChecked());
        window.SetClock(At(18, 1, 55));
        window.Tick(window.box->Timer4);
        window.Tick(window.box->Timer3);
        seen << window.form->Label28->text() << QString::number(window.form->onBox[1]->isChecked());
    };
    window.Click("CheckBox1"); // row one arms to switch off at a time the clock never shows
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(seen, (QStringList{"1", "18:01:55", "0"}));
}

QTEST_MAIN(UnattendedTest)
#include "test_unattended.moc"
