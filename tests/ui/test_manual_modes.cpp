// The choice of control mode and manual switching, driven through the real controls:
// mode buttons and menu items, the channel boxes and their menu items, all on and
// all off. Every case checks the bytes written to the outputs.

#include "WindowFixture.h"

#include <QTabBar>
#include <QTabWidget>

using Mode = ControlMode;
// QTest's data columns carry their values as QVariant, which has to know the type before
// addColumn<Mode>() and QFETCH can use it. The macro specialises a global template and so has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(ControlMode)

namespace {

// Indexed by int(Mode), as are ModeItem and ModeLook: manual, light show, time point, time period.
// The three tables and the enumeration must keep the same order.
const char *const ModeButton[4] = {"RadioButton3", "RadioButton4", "RadioButton5", "RadioButton14"};
const char *const ModeItem[4] = {"N4", "N5", "N6", "N20"};

// What each mode switches on, by the names OnControls uses.
const QStringList ModeLook[4] = {
    {"RadioButton3", "mark N4", "GroupBox3", "N7", "Button2", "Button3", "N16"},
    {"RadioButton4", "mark N5", "GroupBox4"},
    {"RadioButton5", "mark N6", "Timer3", "GroupBox2"},
    {"RadioButton14", "mark N20", "PageControl1", "Button5", "Button2", "Button3", "N16"},
};

// The schedule pages' group boxes, numbered from 6: page 0 is GroupBox6 and page 7 is GroupBox13.
QStringList PageGroupNames()
{
    QStringList names;
    for (int page = 0; page < Channels; ++page)
        names << QStringLiteral("GroupBox%1").arg(6 + page);
    return names;
}

// The names of the mode controls that are on: checked mode buttons, set menu marks,
// running timers, and controls and menus whose own enabled flag is set. Sorted.
QStringList OnControls(const TForm1 &form)
{
    QStringList on;
    for (int mode = 0; mode < 4; ++mode) {
        if (form.modeButton[mode]->isChecked())
            on << form.modeButton[mode]->objectName();
        if (form.modeItem[mode]->isChecked())
            on << QStringLiteral("mark ") + form.modeItem[mode]->objectName();
    }
    // Timer2 steps the light show, Timer3 belongs to the time-point mode and Timer5 runs while the
    // schedule is armed. Timer2 and Timer5 are in no ModeLook entry, so either one left running
    // shows up as an extra name.
    for (const TTimer *timer : {form.Box().Timer2, form.Box().Timer3, form.Box().Timer5}) {
        if (timer->Enabled())
            on << timer->objectName();
    }
    QList<const QWidget *> controls{form.GroupBox2, form.GroupBox3, form.GroupBox4, form.PageControl1,
                                    form.Button2,   form.Button3,   form.Button5,   form.Button6};
    for (const QGroupBox *page : form.pageGroup)
        controls << page;
    // The own flag is asked for, not isEnabled(), which is also false for a control whose parent
    // is disabled. A page inside a disabled PageControl1 is therefore still listed.
    for (const QWidget *control : controls) {
        if (OwnEnabled(control))
            on << control->objectName();
    }
    // A menu in the menu bar is greyed through its action, so the action's flag is the one that
    // counts.
    for (const QMenu *menu : {form.N7, form.N16}) {
        if (menu->menuAction()->isEnabled())
            on << menu->objectName();
    }
    // Sorted, so that a comparison with Sorted() expectations does not depend on the order in
    // which the controls were visited.
    on.sort();
    return on;
}

// Takes its list by value, so sorting leaves the shared ModeLook tables as they are.
QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

// The channels (1 … 8) whose manual box is checked.
QList<int> CheckedChannels(const TForm1 &form)
{
    QList<int> channels;
    for (int channel = 0; channel < Channels; ++channel) {
        if (form.manualBox[channel]->isChecked())
            channels << channel + 1;
    }
    return channels;
}

// The same for the check marks of the channel menu items. Marks and boxes are read separately
// because a click on a box does not move the mark.
QList<int> MarkedChannels(const TForm1 &form)
{
    QList<int> channels;
    for (int channel = 0; channel < Channels; ++channel) {
        if (form.channelItem[channel]->isChecked())
            channels << channel + 1;
    }
    return channels;
}

// The recorded output bytes as a QList, the type the data columns use. The braces pick the
// constructor from an iterator range, since iterators cannot be list elements of type int.
QList<int> OutputWrites(const WindowFixture &window)
{
    const std::vector<int> writes = window.port.OutputWrites();
    return {writes.begin(), writes.end()};
}

// Channels count from 1 here: channel 1 is CheckBox25 and channel 8 is CheckBox32.
QString ManualBoxName(int channel)
{
    return QStringLiteral("CheckBox%1").arg(24 + channel);
}

// A click toggles, so a channel whose box is already checked gets unchecked.
void ClickChannels(WindowFixture &window, const QList<int> &channels)
{
    for (int channel : channels)
        window.Click(ManualBoxName(channel));
}

// A failing QVERIFY marks the test as failed but returns from this helper alone; the calling test
// goes on to its next statement.
void ChooseMode(WindowFixture &window, Mode mode, bool byMenu)
{
    if (byMenu)
        QVERIFY(window.Choose(ModeItem[int(mode)]));
    else
        window.Click(ModeButton[int(mode)]);
}

// A control given by name: a menu item is chosen, anything else clicked.
void Use(WindowFixture &window, const QString &name)
{
    // Relies on the naming of the controls: the menu items used here start with N, the buttons and
    // boxes do not.
    if (name.startsWith(QLatin1Char('N')))
        QVERIFY(window.Choose(name));
    else
        window.Click(name);
}

// Where a case starts, reached by the operator from the loaded window.
struct Start {
    const char *name;
    // The mode the window is in once enter has run. The data functions use it to tell a change of
    // mode from choosing the active mode again.
    Mode mode;
    // A plain function pointer, so the lambdas in Starts must not capture anything.
    void (*enter)(WindowFixture &);
};

// Manual mode appears twice because the freshly loaded window differs from it: Timer3 runs and
// PageControl1 is usable until a mode is first chosen.
const Start Starts[] = {
    {"loaded", Mode::Manual, [](WindowFixture &) {}},
    {"manual after time point", Mode::Manual,
     [](WindowFixture &window) {
         // The detour through the time-point mode makes the second click a real change of mode, so
         // the manual look is one that a handler has set.
         window.Click("RadioButton5");
         window.Click("RadioButton3");
     }},
    {"light show running", Mode::LightShow,
     [](WindowFixture &window) {
         window.Click("RadioButton4");
         window.Click("RadioButton1");
         window.Click("Button1");
         // The delay is the one the edit holds after loading; this check confirms that it was
         // accepted and the show really runs. If it fails, only the lambda returns, which is why
         // the tests ask currentTestFailed() after enter.
         QVERIFY(window.box->Timer2->Enabled());
     }},
    {"time point", Mode::TimePoint, [](WindowFixture &window) { window.Click("RadioButton5"); }},
    {"time period", Mode::TimePeriod, [](WindowFixture &window) { window.Click("RadioButton14"); }},
    {"time period armed", Mode::TimePeriod,
     [](WindowFixture &window) {
         window.Click("RadioButton14");
         window.Click("Button5");
         // Neither of these is on in the plain time-period look, so together they show that
         // Button5 has armed the schedule.
         QVERIFY(window.box->Timer5->Enabled() && window.form->Button6->isEnabled());
     }},
};

} // namespace

// Every test builds its own WindowFixture, and does so again for each data row, so no boxes, marks
// or port bytes carry over from one case to the next.
class ManualModesTest : public QObject {
    Q_OBJECT
private slots:
    void loadedWindowIsManualWithTimePointCheckRunning();
    void changingModeSetsPanelsTimersMarksAndWritesZero_data();
    void changingModeSetsPanelsTimersMarksAndWritesZero();
    void choosingActiveModeAgainChangesNothing_data();
    void choosingActiveModeAgainChangesNothing();
    void blockedControlsIgnoreTheOperator_data();
    void blockedControlsIgnoreTheOperator();
    void schedulePagesKeepOwnFlagButAreBlockedOutsideTimePeriod_data();
    void schedulePagesKeepOwnFlagButAreBlockedOutsideTimePeriod();
    void lightShowUnchecksManualBoxes_data();
    void lightShowUnchecksManualBoxes();
    void boxesLeftCheckedSurviveTimedModes_data();
    void boxesLeftCheckedSurviveTimedModes();
    void boxSetsOrClearsOnlyItsOwnBit_data();
    void boxSetsOrClearsOnlyItsOwnBit();
    void menuItemGoesByTheBox_data();
    void menuItemGoesByTheBox();
    void allOnAndAllOff_data();
    void allOnAndAllOff();
    void portFailureEndsAllOnAndAllOff_data();
    void portFailureEndsAllOnAndAllOff();
    void allOnAndAllOffKeepChannelMarks();
    void allOnAndAllOffDisarmTimePointRows_data();
    void allOnAndAllOffDisarmTimePointRows();
    void allOnInTimePeriodChecksBlockedBoxes_data();
    void allOnInTimePeriodChecksBlockedBoxes();
};

// Manual mode as loaded, except that the time-point check runs and the page control
// is usable; both last until the first change of mode.
void ManualModesTest::loadedWindowIsManualWithTimePointCheckRunning()
{
    WindowFixture window;
    // The page groups are not expected here: their own flags stay off until the time-period mode
    // has been entered once.
    const QStringList loaded = ModeLook[int(Mode::Manual)] + QStringList{"Timer3", "PageControl1"};
    QCOMPARE(OnControls(*window.form), Sorted(loaded));
    QVERIFY(CheckedChannels(*window.form).isEmpty());
    QVERIFY(MarkedChannels(*window.form).isEmpty());
}

void ManualModesTest::changingModeSetsPanelsTimersMarksAndWritesZero_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("byMenu");
    // Six starts, three other modes for each and two ways of choosing give 36 rows. A row holds
    // the index into Starts, since an int needs no registration with the meta-type system.
    for (int start = 0; start < int(std::size(Starts)); ++start) {
        for (int mode = 0; mode < 4; ++mode) {
            // Choosing the mode that is already active has a test of its own, with opposite
            // expectations.
            if (Mode(mode) == Starts[start].mode)
                continue;
            for (bool byMenu : {false, true}) {
                QTest::addRow("%s to %s by %s", Starts[start].name, ModeButton[mode],
                              byMenu ? ModeItem[mode] : "button")
                    << start << Mode(mode) << byMenu;
            }
        }
    }
}

// Whatever ran before, the chosen mode's look is complete: the light show and the
// schedule are stopped, and the schedule pages keep their own flags once enabled.
void ManualModesTest::changingModeSetsPanelsTimersMarksAndWritesZero()
{
    QFETCH(int, start);
    QFETCH(Mode, mode);
    QFETCH(bool, byMenu);
    WindowFixture window;
    Starts[start].enter(window);
    // A failure inside enter has ended only that function; without this return the test would go
    // on from a state it never reached.
    if (QTest::currentTestFailed())
        return;
    // Entering the time-period mode switches the page groups' own flags on, and leaving it does
    // not switch them off. They are thus expected if either end of the change is that mode: not
    // from "loaded" to RadioButton4, but from "time period" to RadioButton3.
    const bool pagesOpened = Starts[start].mode == Mode::TimePeriod || mode == Mode::TimePeriod;
    window.port.Clear();

    ChooseMode(window, mode, byMenu);

    const QStringList pages = pagesOpened ? PageGroupNames() : QStringList();
    // The whole list is compared, so a control wrongly left on fails the test just as a missing
    // one does.
    QCOMPARE(OnControls(*window.form), Sorted(ModeLook[int(mode)] + pages));
    // The change of mode writes a single 0. None of the starts checks a manual box, so the light
    // show has nothing to uncheck and adds no bytes.
    QCOMPARE(OutputWrites(window), QList<int>{0});
    QVERIFY(window.platform.dialogs.errors.isEmpty());
}

void ManualModesTest::choosingActiveModeAgainChangesNothing_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("byMenu");
    for (int start = 0; start < int(std::size(Starts)); ++start) {
        for (bool byMenu : {false, true})
            QTest::addRow("%s by %s", Starts[start].name, byMenu ? "menu" : "button") << start << byMenu;
    }
}

void ManualModesTest::choosingActiveModeAgainChangesNothing()
{
    QFETCH(int, start);
    QFETCH(bool, byMenu);
    WindowFixture window;
    // Checked before the start is entered, so that there are boxes to lose. Entering the light
    // show unchecks them, so the list taken below is empty for that start and holds 1 and 3 for
    // the others.
    ClickChannels(window, {1, 3});
    Starts[start].enter(window);
    if (QTest::currentTestFailed())
        return;
    const QStringList before = OnControls(*window.form);
    const QList<int> checked = CheckedChannels(*window.form);
    window.port.Clear();

    ChooseMode(window, Starts[start].mode, byMenu);

    QCOMPARE(OnControls(*window.form), before);
    QCOMPARE(CheckedChannels(*window.form), checked);
    QVERIFY(MarkedChannels(*window.form).isEmpty());
    // Stricter than a check of the output bytes: not even a read of the port is allowed.
    QVERIFY(window.port.accesses.empty());
}

void ManualModesTest::blockedControlsIgnoreTheOperator_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("boxesUsable");
    QTest::addColumn<bool>("allUsable");
    // The two flags follow ModeLook: GroupBox3 and N7 are on in manual mode alone, Button2,
    // Button3 and N16 in both the manual and the time-period mode.
    QTest::newRow("manual") << Mode::Manual << true << true;
    QTest::newRow("light show") << Mode::LightShow << false << false;
    QTest::newRow("time point") << Mode::TimePoint << false << false;
    QTest::newRow("time period") << Mode::TimePeriod << false << true;
}

// Each mode is reached through another, so manual mode is the one a handler set.
void ManualModesTest::blockedControlsIgnoreTheOperator()
{
    QFETCH(Mode, mode);
    QFETCH(bool, boxesUsable);
    QFETCH(bool, allUsable);
    WindowFixture window;
    // Time point is the usual way round; for the time-point case itself the light show takes its
    // place, because choosing an active mode does nothing.
    ChooseMode(window, mode == Mode::TimePoint ? Mode::LightShow : Mode::TimePoint, false);
    ChooseMode(window, mode, false);
    window.port.Clear();

    window.Click("CheckBox26");
    QCOMPARE(window.form->manualBox[1]->isChecked(), boxesUsable);
    QCOMPARE(window.Choose("N10"), boxesUsable);
    QCOMPARE(window.form->manualBox[2]->isChecked(), boxesUsable);
    // CheckBox26 is channel 2 with weight 64 and N10 is channel 3 with weight 32, so manual mode
    // writes 64 and then 64 + 32 = 96.
    QCOMPARE(OutputWrites(window), (boxesUsable ? QList<int>{64, 96} : QList<int>{}));

    window.port.Clear();
    window.Click("Button3");
    QCOMPARE(window.Choose("N17"), allUsable);
    // Only whether anything was written matters here; the exact bytes are checked in
    // allOnAndAllOff().
    QCOMPARE(OutputWrites(window).isEmpty(), !allUsable);
}

void ManualModesTest::schedulePagesKeepOwnFlagButAreBlockedOutsideTimePeriod_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("manual") << Mode::Manual;
    QTest::newRow("light show") << Mode::LightShow;
    QTest::newRow("time point") << Mode::TimePoint;
}

// In the time-period mode each page can be switched to and edited; once the mode is
// left, neither, until it is chosen again.
void ManualModesTest::schedulePagesKeepOwnFlagButAreBlockedOutsideTimePeriod()
{
    QFETCH(Mode, mode);
    WindowFixture window;
    TForm1 &form = *window.form;
    QTabBar *tabs = form.PageControl1->tabBar();
    // Clicks the tab itself, as setCurrentIndex() would switch the page even while the page
    // control is disabled.
    const auto clickTab = [&](int page) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
    };
    window.Click("RadioButton14");
    // Runs backwards so that page 0 is in front at the end. The blocked click on tab 5 below can
    // then be told from a successful one.
    for (int page = Channels - 1; page >= 0; --page) {
        clickTab(page);
        QCOMPARE(form.PageControl1->currentIndex(), page);
        window.Click(form.weekdayBox[page][0]);
        QVERIFY(form.weekdayBox[page][0]->isChecked());
    }

    ChooseMode(window, mode, false);
    clickTab(5);
    // The second weekday box of the page still in front; the first was checked in the loop and
    // could not show an ignored click as clearly.
    window.Click(form.weekdayBox[0][1]);
    QCOMPARE(form.PageControl1->currentIndex(), 0);
    QVERIFY(!form.weekdayBox[0][1]->isChecked());
    for (QGroupBox *page : form.pageGroup) {
        // The pair shows where the block comes from: the page's own flag is still set, and
        // isEnabled() is false because a parent is disabled.
        QVERIFY(OwnEnabled(page));
        QVERIFY(!page->isEnabled());
    }

    ChooseMode(window, Mode::TimePeriod, true);
    clickTab(5);
    QCOMPARE(form.PageControl1->currentIndex(), 5);
    window.Click(form.weekdayBox[5][1]);
    QVERIFY(form.weekdayBox[5][1]->isChecked());
}

// The boxes are unchecked from channel 1 upwards, each writing its own change, and the mode's own
// 0 comes last. With 1 and 3 on, the outputs go from 160 to 32, to 0, and then 0 is written once
// more.
void ManualModesTest::lightShowUnchecksManualBoxes_data()
{
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<QString>("detour");
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<QList<int>>("writes");
    QTest::newRow("channels 1 and 3, by button")
        << QList<int>{1, 3} << QString() << false << QList<int>{32, 0, 0};
    QTest::newRow("channels 1 and 3, by menu")
        << QList<int>{1, 3} << QString() << true << QList<int>{32, 0, 0};
    QTest::newRow("channel 8 alone") << QList<int>{8} << QString() << false << QList<int>{0, 0};
    QTest::newRow("no channel") << QList<int>{} << QString() << true << QList<int>{0};
    QTest::newRow("every channel")
        << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << QString() << false
        << QList<int>{127, 63, 31, 15, 7, 3, 1, 0, 0};
    // The detour has already written 0, yet each box still writes when it is unchecked: two boxes
    // and the mode make three zeros.
    QTest::newRow("channels 1 and 3, outputs dark after time point")
        << QList<int>{1, 3} << QStringLiteral("RadioButton5") << false << QList<int>{0, 0, 0};
    QTest::newRow("channels 2 and 7, outputs dark after time period")
        << QList<int>{2, 7} << QStringLiteral("RadioButton14") << true << QList<int>{0, 0, 0};
}

void ManualModesTest::lightShowUnchecksManualBoxes()
{
    QFETCH(QList<int>, channels);
    QFETCH(QString, detour);
    QFETCH(bool, byMenu);
    QFETCH(QList<int>, writes);
    WindowFixture window;
    ClickChannels(window, channels);
    if (!detour.isEmpty())
        window.Click(detour);
    // Cleared after the detour, so the 0 written by the detour's own change of mode is not
    // counted.
    window.port.Clear();

    ChooseMode(window, Mode::LightShow, byMenu);

    QCOMPARE(OutputWrites(window), writes);
    QVERIFY(CheckedChannels(*window.form).isEmpty());
    QVERIFY(MarkedChannels(*window.form).isEmpty());
}

// Both timed modes are tried, each entered and left the same way, by button or by menu.
void ManualModesTest::boxesLeftCheckedSurviveTimedModes_data()
{
    QTest::addColumn<Mode>("stay");
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("time point by button") << Mode::TimePoint << false;
    QTest::newRow("time point by menu") << Mode::TimePoint << true;
    QTest::newRow("time period by button") << Mode::TimePeriod << false;
    QTest::newRow("time period by menu") << Mode::TimePeriod << true;
}

// Back in manual mode the boxes no longer match the dark outputs; a box change then
// touches its own bit only.
void ManualModesTest::boxesLeftCheckedSurviveTimedModes()
{
    QFETCH(Mode, stay);
    QFETCH(bool, byMenu);
    WindowFixture window;
    ClickChannels(window, {2, 4});
    window.port.Clear();

    ChooseMode(window, stay, byMenu);
    QCOMPARE(CheckedChannels(*window.form), (QList<int>{2, 4}));
    ChooseMode(window, Mode::Manual, byMenu);
    QCOMPARE(CheckedChannels(*window.form), (QList<int>{2, 4}));
    // One 0 for each of the two mode changes. The boxes that are still checked are not written
    // back to the outputs.
    QCOMPARE(OutputWrites(window), (QList<int>{0, 0}));

    window.port.Clear();
    // Starting from 0, unchecking 2 clears a bit that is already clear (0), checking 3 sets 32,
    // and unchecking 4 leaves 32 as it is.
    ClickChannels(window, {2, 3, 4});
    QCOMPARE(OutputWrites(window), (QList<int>{0, 32, 32}));
    QCOMPARE(CheckedChannels(*window.form), QList<int>{3});
}

// The outputs column presets the port's data byte independently of the box, so the two may
// disagree. Channel 1 has weight 128 and channel 8 weight 1.
void ManualModesTest::boxSetsOrClearsOnlyItsOwnBit_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("wasChecked");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<int>("write");
    QTest::newRow("check 2 at 0") << 2 << false << 0 << 64;
    QTest::newRow("uncheck 2 at 64") << 2 << true << 64 << 0;
    // Clearing a bit that is already 0 must leave 0; subtracting the weight 64 would borrow and
    // give 192.
    QTest::newRow("uncheck 2 at 0") << 2 << true << 0 << 0;
    QTest::newRow("check 3 at 32") << 3 << false << 32 << 32;
    QTest::newRow("check 1 at 0") << 1 << false << 0 << 128;
    // Setting a bit that is already 1 must leave 128; adding the weight would overflow the byte.
    QTest::newRow("check 1 at 128") << 1 << false << 128 << 128;
    QTest::newRow("uncheck 1 at 128") << 1 << true << 128 << 0;
    QTest::newRow("uncheck 1 at 0") << 1 << true << 0 << 0;
    QTest::newRow("check 8 keeps 1 and 3") << 8 << false << 0xA0 << 0xA1;
    // Channel 4 has weight 16, so 0xFF without it is 0xEF.
    QTest::newRow("uncheck 4 keeps the rest") << 4 << true << 0xFF << 0xEF;
    QTest::newRow("check 5 at 255") << 5 << false << 0xFF << 0xFF;
    QTest::newRow("uncheck 7 with its bit clear") << 7 << true << 0xFD << 0xFD;
}

// One read-back, then one write of the changed byte with its strobe.
void ManualModesTest::boxSetsOrClearsOnlyItsOwnBit()
{
    QFETCH(int, channel);
    QFETCH(bool, wasChecked);
    QFETCH(int, outputs);
    QFETCH(int, write);
    WindowFixture window;
    if (wasChecked)
        ClickChannels(window, {channel});
    // Preset after the click above, because that click writes to the same register and would
    // replace the value.
    window.port.registers[0x378] = uint8_t(outputs);
    window.port.Clear();

    ClickChannels(window, {channel});

    QCOMPARE(window.form->manualBox[channel - 1]->isChecked(), !wasChecked);
    // The record's value is unsigned, and brace initialisation does not accept a variable int
    // there without an explicit conversion.
    const auto value = [](int v) { return uint32_t(v); };
    // The complete sequence in order: the data register is read, the changed byte goes out, and
    // then the strobe is taken to 0, 1 and 0 on the control register.
    QCOMPARE(window.port.accesses, (std::vector<PortAccessRecord>{{'R', 0x378, value(outputs)},
                                                                  {'W', 0x378, value(write)},
                                                                  {'W', 0x37A, 0},
                                                                  {'W', 0x37A, 1},
                                                                  {'W', 0x37A, 0}}));
    QVERIFY(MarkedChannels(*window.form).isEmpty());
}

void ManualModesTest::menuItemGoesByTheBox_data()
{
    QTest::addColumn<int>("channel");
    // The channel items are N8 for channel 1 to N15 for channel 8.
    for (int channel = 1; channel <= Channels; ++channel)
        QTest::addRow("N%d", 7 + channel) << channel;
}

// A click on the box leaves the mark alone, so mark and box can disagree either way;
// the item still switches the box, and sets its mark to the box's new state.
void ManualModesTest::menuItemGoesByTheBox()
{
    QFETCH(int, channel);
    WindowFixture window;
    const QString item = QStringLiteral("N%1").arg(7 + channel);
    // Channel 1 is the top bit, 128, and each further channel has half the weight, down to 1 for
    // channel 8.
    const int weight = 128 >> (channel - 1);
    struct Step {
        bool byMenu;
        bool checked;
        // The state of the item's mark after the step, which need not equal that of the box.
        bool marked;
        int write;
    };
    // Each step starts from the state the one before left. The third finds the mark set and the
    // box clear and switches on; the sixth finds the mark clear and the box checked and switches
    // off. An item that went by its mark would do the opposite in both.
    const Step steps[] = {
        {true, true, true, weight},  {false, false, true, 0}, {true, true, true, weight},
        {true, false, false, 0},     {false, true, false, weight}, {true, false, false, 0},
    };
    for (const Step &step : steps) {
        window.port.Clear();
        Use(window, step.byMenu ? item : ManualBoxName(channel));
        QCOMPARE(CheckedChannels(*window.form), step.checked ? QList<int>{channel} : QList<int>{});
        QCOMPARE(MarkedChannels(*window.form), step.marked ? QList<int>{channel} : QList<int>{});
        QCOMPARE(OutputWrites(window), QList<int>{step.write});
    }
}

void ManualModesTest::allOnAndAllOff_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QList<int>>("writes");
    const QList<int> all{1, 2, 3, 4, 5, 6, 7, 8};
    // Each channel adds its bit to the byte read back, 128, then 128 + 64 = 192, up to 255; the
    // last 255 is the whole byte written at the end.
    const QList<int> onFromDark{128, 192, 224, 240, 248, 252, 254, 255, 255};
    const QList<int> offFromFull{127, 63, 31, 15, 7, 3, 1, 0, 0};
    QTest::newRow("Button2 from dark") << "Button2" << QList<int>{} << 0 << onFromDark;
    QTest::newRow("N17 from dark") << "N17" << QList<int>{} << 0 << onFromDark;
    // With no box left to change there are no single-channel writes, only the final whole byte.
    QTest::newRow("Button2 all checked") << "Button2" << all << 0 << QList<int>{255};
    QTest::newRow("N17 all checked") << "N17" << all << 0x5A << QList<int>{255};
    // Channels 1 and 3 are skipped because their boxes are already checked, so their bits are
    // missing until the end: 64, 80, 88, 92, 94, 95, then 255.
    QTest::newRow("Button2 with 1 and 3 checked, outputs dark")
        << "Button2" << QList<int>{1, 3} << 0 << QList<int>{64, 80, 88, 92, 94, 95, 255};
    // The low four bits are on before their boxes are. Checking channels 5 to 8 leaves 0xFF
    // unchanged, where adding the weights would carry.
    QTest::newRow("N17 with low half on, no carry")
        << "N17" << QList<int>{} << 0x0F
        << QList<int>{0x8F, 0xCF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 255};
    QTest::newRow("Button3 from full") << "Button3" << all << 255 << offFromFull;
    QTest::newRow("N18 from full") << "N18" << all << 255 << offFromFull;
    QTest::newRow("Button3 none checked") << "Button3" << QList<int>{} << 0x5A << QList<int>{0};
    QTest::newRow("N18 none checked") << "N18" << QList<int>{} << 255 << QList<int>{0};
    QTest::newRow("Button3 with 1 and 3 checked, outputs full")
        << "Button3" << QList<int>{1, 3} << 255 << QList<int>{0x7F, 0x5F, 0};
    // All the boxes change although the outputs are already 0: eight writes of 0 and then the
    // whole byte.
    QTest::newRow("N18 all checked, outputs dark, no borrow")
        << "N18" << all << 0 << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// The boxes change one by one from channel one, each writing its own change, then the
// whole byte is written.
void ManualModesTest::allOnAndAllOff()
{
    QFETCH(QString, control);
    QFETCH(QList<int>, channels);
    QFETCH(int, outputs);
    QFETCH(QList<int>, writes);
    const bool on = control == QLatin1String("Button2") || control == QLatin1String("N17");
    WindowFixture window;
    ClickChannels(window, channels);
    // Set after the boxes have been clicked, since those clicks write to the register too.
    window.port.registers[0x378] = uint8_t(outputs);
    window.port.Clear();

    Use(window, control);

    QCOMPARE(OutputWrites(window), writes);
    QCOMPARE(CheckedChannels(*window.form), (on ? QList<int>{1, 2, 3, 4, 5, 6, 7, 8} : QList<int>{}));
    // Each box change reads the outputs back before writing; the whole byte at the end is written
    // without a read, so there is one read fewer than writes.
    QCOMPARE(window.port.ReadsOf(0x378), int(writes.size()) - 1);
}

void ManualModesTest::portFailureEndsAllOnAndAllOff_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<int>("outputs");
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<QList<int>>("checked");
    // The third box is listed as checked although its byte, 224, never went out.
    QTest::newRow("Button2 from dark") << "Button2" << QList<int>{} << 0 << QList<int>{128, 192}
                                       << QList<int>{1, 2, 3};
    // Channels 1 to 3 are unchecked but only two bytes appear, as the write for the third fails.
    QTest::newRow("N18 from full") << "N18" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 255
                                   << QList<int>{127, 63} << QList<int>{4, 5, 6, 7, 8};
}

// The port fails at the third channel's byte: the handler ends there with one error
// box, the third box already changed, no later channel and no whole byte written.
void ManualModesTest::portFailureEndsAllOnAndAllOff()
{
    QFETCH(QString, control);
    QFETCH(QList<int>, channels);
    QFETCH(int, outputs);
    QFETCH(QList<int>, writes);
    QFETCH(QList<int>, checked);
    WindowFixture window;
    ClickChannels(window, channels);
    window.port.registers[0x378] = uint8_t(outputs);
    window.port.Clear();
    window.port.writesBeforeFailure = 2 * 4; // two bytes, each with its strobe pulse

    Use(window, control);

    QCOMPARE(OutputWrites(window), writes);
    // Exactly one error, which also shows that the handler does not go on to the remaining
    // channels and fail again there.
    QCOMPARE(window.platform.dialogs.errors, QStringList{"Writing port failed."});
    QCOMPARE(CheckedChannels(*window.form), checked);
}

void ManualModesTest::allOnAndAllOffKeepChannelMarks()
{
    WindowFixture window;
    // N9 and N12 mark channels 2 and 5 and check their boxes.
    QVERIFY(window.Choose("N9"));
    QVERIFY(window.Choose("N12"));
    // Unchecks channel 5 by its box, so that its mark and box disagree before everything is
    // switched off.
    window.Click("CheckBox29");
    window.Click("Button3");
    QCOMPARE(MarkedChannels(*window.form), (QList<int>{2, 5}));
    QVERIFY(window.Choose("N17"));
    QCOMPARE(MarkedChannels(*window.form), (QList<int>{2, 5}));
    // Entering the light show unchecks the boxes that N17 has just checked; the marks stay through
    // that as well.
    window.Click("RadioButton4");
    window.Click("RadioButton3");
    QCOMPARE(MarkedChannels(*window.form), (QList<int>{2, 5}));
}

// Rows count from 0: the off boxes are CheckBox1 to CheckBox8 and the on boxes start at CheckBox9,
// so row 5 has CheckBox14. The expected bytes are those of the same control with nothing armed,
// which shows that disarming writes nothing.
void ManualModesTest::allOnAndAllOffDisarmTimePointRows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("armBox");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QList<int>>("writes");
    const QList<int> onFromDark{128, 192, 224, 240, 248, 252, 254, 255, 255};
    QTest::newRow("off box, Button2") << 0 << "CheckBox1" << "Button2" << onFromDark;
    QTest::newRow("on box, N17") << 5 << "CheckBox14" << "N17" << onFromDark;
    QTest::newRow("off box, N18") << 7 << "CheckBox8" << "N18" << QList<int>{0};
    QTest::newRow("on box, Button3") << 2 << "CheckBox11" << "Button3" << QList<int>{0};
}

// The armed time-point box is cleared without a write and keeps the enabled flag its
// own handler left; every time edit gets the prompt back.
void ManualModesTest::allOnAndAllOffDisarmTimePointRows()
{
    QFETCH(int, row);
    QFETCH(QString, armBox);
    QFETCH(QString, control);
    QFETCH(QList<int>, writes);
    WindowFixture window;
    TForm1 &form = *window.form;
    window.Click("RadioButton5");
    window.Click(form.channelButton[row]);
    window.Click(armBox);
    auto *armed = window.Find<QCheckBox>(armBox);
    // The armed box is checked and has its own enabled flag off. That flag must still be off after
    // the box is cleared below.
    QVERIFY(armed->isChecked() && !OwnEnabled(armed));
    window.Type(QStringLiteral("Edit%1").arg(row + 1), "17:30:00");
    // The all-on and all-off controls are disabled in the time-point mode, so the test has to
    // return to manual mode before using them.
    window.Click("RadioButton3");
    window.port.Clear();

    Use(window, control);

    QCOMPARE(OutputWrites(window), writes);
    QVERIFY(!armed->isChecked());
    QVERIFY(!OwnEnabled(armed));
    // Every row is checked, not just the armed one, because the handler resets all eight time
    // edits.
    for (int other = 0; other < Channels; ++other) {
        QVERIFY(!form.offBox[other]->isChecked() && !form.onBox[other]->isChecked());
        QCOMPARE(form.timeEdit[other]->text(), QStringLiteral("在此输入时间"));
    }
}

void ManualModesTest::allOnInTimePeriodChecksBlockedBoxes_data()
{
    QTest::addColumn<QString>("allOn");
    QTest::addColumn<QString>("allOff");
    QTest::newRow("buttons") << "Button2" << "Button3";
    QTest::newRow("menu") << "N17" << "N18";
}

void ManualModesTest::allOnInTimePeriodChecksBlockedBoxes()
{
    QFETCH(QString, allOn);
    QFETCH(QString, allOff);
    WindowFixture window;
    window.Click("RadioButton14");
    window.port.Clear();
    // First proves that the operator cannot reach the channels in this mode, by box or by menu
    // item, so the changes below come from the all-on handler.
    window.Click("CheckBox26");
    QVERIFY(!window.Choose("N9"));
    QVERIFY(CheckedChannels(*window.form).isEmpty());
    QVERIFY(window.port.accesses.empty());

    Use(window, allOn);
    // The same bytes as from dark in manual mode: choosing the mode has left the outputs at 0 and
    // no box was checked.
    QCOMPARE(OutputWrites(window), (QList<int>{128, 192, 224, 240, 248, 252, 254, 255, 255}));
    QCOMPARE(CheckedChannels(*window.form), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The handler changes the boxes without unblocking their group.
    QVERIFY(!window.form->GroupBox3->isEnabled());

    window.port.Clear();
    Use(window, allOff);
    QCOMPARE(OutputWrites(window), (QList<int>{127, 63, 31, 15, 7, 3, 1, 0, 0}));
    QVERIFY(CheckedChannels(*window.form).isEmpty());
}

// Real widgets need a QApplication, which this macro creates in a build with the widgets module.
QTEST_MAIN(ManualModesTest)
#include "test_manual_modes.moc"
