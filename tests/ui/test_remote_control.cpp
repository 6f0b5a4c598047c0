// The control surface on the real main window and the recording port: commands run
// the window's own handlers (the bytes written are the ones a click writes), are
// refused with a reason when the window would not take them, never leave a box
// waiting, and a relay command always ends with the port showing what it asked for.

#include "WindowFixture.h"
#include "engine/RelayBox.h"

#include <QSignalSpy>

Q_DECLARE_METATYPE(Outcome::Kind)

namespace {

using Command = std::function<Outcome(RelayBox &)>;

// Each step must be taken; the last one's outcome is returned.
Outcome Run(RelayBox &control, const QList<Command> &steps)
{
    Outcome outcome;
    for (const Command &step : steps)
        outcome = step(control);
    return outcome;
}

Command Relay(int relay, bool on)
{
    return [=](RelayBox &c) { return c.SetRelay(relay, on); };
}

Command Mode(const char *word)
{
    return [=](RelayBox &c) { return c.SetMode(QLatin1String(word)); };
}

} // namespace

class RemoteControlTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void relayCommandsEndAsAsked_data();
    void relayCommandsEndAsAsked();
    void failedWriteThenOnAgain();
    void refusals_data();
    void refusals();
    void panelsThroughTheirHandlers();
    void windowMessagesGoToTheCaller();
    void portErrorGoesToTheCaller();
    void readBackOnlyWhenAsked();
    void changesAreAnnounced();
    void modeWords();
    void clockAsTheWindowShowsIt();

private:
    std::unique_ptr<WindowFixture> f;
    RelayBox *control = nullptr;
};

void RemoteControlTest::init()
{
    f = std::make_unique<WindowFixture>();
    control = f->box.get();
    f->port.Clear();
}

void RemoteControlTest::cleanup()
{
    control = nullptr;
    f.reset();
}

// Relay commands after other modes: the box may show the state asked for while the
// port does not; the command then writes that state once. Otherwise it is a click.
void RemoteControlTest::relayCommandsEndAsAsked_data()
{
    QTest::addColumn<QList<Command>>("before");
    QTest::addColumn<Command>("command");
    QTest::addColumn<std::vector<int>>("writes"); // the data register, after "before"

    QTest::newRow("on, box off") << QList<Command>{} << Relay(2, true) << std::vector<int>{0x40};
    QTest::newRow("on, box and port on") << QList<Command>{Relay(2, true)} << Relay(2, true) << std::vector<int>{};
    QTest::newRow("off, box and port off") << QList<Command>{} << Relay(2, false) << std::vector<int>{};
    QTest::newRow("on after time_point") << QList<Command>{Relay(1, true), Mode("time_point"), Mode("manual")}
                                         << Relay(1, true) << std::vector<int>{0x80};
    QTest::newRow("on after time_period") << QList<Command>{Relay(3, true), Mode("time_period"), Mode("manual")}
                                          << Relay(3, true) << std::vector<int>{0x20};
    QTest::newRow("others kept") << QList<Command>{Relay(1, true), Relay(8, true), Mode("time_point"),
                                                   Mode("manual"), Relay(8, false)}
                                 << Relay(1, true) << std::vector<int>{0x80};
    QTest::newRow("all on, then on") << QList<Command>{[](RelayBox &c) { return c.SetAll(true); }}
                                     << Relay(5, true) << std::vector<int>{};
}

void RemoteControlTest::relayCommandsEndAsAsked()
{
    QFETCH(QList<Command>, before);
    QFETCH(Command, command);
    QFETCH(std::vector<int>, writes);
    for (const Command &step : before)
        QVERIFY2(step(*control).Ok(), "a step before the command was refused");
    f->port.Clear();
    const Outcome outcome = command(*control);
    QVERIFY2(outcome.Ok(), qPrintable(outcome.reason));
    QCOMPARE(f->port.OutputWrites(), writes);
    // Each write is the designed one: the byte, then its strobe.
    QCOMPARE(int(f->port.WritesTo(0x37A).size()), 3 * int(writes.size()));
}

// A write that fails leaves the box checked and the port off; the same command again
// writes the byte.
void RemoteControlTest::failedWriteThenOnAgain()
{
    f->port.failWrites = true;
    const Outcome failed = control->SetRelay(4, true);
    QCOMPARE(failed.kind, Outcome::PortFailed);
    QCOMPARE(failed.reason, QStringLiteral("Writing port failed."));
    QVERIFY(f->form->manualBox[3]->isChecked());
    f->port.failWrites = false;
    f->port.Clear();
    QVERIFY(control->SetRelay(4, true).Ok());
    QCOMPARE(f->port.OutputWrites(), std::vector<int>{0x10});
    // And off, after an off that failed.
    f->port.failWrites = true;
    QCOMPARE(control->SetRelay(4, false).kind, Outcome::PortFailed);
    f->port.failWrites = false;
    f->port.Clear();
    QVERIFY(control->SetRelay(4, false).Ok());
    QCOMPARE(f->port.OutputWrites(), std::vector<int>{0x00});
    QVERIFY(f->platform.dialogs.errors.isEmpty());
}

void RemoteControlTest::refusals_data()
{
    QTest::addColumn<QList<Command>>("before");
    QTest::addColumn<Command>("command");
    QTest::addColumn<Outcome::Kind>("kind");
    QTest::addColumn<QString>("reason");
    using C = RelayBox;
    const auto call = [](auto f) { return Command(f); };

    QTest::newRow("relay 0") << QList<Command>{} << Relay(0, true) << Outcome::BadValue
                             << "no relay 0; relays are 1 to 8";
    QTest::newRow("relay in light show") << QList<Command>{Mode("light_show")} << Relay(1, true)
                                         << Outcome::NotNow << "manual switching is disabled in light_show mode";
    QTest::newRow("all off in time point") << QList<Command>{Mode("time_point")}
                                           << call([](C &c) { return c.SetAll(false); }) << Outcome::NotNow
                                           << "全关 is disabled in time_point mode";
    QTest::newRow("unknown mode") << QList<Command>{} << Mode("light-show") << Outcome::BadValue
                                  << "mode must be manual, light_show, time_point, time_period";
    QTest::newRow("pattern none") << QList<Command>{Mode("light_show")}
                                  << call([](C &c) { return c.SetPattern("none"); }) << Outcome::BadValue
                                  << "pattern must be running or flashing";
    QTest::newRow("delay in manual") << QList<Command>{} << call([](C &c) { return c.SetDelay("300"); })
                                     << Outcome::NotNow << "the light show's delay is disabled in manual mode";
    QTest::newRow("delay with newline") << QList<Command>{Mode("light_show")}
                                        << call([](C &c) { return c.SetDelay("300\n"); }) << Outcome::BadValue
                                        << "the light show's delay: a text of at most 32767 characters without "
                                           "control characters";
    QTest::newRow("start in manual") << QList<Command>{} << call([](C &c) { return c.StartLightShow(); })
                                     << Outcome::NotNow << "the light show is disabled in manual mode";
    QTest::newRow("row 9") << QList<Command>{} << call([](C &c) { return c.ChooseTimePointRow(9); })
                           << Outcome::BadValue << "no time-point row 9; rows are 1 to 8";
    QTest::newRow("row not chosen") << QList<Command>{Mode("time_point"),
                                                      [](C &c) { return c.ChooseTimePointRow(2); }}
                                    << call([](C &c) { return c.SetTimePointText(3, "17:00:00"); })
                                    << Outcome::NotNow << "the time of row 3 cannot be changed now";
    QTest::newRow("armed off box") << QList<Command>{Mode("time_point"),
                                                     [](C &c) { return c.ChooseTimePointRow(2); },
                                                     [](C &c) { return c.SetTimePointText(2, "17:00:00"); },
                                                     [](C &c) { return c.SetTimePointOff(2, true); }}
                                   << call([](C &c) { return c.SetTimePointOff(2, false); }) << Outcome::NotNow
                                   << "the off box of row 2 cannot be changed now";
    QTest::newRow("weekday 8") << QList<Command>{Mode("time_period")}
                               << call([](C &c) { return c.SetWeekday(1, 8, true); }) << Outcome::BadValue
                               << "no weekday 8; weekdays (Monday first) are 1 to 7";
    QTest::newRow("period 4") << QList<Command>{Mode("time_period")}
                              << call([](C &c) { return c.SetPeriodStart(1, 4, "17:00:00"); })
                              << Outcome::BadValue << "no period 4; periods are 1 to 3";
    QTest::newRow("page in manual") << QList<Command>{}
                                    << call([](C &c) { return c.SetPeriodEnabled(2, 1, false); })
                                    << Outcome::NotNow << "period 1 of page 2 is disabled in manual mode";
    QTest::newRow("page while armed") << QList<Command>{Mode("time_period"), [](C &c) { return c.ArmSchedule(); }}
                                      << call([](C &c) { return c.SetWeekday(1, 1, true); }) << Outcome::NotNow
                                      << "the weekdays of page 1 is disabled until the schedule is stopped";
    QTest::newRow("arm while armed") << QList<Command>{Mode("time_period"), [](C &c) { return c.ArmSchedule(); }}
                                     << call([](C &c) { return c.ArmSchedule(); }) << Outcome::NotNow
                                     << "arming the schedule is disabled until the schedule is stopped";
    QTest::newRow("stop, not armed") << QList<Command>{Mode("time_period")}
                                     << call([](C &c) { return c.StopSchedule(); }) << Outcome::NotNow
                                     << "the schedule is not armed";
    QTest::newRow("base 0x300") << QList<Command>{} << call([](C &c) { return c.SetBase("0x300"); })
                                << Outcome::BadValue << "base must be 0x278, 0x378, 0x3bc";
}

// Each refusal writes nothing and shows nothing in the window.
void RemoteControlTest::refusals()
{
    QFETCH(QList<Command>, before);
    QFETCH(Command, command);
    QFETCH(Outcome::Kind, kind);
    QFETCH(QString, reason);
    for (const Command &step : before)
        QVERIFY2(step(*control).Ok(), "a step before the command was refused");
    f->port.Clear();
    const Outcome outcome = command(*control);
    QCOMPARE(outcome.reason, reason);
    QCOMPARE(outcome.kind, kind);
    QVERIFY(f->port.OutputWrites().empty());
    QVERIFY(f->platform.dialogs.messages.isEmpty());
}

// The light show, a time point and the schedule, set up and run from the surface
// alone, write what the window's own handlers write.
void RemoteControlTest::panelsThroughTheirHandlers()
{
    TForm1 &form = *f->form;
    QVERIFY(Run(*control, {Mode("light_show"), [](RelayBox &c) { return c.SetPattern("flashing"); },
                           [](RelayBox &c) { return c.SetDelay("250"); },
                           [](RelayBox &c) { return c.StartLightShow(); }})
                .Ok());
    QCOMPARE(form.Box().Timer2->Interval(), 250);
    f->port.Clear();
    f->Tick(form.Box().Timer2);
    f->Tick(form.Box().Timer2);
    QCOMPARE(f->port.OutputWrites(), (std::vector<int>{0x55, 0xAA}));
    QVERIFY(control->StopLightShow().Ok());
    QVERIFY(!form.Box().Timer2->Enabled());

    f->SetClock(QDateTime(QDate(2026, 12, 16), QTime(18, 30, 0)));
    f->port.Clear();
    QVERIFY(Run(*control, {Mode("time_point"), [](RelayBox &c) { return c.ChooseTimePointRow(3); },
                           [](RelayBox &c) { return c.SetTimePointText(3, "18:30:01"); },
                           [](RelayBox &c) { return c.SetTimePointOn(3, true); }})
                .Ok());
    f->SetClock(QDateTime(QDate(2026, 12, 16), QTime(18, 30, 1)));
    f->Tick(form.Box().Timer3);
    QCOMPARE(f->port.OutputWrites(), (std::vector<int>{0, 0, 0, 0x20}));
    QVERIFY(!form.onBox[2]->isChecked());

    // Page 2 only, on Wednesday, 18:30:00 to 18:30:05 in its first period.
    f->port.Clear();
    QList<Command> schedule{Mode("time_period")};
    for (int page = 1; page <= Channels; ++page) {
        for (int period = 1; period <= Periods; ++period)
            schedule << [=](RelayBox &c) { return c.SetPeriodEnabled(page, period, page == 2 && period == 1); };
    }
    schedule << [](RelayBox &c) { return c.SetPeriodStart(2, 1, "18:30:00"); }
             << [](RelayBox &c) { return c.SetPeriodEnd(2, 1, "18:30:05"); }
             << [](RelayBox &c) { return c.ArmSchedule(); };
    QVERIFY(Run(*control, schedule).Ok());
    QVERIFY(form.Box().Timer5->Enabled());
    f->Tick(form.Box().Timer5);
    QCOMPARE(f->port.OutputWrites().back(), 0x02);
    QVERIFY(control->StopSchedule().Ok());
    QCOMPARE(f->port.OutputWrites().back(), 0x00);

    QVERIFY(Run(*control, {Mode("manual"), [](RelayBox &c) { return c.SetBase("0x3BC"); }}).Ok());
    f->port.Clear();
    QVERIFY(control->SetRelay(8, true).Ok());
    QCOMPARE(f->port.WritesTo(0x3BC), std::vector<int>{0x01});
    QVERIFY(f->platform.dialogs.messages.isEmpty());
}

// What the window would show in a box comes back to the caller; the window shows
// nothing and nothing waits. The handler's own effects stand, as for a click.
void RemoteControlTest::windowMessagesGoToTheCaller()
{
    QVERIFY(Run(*control, {Mode("light_show"), [](RelayBox &c) { return c.SetPattern("running"); },
                           [](RelayBox &c) { return c.SetDelay("150"); }})
                .Ok());
    Outcome outcome = control->StartLightShow();
    QCOMPARE(outcome.kind, Outcome::WindowSaid);
    QCOMPARE(outcome.reason, QStringLiteral("输入的延时数必须大于等于200"));
    QVERIFY(!f->box->Timer2->Enabled());

    QVERIFY(control->SetDelay("abc").Ok());
    outcome = control->StartLightShow();
    QCOMPARE(outcome.kind, Outcome::WindowSaid);
    QCOMPARE(outcome.reason, QStringLiteral("'abc' is not a valid integer value."));

    // Two refused periods: both messages, in one line; the schedule stays blocked.
    QVERIFY(Run(*control, {Mode("time_period"), [](RelayBox &c) { return c.SetPeriodStart(1, 3, ""); },
                           [](RelayBox &c) { return c.SetPeriodEnd(4, 2, "25:00:00"); }})
                .Ok());
    outcome = control->ArmSchedule();
    QCOMPARE(outcome.kind, Outcome::WindowSaid);
    QCOMPARE(outcome.reason, QStringLiteral("请输入开始和结束时间; '25:00:00' is not a valid time"));
    QVERIFY(!f->box->Timer5->Enabled());
    QVERIFY(f->form->Button6->isEnabled());
    QVERIFY(f->platform.dialogs.messages.isEmpty());
    QVERIFY(f->platform.dialogs.errors.isEmpty());
}

// A port error during a command ends its handler there, goes to the caller, and
// opens no box in the window; the window's own clicks keep their box.
void RemoteControlTest::portErrorGoesToTheCaller()
{
    f->port.writesBeforeFailure = 3; // all on: the first box's byte and strobe, then failure
    const Outcome outcome = control->SetAll(true);
    QCOMPARE(outcome.kind, Outcome::PortFailed);
    QCOMPARE(outcome.reason, QStringLiteral("Writing port failed."));
    QCOMPARE(f->port.OutputWrites(), std::vector<int>{0x80});
    QVERIFY(f->platform.dialogs.errors.isEmpty());
    f->Click(f->form->Button3);
    QCOMPARE(f->platform.dialogs.errors, QStringList{"Writing port failed."});
}

// Without a front end that asks, the port sees exactly the window's accesses; with
// one, each write is followed by one read, announced at once.
void RemoteControlTest::readBackOnlyWhenAsked()
{
    QSignalSpy reads(control, &RelayBox::OutputsChanged);
    QVERIFY(control->SetRelay(2, true).Ok());
    const std::vector<PortAccessRecord> plain{
        {'R', 0x378, 0}, {'W', 0x378, 0x40}, {'T', 0, 0}, {'W', 0x37A, 0}, {'P', 0, 0},
        {'W', 0x37A, 1}, {'P', 0, 0},       {'W', 0x37A, 0}, {'T', 0, 1}};
    QCOMPARE(f->port.trace, plain);
    QCOMPARE(reads.size(), 0);

    control->ReadBackAfterWrites();
    f->port.Clear();
    QVERIFY(control->SetRelay(3, true).Ok());
    std::vector<PortAccessRecord> readBack{
        {'R', 0x378, 0x40}, {'W', 0x378, 0x60}, {'T', 0, 0}, {'W', 0x37A, 0}, {'P', 0, 0},
        {'W', 0x37A, 1},    {'P', 0, 0},       {'W', 0x37A, 0}, {'T', 0, 1}, {'R', 0x378, 0x60}};
    QCOMPARE(f->port.trace, readBack);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads[0][0].value<quint8>(), quint8(0x60));
    // The light show's steps and the timers' writes are read back as well.
    QVERIFY(Run(*control, {Mode("light_show"), [](RelayBox &c) { return c.SetPattern("running"); },
                           [](RelayBox &c) { return c.StartLightShow(); }})
                .Ok());
    reads.clear();
    f->Tick(f->box->Timer2);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads[0][0].value<quint8>(), quint8(0xE0));
    // The lamp refresh reading the same byte again announces nothing.
    f->Tick(f->box->Timer1);
    QCOMPARE(reads.size(), 1);
}

// One announcement once the handler has ended, with the state it left; none for a
// command that changes nothing.
void RemoteControlTest::changesAreAnnounced()
{
    QSignalSpy changed(control, &RelayBox::Changed);
    QVERIFY(control->SetMode("time_period").Ok());
    QCOMPARE(changed.size(), 0); // not inside the handler
    QTRY_COMPARE(changed.size(), 1);
    const ControlState state = control->State();
    QCOMPARE(state.mode, ControlMode::TimePeriod);
    QVERIFY(state.armEnabled);
    QVERIFY(!state.relays[0].enabled);
    QVERIFY(state.schedule[0].weekdays[2].on && state.schedule[0].weekdays[2].enabled);

    QVERIFY(control->SetMode("time_period").Ok()); // chosen already: nothing happens
    QTest::qWait(10);
    QCOMPARE(changed.size(), 1);

    // A change made in the window is announced too.
    f->Click(f->form->weekdayBox[0][0]);
    QTRY_COMPARE(changed.size(), 2);
    QVERIFY(control->State().schedule[0].weekdays[0].on);
}

void RemoteControlTest::modeWords()
{
    QCOMPARE(ModeWords(), (QStringList{"manual", "light_show", "time_point", "time_period"}));
    for (int mode = 0; mode < 4; ++mode)
        QCOMPARE(ModeFromWord(ModeWord(ControlMode(mode))), ControlMode(mode));
    // The settings file's older words are still read.
    QCOMPARE(ModeFromWord("light-show"), ControlMode::LightShow);
    QCOMPARE(ModeFromWord("time-period"), ControlMode::TimePeriod);
    QCOMPARE(ModeFromWord("Manual"), std::nullopt);
}

QTEST_MAIN(RemoteControlTest)

// The clock comes as the window's label shows it, at each of its ticks and on asking.
void RemoteControlTest::clockAsTheWindowShowsIt()
{
    QSignalSpy ticked(control, &RelayBox::ClockTicked);
    f->SetClock(QDateTime(QDate(2026, 12, 16), QTime(18, 1, 55)));
    f->Tick(f->box->Timer4);
    QCOMPARE(ticked.size(), 1);
    QCOMPARE(ticked.at(0).at(0).toString(), QStringLiteral("18:01:55"));
    QCOMPARE(control->Clock(), QStringLiteral("18:01:55"));
    f->SetClock(QDateTime(QDate(2026, 12, 16), QTime(7, 0, 3)));
    f->Tick(f->box->Timer4);
    QCOMPARE(ticked.at(1).at(0).toString(), control->Clock());
    QCOMPARE(control->Clock(), QStringLiteral("07:00:03"));
}

#include "test_remote_control.moc"
