// Daily time points: arming a row to switch its channel off or on, the once-only
// action in the second whose long-time text equals the row's text, the channel
// choice, the rows across mode changes and "全开"/"全关", failing writes, and the
// clock and time points in the operator's time locale with the warning for a time
// that never matches. ctest runs them with LC_ALL=C, where the long time format is
// "HH:mm:ss"; tests of other locales name theirs.

#include "TimeLocale.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QRadioButton>

namespace {

const QDate Today(2026, 12, 16);
const QString WriteFailed = QStringLiteral("Writing port failed.");

// A row's state as its two boxes show it.
const QString ArmedOff = QStringLiteral("off: checked, disabled; on: unchecked, enabled");
const QString ArmedOn = QStringLiteral("off: unchecked, enabled; on: checked, disabled");
const QString Idle = QStringLiteral("off: unchecked, enabled; on: unchecked, enabled");
const QString Blocked = QStringLiteral("off: unchecked, disabled; on: unchecked, disabled");

QString OffBox(int row)
{
    return QStringLiteral("CheckBox%1").arg(row + 1);
}

QString OnBox(int row)
{
    return QStringLiteral("CheckBox%1").arg(row + 9);
}

QString ChannelButton(int row)
{
    return QStringLiteral("RadioButton%1").arg(row + 6);
}

QString TimeEdit(int row)
{
    return QStringLiteral("Edit%1").arg(row + 1);
}

QString BoxState(const QCheckBox *box)
{
    return QStringLiteral("%1, %2").arg(box->isChecked() ? u"checked" : u"unchecked",
                                        OwnEnabled(box) ? u"enabled" : u"disabled");
}

QString RowState(const WindowFixture &window, int row)
{
    return QStringLiteral("off: %1; on: %2")
        .arg(BoxState(window.form->offBox[row]), BoxState(window.form->onBox[row]));
}

// The time-point mode chosen as the operator would, with the port record cleared.
void EnterTimePoint(WindowFixture &window)
{
    window.Click("RadioButton5");
    window.port.Clear();
}

// The output bytes written by one click.
std::vector<int> ClickWrites(WindowFixture &window, const QString &control)
{
    window.port.Clear();
    window.Click(control);
    return window.port.OutputWrites();
}

// Types the time into the row's edit and checks the box; the output bytes written.
std::vector<int> Arm(WindowFixture &window, const QString &box, int row, const QString &time)
{
    window.Type(TimeEdit(row), time);
    return ClickWrites(window, box);
}

// The output bytes written by one tick of the compare timer at this clock reading.
std::vector<int> TickAt(WindowFixture &window, const QDateTime &now)
{
    window.SetClock(now);
    window.port.Clear();
    window.Tick(window.box->Timer3);
    return window.port.OutputWrites();
}

std::vector<int> TickAt(WindowFixture &window, const QTime &time)
{
    return TickAt(window, QDateTime(Today, time));
}

} // namespace

class TimePointTest : public QObject {
    Q_OBJECT
private slots:
    void armingSwitchesOutputsAtOnce_data();
    void armingSwitchesOutputsAtOnce();
    void rowActsOnceInItsSecond_data();
    void rowActsOnceInItsSecond();
    void onlyTheExactTextActs_data();
    void onlyTheExactTextActs();
    void channelChoiceDisarmsEveryRow();
    void rowsArmedBeforeAnyChoiceActInRowOrder();
    void eachRowReadsTheClockOnce();
    void armedRowWaitsThroughAnotherMode();
    void switchingAllLeavesArmedBoxDisabled_data();
    void switchingAllLeavesArmedBoxDisabled();
    void failingWriteEndsTheTick_data();
    void failingWriteEndsTheTick();
    void clockAndTimePointInTheOperatorsFormat_data();
    void clockAndTimePointInTheOperatorsFormat();
    void armingWarnsOfATimeThatNeverMatches_data();
    void armingWarnsOfATimeThatNeverMatches();
    void twentyFourHourTimeNeverActsUnderEnUs();
    void sunTimeTypedInTheWindow();
};

void TimePointTest::armingSwitchesOutputsAtOnce_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("weight");
    QTest::newRow("channel 1") << 0 << 0x80;
    QTest::newRow("channel 3") << 2 << 0x20;
    QTest::newRow("channel 8") << 7 << 0x01;
}

// "关" lights the channel alone until its time, "开" darkens everything; a checked box
// cannot be clicked off, the other box swaps the action.
void TimePointTest::armingSwitchesOutputsAtOnce()
{
    QFETCH(int, row);
    QFETCH(int, weight);

    WindowFixture window;
    EnterTimePoint(window);
    QCOMPARE(ClickWrites(window, ChannelButton(row)), std::vector<int>{0});

    QCOMPARE(ClickWrites(window, OffBox(row)), std::vector<int>{weight});
    QCOMPARE(RowState(window, row), ArmedOff);
    QCOMPARE(ClickWrites(window, OffBox(row)), std::vector<int>{});
    QCOMPARE(RowState(window, row), ArmedOff);

    QCOMPARE(ClickWrites(window, OnBox(row)), std::vector<int>{0});
    QCOMPARE(RowState(window, row), ArmedOn);
    QCOMPARE(ClickWrites(window, OnBox(row)), std::vector<int>{});

    QCOMPARE(ClickWrites(window, OffBox(row)), std::vector<int>{weight});
    QCOMPARE(RowState(window, row), ArmedOff);
}

void TimePointTest::rowActsOnceInItsSecond_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<int>("armWrite");
    QTest::addColumn<int>("actionWrite");
    QTest::newRow("channel 3 on") << 2 << true << 0 << 0x20;
    QTest::newRow("channel 1 off") << 0 << false << 0x80 << 0;
}

// Ticks before the second do nothing; the first tick inside it acts, and a second tick
// in the same second, later seconds and the same time next day find the row idle.
void TimePointTest::rowActsOnceInItsSecond()
{
    QFETCH(int, row);
    QFETCH(bool, switchOn);
    QFETCH(int, armWrite);
    QFETCH(int, actionWrite);

    WindowFixture window;
    EnterTimePoint(window);
    window.Click(ChannelButton(row));
    QCOMPARE(Arm(window, switchOn ? OnBox(row) : OffBox(row), row, "17:00:02"),
             std::vector<int>{armWrite});

    QCOMPARE(TickAt(window, QTime(17, 0, 0)), std::vector<int>{});
    QCOMPARE(TickAt(window, QTime(17, 0, 1, 999)), std::vector<int>{});
    QCOMPARE(RowState(window, row), switchOn ? ArmedOn : ArmedOff);
    QCOMPARE(TickAt(window, QTime(17, 0, 2, 300)), std::vector<int>{actionWrite});
    QCOMPARE(window.port.WritesTo(0x37A), (std::vector<int>{0, 1, 0}));
    QCOMPARE(RowState(window, row), Idle);
    QCOMPARE(TickAt(window, QTime(17, 0, 2, 900)), std::vector<int>{});
    QCOMPARE(TickAt(window, QTime(17, 0, 3)), std::vector<int>{});
    QCOMPARE(TickAt(window, QDateTime(Today.addDays(1), QTime(17, 0, 2))), std::vector<int>{});
    QCOMPARE(window.form->timeEdit[row]->text(), QStringLiteral("17:00:02"));
}

void TimePointTest::onlyTheExactTextActs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acts");
    QTest::newRow("as formatted") << "08:00:00" << true;
    QTest::newRow("no leading zero") << "8:00:00" << false;
    QTest::newRow("blank before") << " 08:00:00" << false;
    QTest::newRow("blank after") << "08:00:00 " << false;
    QTest::newRow("no seconds") << "08:00" << false;
    QTest::newRow("milliseconds") << "08:00:00.000" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("prompt") << TimePrompt << false;
}

// The clock reads 08:00:00 at the tick. A text that never matches leaves the row armed.
void TimePointTest::onlyTheExactTextActs()
{
    QFETCH(QString, text);
    QFETCH(bool, acts);

    const int row = 1; // its edit holds the prompt at load
    WindowFixture window;
    EnterTimePoint(window);
    window.Click(ChannelButton(row));
    if (text != TimePrompt)
        window.Type(TimeEdit(row), text);
    QCOMPARE(window.form->timeEdit[row]->text(), text);
    window.Click(OnBox(row));

    QCOMPARE(TickAt(window, QTime(8, 0, 0)), acts ? std::vector<int>{0x40} : std::vector<int>{});
    QCOMPARE(RowState(window, row), acts ? Idle : ArmedOn);
}

// Choosing a channel disarms every row, writes 0 and leaves only that row usable; the
// typed times stay. Clicking the chosen channel again does nothing.
void TimePointTest::channelChoiceDisarmsEveryRow()
{
    WindowFixture window;
    TForm1 &form = *window.form;
    EnterTimePoint(window);
    QCOMPARE(Arm(window, OffBox(0), 0, "09:00:00"), std::vector<int>{0x80});
    QCOMPARE(Arm(window, OnBox(5), 5, "10:00:00"), std::vector<int>{0});

    QCOMPARE(ClickWrites(window, ChannelButton(2)), std::vector<int>{0});
    for (int row = 0; row < Channels; ++row) {
        QCOMPARE(RowState(window, row), row == 2 ? Idle : Blocked);
        QCOMPARE(OwnEnabled(form.timeEdit[row]), row == 2);
    }
    QCOMPARE(form.timeEdit[0]->text(), QStringLiteral("09:00:00"));
    QCOMPARE(form.timeEdit[5]->text(), QStringLiteral("10:00:00"));

    QCOMPARE(ClickWrites(window, OffBox(2)), std::vector<int>{0x20});
    window.port.Clear();
    window.Click(ChannelButton(2));
    QVERIFY(window.port.accesses.empty());
    QCOMPARE(RowState(window, 2), ArmedOff);
    QCOMPARE(ClickWrites(window, OffBox(0)), std::vector<int>{});
    QCOMPARE(RowState(window, 0), Blocked);

    QCOMPARE(ClickWrites(window, ChannelButton(3)), std::vector<int>{0});
    QCOMPARE(RowState(window, 2), Blocked);
    QCOMPARE(RowState(window, 3), Idle);
    QVERIFY(!form.channelButton[2]->isChecked());
}

// Before any channel choice every row can be armed; each acts at its own time, rows
// sharing a second act in row order and the last write stays on the outputs.
void TimePointTest::rowsArmedBeforeAnyChoiceActInRowOrder()
{
    WindowFixture window;
    EnterTimePoint(window);
    QCOMPARE(Arm(window, OffBox(0), 0, "17:00:10"), std::vector<int>{0x80});
    QCOMPARE(Arm(window, OnBox(7), 7, "17:00:05"), std::vector<int>{0});
    QCOMPARE(Arm(window, OnBox(1), 1, "17:00:07"), std::vector<int>{0});
    QCOMPARE(Arm(window, OffBox(3), 3, "17:00:07"), std::vector<int>{0x10});
    QCOMPARE(Arm(window, OnBox(4), 4, "17:00:07"), std::vector<int>{0});

    QCOMPARE(TickAt(window, QTime(17, 0, 5)), std::vector<int>{0x01});
    QCOMPARE(TickAt(window, QTime(17, 0, 6)), std::vector<int>{});
    QCOMPARE(TickAt(window, QTime(17, 0, 7, 500)), (std::vector<int>{0x40, 0, 0x08}));
    QCOMPARE(RowState(window, 0), ArmedOff);
    QCOMPARE(TickAt(window, QTime(17, 0, 10)), std::vector<int>{0});
    for (int row = 0; row < Channels; ++row)
        QCOMPARE(RowState(window, row), Idle);
}

// Each row reads the clock once, for itself: a tick that begins 1 ms before a second
// ends finds the first row in that second and the second row in the next.
void TimePointTest::eachRowReadsTheClockOnce()
{
    WindowFixture window;
    EnterTimePoint(window);
    QCOMPARE(Arm(window, OnBox(0), 0, "17:00:01"), std::vector<int>{0});
    QCOMPARE(Arm(window, OnBox(1), 1, "17:00:02"), std::vector<int>{0});
    SteppingClock clock(QDateTime(Today, QTime(17, 0, 1, 999)));
    Replaced<Clock> replaced(Platform().clock, &clock);

    window.port.Clear();
    window.Tick(window.box->Timer3);

    QCOMPARE(window.port.OutputWrites(), (std::vector<int>{0x80, 0x40}));
    QCOMPARE(clock.readings, Channels);
}

// Another mode stops the compare timer and writes 0; the row stays armed and acts at
// its time once the time-point mode is back.
void TimePointTest::armedRowWaitsThroughAnotherMode()
{
    WindowFixture window;
    TForm1 &form = *window.form;
    EnterTimePoint(window);
    window.Click(ChannelButton(0));
    QCOMPARE(Arm(window, OnBox(0), 0, "17:00:05"), std::vector<int>{0});

    QCOMPARE(ClickWrites(window, "RadioButton3"), std::vector<int>{0});
    QVERIFY(!form.Box().Timer3->Enabled());
    QCOMPARE(TickAt(window, QTime(17, 0, 5)), std::vector<int>{});
    QCOMPARE(RowState(window, 0), ArmedOn);

    QCOMPARE(ClickWrites(window, "RadioButton5"), std::vector<int>{0});
    QVERIFY(form.Box().Timer3->Enabled());
    QCOMPARE(RowState(window, 0), ArmedOn);
    const QDate tomorrow = Today.addDays(1);
    QCOMPARE(TickAt(window, QDateTime(tomorrow, QTime(17, 0, 4))), std::vector<int>{});
    QCOMPARE(TickAt(window, QDateTime(tomorrow, QTime(17, 0, 5))), std::vector<int>{0x80});
    QCOMPARE(RowState(window, 0), Idle);
}

void TimePointTest::switchingAllLeavesArmedBoxDisabled_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("all on") << "Button2";
    QTest::newRow("all off") << "Button3";
}

// "全开"/"全关" in the manual mode unchecks every box and puts the prompt back in every
// edit, but leaves the enabled flags: an armed box stays disabled until a channel is
// chosen.
void TimePointTest::switchingAllLeavesArmedBoxDisabled()
{
    QFETCH(QString, button);

    WindowFixture window;
    TForm1 &form = *window.form;
    EnterTimePoint(window);
    Arm(window, OffBox(0), 0, "09:00:00");
    Arm(window, OnBox(4), 4, "10:00:00");
    window.Click("RadioButton3");
    window.Click(button);
    window.Click("RadioButton5");

    for (int row = 0; row < Channels; ++row) {
        QCOMPARE(form.timeEdit[row]->text(), TimePrompt);
        QVERIFY(OwnEnabled(form.timeEdit[row]));
        if (row != 0 && row != 4)
            QCOMPARE(RowState(window, row), Idle);
    }
    QCOMPARE(RowState(window, 0), QStringLiteral("off: unchecked, disabled; on: unchecked, enabled"));
    QCOMPARE(RowState(window, 4), QStringLiteral("off: unchecked, enabled; on: unchecked, disabled"));
    QCOMPARE(ClickWrites(window, OffBox(0)), std::vector<int>{});
    QCOMPARE(RowState(window, 0), QStringLiteral("off: unchecked, disabled; on: unchecked, enabled"));

    QCOMPARE(ClickWrites(window, ChannelButton(0)), std::vector<int>{0});
    QCOMPARE(RowState(window, 0), Idle);
}

void TimePointTest::failingWriteEndsTheTick_data()
{
    QTest::addColumn<bool>("firstSwitchesOn"); // the action of row 1; row 2 has the other
    QTest::addColumn<QTime>("retry");
    QTest::addColumn<std::vector<int>>("retryWrites");
    QTest::newRow("on fails, retry in the same second")
        << true << QTime(17, 0, 5, 900) << std::vector<int>{0x80, 0};
    QTest::newRow("off fails, retry in the same second")
        << false << QTime(17, 0, 5, 900) << std::vector<int>{0, 0x40};
    QTest::newRow("off fails, retry in the next second")
        << false << QTime(17, 0, 6, 0) << std::vector<int>{};
}

// The failed action leaves its box checked and disabled and the later rows waiting;
// a tick still inside the second makes the actions, a later one finds no match.
void TimePointTest::failingWriteEndsTheTick()
{
    QFETCH(bool, firstSwitchesOn);
    QFETCH(QTime, retry);
    QFETCH(std::vector<int>, retryWrites);

    WindowFixture window;
    EnterTimePoint(window);
    Arm(window, firstSwitchesOn ? OnBox(0) : OffBox(0), 0, "17:00:05");
    Arm(window, firstSwitchesOn ? OffBox(1) : OnBox(1), 1, "17:00:05");
    const QString first = firstSwitchesOn ? ArmedOn : ArmedOff;
    const QString second = firstSwitchesOn ? ArmedOff : ArmedOn;

    window.port.failWrites = true;
    QCOMPARE(TickAt(window, QTime(17, 0, 5, 100)), std::vector<int>{});
    QCOMPARE(window.platform.dialogs.errors, QStringList{WriteFailed});
    QCOMPARE(RowState(window, 0), first);
    QCOMPARE(RowState(window, 1), second);

    window.port.failWrites = false;
    QCOMPARE(TickAt(window, retry), retryWrites);
    const bool acted = !retryWrites.empty();
    QCOMPARE(RowState(window, 0), acted ? Idle : first);
    QCOMPARE(RowState(window, 1), acted ? Idle : second);
    QCOMPARE(window.platform.dialogs.errors.size(), 1);
}

void TimePointTest::clockAndTimePointInTheOperatorsFormat_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("clockText");

    const std::array<QTime, 4> times{QTime(0, 0, 0), QTime(9, 5, 7), QTime(12, 0, 0),
                                     QTime(18, 1, 55)};
    const struct {
        const char *locale;
        std::array<const char16_t *, 4> texts;
    } table[] = {
        {"C", {u"00:00:00", u"09:05:07", u"12:00:00", u"18:01:55"}},
        {"zh_CN.UTF-8", {u"00:00:00", u"09:05:07", u"12:00:00", u"18:01:55"}},
        {"en_US.UTF-8", {u"12:00:00 AM", u"9:05:07 AM", u"12:00:00 PM", u"6:01:55 PM"}},
        {"de_DE.UTF-8", {u"00:00:00", u"09:05:07", u"12:00:00", u"18:01:55"}},
        {"ja_JP.UTF-8", {u"0:00:00", u"9:05:07", u"12:00:00", u"18:01:55"}},
        {"zh_TW.UTF-8", {u"上午12:00:00", u"上午9:05:07", u"下午12:00:00", u"下午6:01:55"}},
        {"ko_KR.UTF-8", {u"오전 12:00:00", u"오전 9:05:07", u"오후 12:00:00", u"오후 6:01:55"}},
    };
    for (const auto &row : table) {
        for (std::size_t i = 0; i < times.size(); ++i) {
            QTest::addRow("%s %s", row.locale, qPrintable(times[i].toString()))
                << QByteArray(row.locale) << times[i] << QString::fromUtf16(row.texts[i]);
        }
    }
}

// The clock shows the time in the operator's format, and a time point typed as the
// clock shows it acts in that second, not in the next one.
void TimePointTest::clockAndTimePointInTheOperatorsFormat()
{
    QFETCH(QByteArray, locale);
    QFETCH(QTime, time);
    QFETCH(QString, clockText);

    const ScopedTimeLocale named(locale.constData());
    const int row = 2;
    WindowFixture window;
    window.SetClock(QDateTime(Today, time));
    window.Tick(window.box->Timer4);
    QCOMPARE(window.form->Label28->text(), clockText);

    EnterTimePoint(window);
    window.Click(ChannelButton(row));
    QCOMPARE(Arm(window, OnBox(row), row, clockText), std::vector<int>{0});
    QCOMPARE(window.form->timeEdit[row]->text(), clockText);
    QCOMPARE(window.platform.dialogs.messages, QStringList{});

    QCOMPARE(TickAt(window, time.addSecs(1)), std::vector<int>{});
    QCOMPARE(RowState(window, row), ArmedOn);
    QCOMPARE(TickAt(window, time.addMSecs(999)), std::vector<int>{0x20});
    QCOMPARE(RowState(window, row), Idle);
}

void TimePointTest::armingWarnsOfATimeThatNeverMatches_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<QString>("example"); // empty: no warning

    const QString none;
    QTest::newRow("C, a clock text") << QByteArray("C") << "18:01:55" << true << none;
    QTest::newRow("C, the prompt") << QByteArray("C") << TimePrompt << false << "18:01:55";
    QTest::newRow("C, no leading zero") << QByteArray("C") << "8:00:00" << true << "18:01:55";
    QTest::newRow("C, empty") << QByteArray("C") << "" << false << "18:01:55";
    QTest::newRow("en_US, 24 hours") << QByteArray("en_US.UTF-8") << "18:01:55" << false
                                     << "6:01:55 PM";
    QTest::newRow("en_US, a clock text") << QByteArray("en_US.UTF-8") << "6:01:55 PM" << true << none;
    QTest::newRow("zh_TW, a clock text")
        << QByteArray("zh_TW.UTF-8") << QStringLiteral("下午6:01:55") << false << none;
    QTest::newRow("zh_TW, 24 hours") << QByteArray("zh_TW.UTF-8") << "18:01:55" << true
                                     << QStringLiteral("下午6:01:55");
}

// Arming a row whose text can never equal the clock's text says so with an example in
// the clock's format; the arming itself writes and sets the boxes as always.
void TimePointTest::armingWarnsOfATimeThatNeverMatches()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    QFETCH(bool, switchOn);
    QFETCH(QString, example);

    const ScopedTimeLocale named(locale.constData());
    const int row = 1; // its edit holds the prompt at load
    WindowFixture window;
    EnterTimePoint(window);
    window.Click(ChannelButton(row));
    if (text != TimePrompt)
        window.Type(TimeEdit(row), text);
    QCOMPARE(window.form->timeEdit[row]->text(), text);

    QCOMPARE(ClickWrites(window, switchOn ? OnBox(row) : OffBox(row)),
             std::vector<int>{switchOn ? 0 : 0x40});
    QCOMPARE(RowState(window, row), switchOn ? ArmedOn : ArmedOff);
    const QStringList warning{QStringLiteral("此时间不会被匹配，请按时钟的格式输入，例如 ") + example};
    QCOMPARE(window.platform.dialogs.messages, example.isEmpty() ? QStringList{} : warning);
    QCOMPARE(window.platform.dialogs.errors, QStringList{});
}

// Under en_US the clock writes "6:01:55 PM": the row's own default text "18:01:55"
// is the one the window shows, yet it never acts; the match stays exact.
void TimePointTest::twentyFourHourTimeNeverActsUnderEnUs()
{
    const ScopedTimeLocale named("en_US.UTF-8");
    WindowFixture window;
    EnterTimePoint(window);
    window.Click(ChannelButton(0));
    QCOMPARE(window.form->timeEdit[0]->text(), QStringLiteral("18:01:55"));
    QCOMPARE(ClickWrites(window, OnBox(0)), std::vector<int>{0});
    QCOMPARE(window.platform.dialogs.messages.size(), 1);

    for (const QTime &time : {QTime(18, 1, 55), QTime(18, 1, 55, 999), QTime(6, 1, 55)})
        QCOMPARE(TickAt(window, time), std::vector<int>{});
    QCOMPARE(RowState(window, 0), ArmedOn);
}

// A sun time typed into the window's own field, with the box's place set: no warning,
// and the row acts at the second the sun time falls on today, not the one before.
void TimePointTest::sunTimeTypedInTheWindow()
{
    const GeoPoint place{31.23, 121.47};
    const int row = 2;
    WindowFixture window;
    window.box->SetQuietly([&](BoxModel &model) { model.location = place; });
    EnterTimePoint(window);
    window.Click(ChannelButton(row));
    QCOMPARE(Arm(window, OnBox(row), row, QStringLiteral("日落+00:30")), std::vector<int>{0});
    QCOMPARE(window.platform.dialogs.messages, QStringList{});
    const QTime at = *SunTimeOn({SunEvent::Sunset, 30 * 60}, Today, place, QTimeZone::systemTimeZone());
    QCOMPARE(TickAt(window, at.addSecs(-1)), std::vector<int>{});
    QCOMPARE(TickAt(window, at), std::vector<int>{0x20});
}

QTEST_MAIN(TimePointTest)
#include "test_time_point.moc"
