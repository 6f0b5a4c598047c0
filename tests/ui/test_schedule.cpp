#include "WindowFixture.h"

#include <QTabBar>

namespace {

const QString AskForTimes = QStringLiteral("请输入开始和结束时间");

constexpr uint16_t Data = 0x378;
constexpr uint16_t Control = 0x37A;

// 2026-12-14 is a Monday; day 0 … 6 is Monday … Sunday.
QDateTime OnWeekday(int day, const QTime &time)
{
    return QDateTime(QDate(2026, 12, 14 + day), time);
}

constexpr int Monday = 0;
constexpr int Wednesday = 2;
constexpr int Thursday = 3;
constexpr int Saturday = 5;
constexpr int Sunday = 6;

QList<int> Values(const std::vector<int> &values)
{
    return QList<int>(values.begin(), values.end());
}

// An output byte with its strobe pulse.
std::vector<PortAccessRecord> Written(int value)
{
    return {{'W', Data, uint32_t(value)}, {'W', Control, 0}, {'W', Control, 1}, {'W', Control, 0}};
}

// One channel change as the port sees it: the byte read back, then the new byte.
std::vector<PortAccessRecord> ChannelChange(int readBack, int written)
{
    std::vector<PortAccessRecord> accesses{{'R', Data, uint32_t(readBack)}};
    const auto write = Written(written);
    accesses.insert(accesses.end(), write.begin(), write.end());
    return accesses;
}

// The accesses of a tick that changes the channels one after another from 'first'.
std::vector<PortAccessRecord> ChangesFrom(int first, const QList<int> &written)
{
    std::vector<PortAccessRecord> accesses;
    int readBack = first;
    for (int value : written) {
        const auto change = ChannelChange(readBack, value);
        accesses.insert(accesses.end(), change.begin(), change.end());
        readBack = value;
    }
    return accesses;
}

// The bytes of a tick that clears the eight channels one by one, from all on.
const QList<int> AllClearedFromAllOn = {254, 252, 248, 240, 224, 192, 128, 0};

struct Period {
    int page;
    int period;
    bool enabled;
    QString start;
    QString end;
};

// Every control's own enabled flag, and every text, on all eight pages.
QMap<QString, QVariant> PageControls(const TForm1 &form)
{
    QMap<QString, QVariant> state;
    for (QWidget *control : form.PageControl1->findChildren<QWidget *>()) {
        if (control->objectName().isEmpty())
            continue;
        state[control->objectName()] = OwnEnabled(control);
        if (auto *edit = qobject_cast<QLineEdit *>(control))
            state[control->objectName() + " text"] = edit->text();
    }
    return state;
}

// The main window in the time-period control mode, set up through its controls.
class ScheduleWindow : public WindowFixture {
public:
    ScheduleWindow() { Click("RadioButton14"); }

    void ShowPage(int page)
    {
        QTabBar *tabs = form->PageControl1->tabBar();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
        QCOMPARE(form->PageControl1->currentIndex(), page);
    }

    // The box of a weekday (0 … 6, Monday … Sunday) on a page, found by its caption
    // as the operator finds it.
    QCheckBox *WeekdayBox(int page, int day) const
    {
        static const char *const Captions[Weekdays] = {"一", "二", "三", "四", "五", "六", "日"};
        QList<QCheckBox *> found;
        for (QCheckBox *box : form->tabSheet[page]->findChildren<QCheckBox *>()) {
            if (box->text() == QString::fromUtf8(Captions[day]))
                found << box;
        }
        if (found.size() != 1)
            qFatal("page %d has %d boxes captioned %s", page + 1, int(found.size()), Captions[day]);
        return found.front();
    }

    void SelectWeekdays(int page, const QList<int> &days)
    {
        ShowPage(page);
        for (int day = 0; day < Weekdays; ++day) {
            if (WeekdayBox(page, day)->isChecked() != days.contains(day))
                Click(WeekdayBox(page, day));
        }
    }

    // Checking the enable box afresh makes its edits usable even where the window
    // starts with them disabled.
    void EnablePeriod(int page, int period, const QString &start, const QString &end)
    {
        ShowPage(page);
        QCheckBox *box = form->enableBox[page][period];
        if (box->isChecked())
            Click(box);
        Click(box);
        Type(form->startEdit[page][period]->objectName(), start);
        Type(form->endEdit[page][period]->objectName(), end);
    }

    void DisablePeriod(int page, int period)
    {
        ShowPage(page);
        if (form->enableBox[page][period]->isChecked())
            Click(form->enableBox[page][period]);
    }

    void Enter(const Period &entry)
    {
        EnablePeriod(entry.page, entry.period, entry.start, entry.end);
        if (!entry.enabled)
            DisablePeriod(entry.page, entry.period);
    }

    void DisableAllPeriods()
    {
        for (int page = 0; page < Channels; ++page) {
            for (int period = 0; period < Periods; ++period)
                DisablePeriod(page, period);
        }
    }

    // The only schedule on the window: page 1, period 1, every day.
    void OnlyFirstChannel(const QString &start, const QString &end)
    {
        DisableAllPeriods();
        SelectWeekdays(0, {0, 1, 2, 3, 4, 5, 6});
        EnablePeriod(0, 0, start, end);
    }

    void Arm() { Click(form->Button5); }

    // The bytes written to the outputs by one tick at 'now'.
    QList<int> TickAt(const QDateTime &now)
    {
        SetClock(now);
        port.Clear();
        Tick(box->Timer5);
        return Values(port.OutputWrites());
    }

    bool Armed() const
    {
        return box->Timer5->Enabled() && !form->Button5->isEnabled() && form->Button6->isEnabled()
            && !form->PageControl1->isEnabled();
    }

    bool Refused() const
    {
        return !box->Timer5->Enabled() && !form->Button5->isEnabled() && form->Button6->isEnabled()
            && !form->PageControl1->isEnabled();
    }

    bool Editing() const
    {
        return !box->Timer5->Enabled() && form->Button5->isEnabled() && !form->Button6->isEnabled()
            && form->PageControl1->isEnabled();
    }
};

// An error box that runs the event loop, during which the same timer comes due again.
class ReenteringDialogs : public RecordedDialogs {
public:
    TTimer *timer = nullptr;
    int refires = 0;
    void ShowError(const QString &message) override
    {
        RecordedDialogs::ShowError(message);
        if (refires < 3) { // bounded, so that a missing guard fails instead of recursing
            ++refires;
            timer->Fire();
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(Period)

class ScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void arming_data();
    void arming();
    void stoppingReturnsToEditing_data();
    void stoppingReturnsToEditing();
    void enableBoxGovernsOnlyItsOwnEdits_data();
    void enableBoxGovernsOnlyItsOwnEdits();
    void sundayOnlyPeriod_data();
    void sundayOnlyPeriod();
    void eachPageFollowsItsOwnWeekdays_data();
    void eachPageFollowsItsOwnWeekdays();
    void everyChannelClearedWhenNothingMatches_data();
    void everyChannelClearedWhenNothingMatches();
    void overlappingPeriodsWriteTwice();
    void periodOverMidnightNeverMatches_data();
    void periodOverMidnightNeverMatches();
    void clockReadForEachComparison();
    void pageNotSelectingTodayIsNotParsed();
    void uncheckedPeriodIsNotParsed();
    void badEndTextFailsFromItsStart();
    void badStartTextStopsTheTickAtItsChannel();
    void errorBoxesDoNotPileUp();
    void allOnLastsUntilTheNextTick();
};

void ScheduleTest::arming_data()
{
    QTest::addColumn<QList<Period>>("entries");
    QTest::addColumn<QStringList>("messages");
    const QString letterO = QStringLiteral("'17:0O:00' is not a valid time");

    QTest::newRow("as loaded") << QList<Period>{} << QStringList{};
    QTest::newRow("empty start") << QList<Period>{{1, 0, true, "", "08:00:00"}} << QStringList{AskForTimes};
    QTest::newRow("empty end") << QList<Period>{{7, 2, true, "08:00:00", ""}} << QStringList{AskForTimes};
    QTest::newRow("both texts empty") << QList<Period>{{0, 1, true, "", ""}} << QStringList{AskForTimes};
    QTest::newRow("channels 2 and 5")
        << QList<Period>{{4, 2, true, "", ""}, {1, 1, true, "08:00:00", ""}} << QStringList(2, AskForTimes);
    QTest::newRow("two periods of one channel")
        << QList<Period>{{2, 0, true, "", ""}, {2, 2, true, "", "09:00:00"}} << QStringList(2, AskForTimes);
    QTest::newRow("empty texts of an unchecked period") << QList<Period>{{3, 1, false, "", ""}} << QStringList{};
    QTest::newRow("blank start") << QList<Period>{{0, 0, true, "   ", "17:00:10"}} << QStringList{};
    QTest::newRow("over midnight") << QList<Period>{{5, 0, true, "22:00:00", "06:00:00"}} << QStringList{};
    QTest::newRow("start with a letter O")
        << QList<Period>{{0, 0, true, "17:0O:00", "17:00:10"}} << QStringList{letterO};
    QTest::newRow("end with a letter O")
        << QList<Period>{{3, 1, true, "17:00:00", "17:0O:00"}} << QStringList{letterO};
    QTest::newRow("neither a time: the start is named")
        << QList<Period>{{6, 2, true, "xyz", "abc"}} << QStringList{"'xyz' is not a valid time"};
    QTest::newRow("empty end beside a start that is no time")
        << QList<Period>{{6, 2, true, "xyz", ""}} << QStringList{AskForTimes};
    QTest::newRow("no time on an unchecked period") << QList<Period>{{3, 1, false, "xyz", "abc"}} << QStringList{};
    QTest::newRow("in channel order, with empty texts")
        << QList<Period>{{4, 0, true, "", ""}, {1, 2, true, "08:00:00", "25:00:00"}, {4, 1, true, "abc", "09:00:00"}}
        << QStringList{"'25:00:00' is not a valid time", AskForTimes, "'abc' is not a valid time"};
}

// Empty texts of checked periods, and texts that do not convert as a time of day,
// refuse, one message per failing period in channel and period order; the weekday
// boxes do not matter, nor does a text of blanks.
void ScheduleTest::arming()
{
    QFETCH(QList<Period>, entries);
    QFETCH(QStringList, messages);
    ScheduleWindow window;
    for (const Period &entry : entries)
        window.Enter(entry);
    window.SelectWeekdays(3, {});
    window.port.Clear();

    window.Arm();

    QCOMPARE(window.platform.dialogs.messages, messages);
    QVERIFY(messages.isEmpty() ? window.Armed() : window.Refused());
    QCOMPARE(window.box->Timer5->Interval(), 1000);
    QCOMPARE(window.port.OutputWrites(), std::vector<int>{});
    QVERIFY(window.platform.dialogs.errors.isEmpty());

    // Nothing is typed or clicked while armed or refused.
    window.Click(window.form->Button5);
    QCOMPARE(window.platform.dialogs.messages.size(), messages.size());
    QVERIFY(!window.form->startEdit[1][0]->isEnabled());
}

void ScheduleTest::stoppingReturnsToEditing_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("armed") << false;
    QTest::newRow("refused") << true;
}

// Stopping switches every output off, whatever the schedule switched on.
void ScheduleTest::stoppingReturnsToEditing()
{
    QFETCH(bool, refused);
    ScheduleWindow window;
    if (refused)
        window.EnablePeriod(1, 0, "", "");
    window.Arm();
    QVERIFY(refused ? window.Refused() : window.Armed());
    window.port.Clear();

    window.Click(window.form->Button6);

    QVERIFY(window.Editing());
    QCOMPARE(window.port.accesses, Written(0));
    QVERIFY(window.form->startEdit[1][0]->isEnabled());
    window.Type("Edit16", "08:00:00");
    QCOMPARE(window.form->startEdit[1][0]->text(), QStringLiteral("08:00:00"));
}

void ScheduleTest::enableBoxGovernsOnlyItsOwnEdits_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    QTest::newRow("page 5, period 2") << 4 << "CheckBox73" << "Edit36" << "Edit37";
    QTest::newRow("page 1, period 1") << 0 << "CheckBox24" << "Edit10" << "Edit11";
    QTest::newRow("page 1, period 3") << 0 << "CheckBox34" << "Edit14" << "Edit15";
    QTest::newRow("page 2, period 1") << 1 << "CheckBox42" << "Edit16" << "Edit17";
    QTest::newRow("page 8, period 3") << 7 << "CheckBox104" << "Edit56" << "Edit57";
}

void ScheduleTest::enableBoxGovernsOnlyItsOwnEdits()
{
    QFETCH(int, page);
    QFETCH(QString, box);
    QFETCH(QString, start);
    QFETCH(QString, end);
    ScheduleWindow window;
    window.ShowPage(page);
    auto expected = PageControls(*window.form);
    QVERIFY(expected.contains(start) && expected.contains(end));
    window.port.Clear();

    window.Click(box);
    expected[start] = expected[end] = false;
    QCOMPARE(PageControls(*window.form), expected);

    window.Click(box);
    expected[start] = expected[end] = true;
    QCOMPARE(PageControls(*window.form), expected);

    QCOMPARE(window.port.OutputWrites(), std::vector<int>{});
    QVERIFY(window.Editing());
}

void ScheduleTest::sundayOnlyPeriod_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    QTest::newRow("Sunday inside") << OnWeekday(Sunday, QTime(17, 0, 5)) << 0 << 1;
    QTest::newRow("Sunday at the start") << OnWeekday(Sunday, QTime(17, 0, 0)) << 0 << 1;
    QTest::newRow("Sunday at the end") << OnWeekday(Sunday, QTime(17, 0, 10)) << 0 << 1;
    QTest::newRow("Sunday just before") << OnWeekday(Sunday, QTime(16, 59, 59, 999)) << 1 << 0;
    QTest::newRow("Sunday just after") << OnWeekday(Sunday, QTime(17, 0, 10, 1)) << 1 << 0;
    QTest::newRow("Sunday after") << OnWeekday(Sunday, QTime(17, 0, 11)) << 1 << 0;
    QTest::newRow("Monday inside") << OnWeekday(Monday, QTime(17, 0, 5)) << 1 << 0;
}

// Page 1 selects only Sunday and has only period 1; the other pages keep their
// Wednesday periods, so on these days every other channel is cleared.
void ScheduleTest::sundayOnlyPeriod()
{
    QFETCH(QDateTime, now);
    QFETCH(int, before);
    QFETCH(int, after);
    ScheduleWindow window;
    window.ShowPage(0);
    window.Click("CheckBox19");
    window.Click("CheckBox23");
    window.Click("CheckBox33");
    window.Click("CheckBox34");
    window.Click("CheckBox24"); // its edits start disabled: off and on again
    window.Click("CheckBox24");
    window.Type("Edit10", "17:00:00");
    window.Type("Edit11", "17:00:10");
    window.Arm();
    QVERIFY(window.Armed());
    window.port.registers[Data] = before;

    QCOMPARE(window.TickAt(now), QList<int>(8, after));
    const auto first = ChannelChange(before, after);
    QCOMPARE(std::vector(window.port.accesses.begin(), window.port.accesses.begin() + 5), first);
}

void ScheduleTest::eachPageFollowsItsOwnWeekdays_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<QList<int>>("writes");

    QTest::newRow("Monday") << Monday << QList<int>{1, 1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("Tuesday") << 1 << QList<int>{0, 2, 2, 2, 2, 2, 2, 2};
    QTest::newRow("Wednesday") << Wednesday << QList<int>{0, 0, 4, 4, 4, 4, 4, 4};
    QTest::newRow("Thursday") << Thursday << QList<int>{0, 0, 0, 8, 8, 8, 8, 8};
    QTest::newRow("Friday") << 4 << QList<int>{0, 0, 0, 0, 16, 16, 16, 16};
    QTest::newRow("Saturday") << Saturday << QList<int>{0, 0, 0, 0, 0, 32, 32, 160};
    QTest::newRow("Sunday") << Sunday << QList<int>{0, 0, 0, 0, 0, 0, 64, 192};
}

// Page n selects weekday n (Monday first), page 8 the weekend; each page has one
// period that spans the whole day.
void ScheduleTest::eachPageFollowsItsOwnWeekdays()
{
    QFETCH(int, day);
    QFETCH(QList<int>, writes);
    ScheduleWindow window;
    window.DisableAllPeriods();
    for (int page = 0; page < Channels; ++page) {
        window.SelectWeekdays(page, page < Weekdays ? QList<int>{page} : QList<int>{Saturday, Sunday});
        window.EnablePeriod(page, 1, "00:00:00", "23:59:59");
    }
    window.Arm();
    QVERIFY(window.Armed());

    QCOMPARE(window.TickAt(OnWeekday(day, QTime(12, 0))), writes);
    QCOMPARE(window.TickAt(OnWeekday(day, QTime(23, 59, 59))), QList<int>(8, writes.last()));
    QCOMPARE(window.TickAt(OnWeekday(day, QTime(0, 0))), QList<int>(8, writes.last()));
}

void ScheduleTest::everyChannelClearedWhenNothingMatches_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QDateTime>("now");

    QTest::newRow("before the periods as loaded") << "as loaded" << OnWeekday(Wednesday, QTime(12, 0));
    QTest::newRow("every period disabled") << "no period" << OnWeekday(Wednesday, QTime(17, 0, 5));
    QTest::newRow("no weekday selected") << "no weekday" << OnWeekday(Wednesday, QTime(17, 0, 5));
    QTest::newRow("another weekday") << "as loaded" << OnWeekday(Thursday, QTime(17, 0, 5));
}

// Each channel clears its own bit of the byte read back just before, at every tick.
void ScheduleTest::everyChannelClearedWhenNothingMatches()
{
    QFETCH(QString, setup);
    QFETCH(QDateTime, now);
    ScheduleWindow window;
    if (setup == "no period")
        window.DisableAllPeriods();
    for (int page = 0; setup == "no weekday" && page < Channels; ++page)
        window.SelectWeekdays(page, {});
    window.Arm();
    QVERIFY(window.Armed());

    for (int tick = 0; tick < 2; ++tick) {
        window.port.registers[Data] = 255;
        QCOMPARE(window.TickAt(now.addSecs(tick)), AllClearedFromAllOn);
        QCOMPARE(window.port.accesses, ChangesFrom(255, AllClearedFromAllOn));
    }
    QVERIFY(window.platform.dialogs.errors.isEmpty());
    QVERIFY(window.box->Timer5->Enabled());
}

void ScheduleTest::overlappingPeriodsWriteTwice()
{
    ScheduleWindow window;
    window.OnlyFirstChannel("17:00:00", "17:00:10");
    window.EnablePeriod(0, 2, "17:00:05", "17:00:20");
    window.Arm();

    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 6))), QList<int>(9, 1));
    QCOMPARE(window.port.ReadsOf(Data), 9);
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 15))), QList<int>(8, 1));
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 21))), QList<int>(8, 0));
}

void ScheduleTest::periodOverMidnightNeverMatches_data()
{
    QTest::addColumn<QTime>("time");
    QTest::newRow("23:00") << QTime(23, 0);
    QTest::newRow("03:00") << QTime(3, 0);
    QTest::newRow("12:00") << QTime(12, 0);
    QTest::newRow("22:00") << QTime(22, 0);
    QTest::newRow("06:00") << QTime(6, 0);
}

void ScheduleTest::periodOverMidnightNeverMatches()
{
    QFETCH(QTime, time);
    ScheduleWindow window;
    window.OnlyFirstChannel("22:00:00", "06:00:00");
    window.Arm();
    QVERIFY(window.Armed());
    window.port.registers[Data] = 1;

    QCOMPARE(window.TickAt(OnWeekday(Thursday, time)), QList<int>(8, 0));
    QVERIFY(window.platform.dialogs.errors.isEmpty());
}

// A tick that starts 1 ms before the end of a period reaches its start comparison
// at the end instant and its end comparison after it.
void ScheduleTest::clockReadForEachComparison()
{
    ScheduleWindow window;
    window.OnlyFirstChannel("17:00:00", "17:00:10");
    window.Arm();
    window.port.registers[Data] = 1;
    SteppingClock clock(OnWeekday(Wednesday, QTime(17, 0, 9, 999)));
    Replaced<Clock> replaced(Platform().clock, &clock);

    window.port.Clear();
    window.Tick(window.box->Timer5);

    QCOMPARE(Values(window.port.OutputWrites()), QList<int>(8, 0));
}

// Texts of blanks (the only texts that pass arming without being times) do no harm
// on a page that does not select today; they are reached once it does.
void ScheduleTest::pageNotSelectingTodayIsNotParsed()
{
    ScheduleWindow window;
    window.DisableAllPeriods();
    window.SelectWeekdays(3, {Monday});
    window.EnablePeriod(3, 0, " ", "  ");
    window.EnablePeriod(3, 1, "   ", "    ");
    window.EnablePeriod(3, 2, "abc", "");
    window.DisablePeriod(3, 2);
    window.Arm();
    QVERIFY(window.Armed());

    window.port.registers[Data] = 255;
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 5))), AllClearedFromAllOn);
    QCOMPARE(window.platform.dialogs.errors, QStringList{});

    window.Click(window.form->Button6);
    window.SelectWeekdays(3, {Monday, Wednesday});
    window.Arm();
    window.port.registers[Data] = 255;
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 5))), QList<int>({254, 252, 248}));
    QCOMPARE(window.platform.dialogs.errors, QStringList{"' ' is not a valid time."});
}

// An unchecked period is passed over without a look at its texts, even on a page
// that selects today, and the period after it still counts.
void ScheduleTest::uncheckedPeriodIsNotParsed()
{
    ScheduleWindow window;
    window.DisableAllPeriods();
    window.SelectWeekdays(3, {Wednesday});
    window.Enter({3, 0, false, "abc", "def"});
    window.Enter({3, 1, true, "00:00:00", "23:59:59"});
    window.Arm();
    QVERIFY(window.Armed());

    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 5))), (QList<int>{0, 0, 0, 8, 8, 8, 8, 8}));
    QCOMPARE(window.platform.dialogs.errors, QStringList{});
}

// The end text (blanks, which pass arming) is reached only from the period's start
// on; from then on every tick fails at it, and the timer keeps running.
void ScheduleTest::badEndTextFailsFromItsStart()
{
    ScheduleWindow window;
    window.OnlyFirstChannel("17:00:00", "  ");
    window.Arm();
    QVERIFY(window.Armed());
    window.port.registers[Data] = 1;

    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(16, 59, 59, 999))), QList<int>(8, 0));
    QVERIFY(window.platform.dialogs.errors.isEmpty());

    window.port.registers[Data] = 255;
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0))), QList<int>{});
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(23, 0))), QList<int>{});
    QCOMPARE(window.platform.dialogs.errors, QStringList(2, "'  ' is not a valid time."));
    QCOMPARE(window.port.registers[Data], 255);
    QVERIFY(window.Armed());
}

// Channels 1 and 2 are evaluated before page 3's start text stops the tick; the
// channels after it keep their outputs.
void ScheduleTest::badStartTextStopsTheTickAtItsChannel()
{
    ScheduleWindow window;
    window.OnlyFirstChannel("17:00:00", "17:00:10");
    window.SelectWeekdays(1, {Wednesday});
    window.EnablePeriod(1, 2, "18:00:00", "19:00:00");
    window.SelectWeekdays(2, {Wednesday});
    window.EnablePeriod(2, 0, " ", "17:00:10");
    window.Arm();
    QVERIFY(window.Armed());
    window.port.registers[Data] = 0xF2;

    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 5))), QList<int>({0xF3, 0xF1}));
    QCOMPARE(window.port.ReadsOf(Data), 2);
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(18, 30))), QList<int>({0xF0, 0xF2}));
    QCOMPARE(window.port.registers[Data], 0xF2);
    QCOMPARE(window.platform.dialogs.errors, QStringList(2, "' ' is not a valid time."));
}

// Ticks that fail while a tick's error box is still open run all the same and add no
// box; once it is closed, the next failing tick shows its error again. (A text of
// blanks passes arming.)
void ScheduleTest::errorBoxesDoNotPileUp()
{
    ScheduleWindow window;
    window.OnlyFirstChannel("   ", "17:00:10");
    window.Arm();
    QVERIFY(window.Armed());
    window.platform.dialogs.keepErrorBoxOpen = true;
    const QStringList error{"'   ' is not a valid time."};

    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 5))), QList<int>{});
    QCOMPARE(window.platform.dialogs.errors, error);
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 6))), QList<int>{});
    QCOMPARE(window.port.ReadsOf(Data), 0);
    QCOMPARE(window.platform.dialogs.errors, error);

    window.platform.dialogs.CloseErrorBox();
    window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 7)));
    QCOMPARE(window.platform.dialogs.errors, QStringList(2, error.first()));
}

// All on is usable while armed; the next tick keeps only the channel inside its period.
void ScheduleTest::allOnLastsUntilTheNextTick()
{
    ScheduleWindow window;
    window.OnlyFirstChannel("17:00:00", "17:00:10");
    window.Arm();
    QVERIFY(window.Armed());
    window.SetClock(OnWeekday(Wednesday, QTime(17, 0, 5)));

    window.Click("Button2");
    QCOMPARE(window.port.registers[Data], 255);
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 5))),
             QList<int>({255, 253, 249, 241, 225, 193, 129, 1}));

    window.Click("Button2");
    QCOMPARE(window.TickAt(OnWeekday(Wednesday, QTime(17, 0, 11))), AllClearedFromAllOn);
    QVERIFY(window.Armed());
}

QTEST_MAIN(ScheduleTest)
#include "test_schedule.moc"
