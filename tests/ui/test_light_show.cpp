// The light show: the checks "开始" makes on the delay and the pattern choice, the two
// patterns stepped tick by tick, resuming where each left off, and the show's timer
// across stop, start, rejected starts, mode changes and failing writes.

#include "WindowFixture.h"

#include <QRadioButton>

namespace {

const QString InvalidNumber = QStringLiteral("输入的时间数非法");
const QString DelayTooShort = QStringLiteral("输入的延时数必须大于等于200");
const QString NoPattern = QStringLiteral("请选择彩灯控制方式");
const QString WriteFailed = QStringLiteral("Writing port failed.");

// The light-show mode chosen as the operator would, with the port record cleared.
void EnterLightShow(WindowFixture &window)
{
    window.Click("RadioButton4");
    window.port.Clear();
}

void Start(WindowFixture &window, const QString &delay)
{
    window.Type("Edit9", delay);
    window.Click("Button1");
}

// The output bytes written by count ticks of the show's timer.
std::vector<int> Ticks(WindowFixture &window, int count)
{
    window.port.Clear();
    for (int tick = 0; tick < count; ++tick)
        window.Tick(window.box->Timer2);
    return window.port.OutputWrites();
}

} // namespace

class LightShowTest : public QObject {
    Q_OBJECT
private slots:
    void startChecksDelayThenPattern_data();
    void startChecksDelayThenPattern();
    void runningPatternWrapsAroundAfterSixSteps();
    void eachPatternResumesWhereItLeftOff();
    void stopKeepsOutputsAndStartResumes();
    void rejectedStartLeavesRunningShowAlone_data();
    void rejectedStartLeavesRunningShowAlone();
    void sameDelayKeepsPeriodAnotherRestartsIt();
    void otherModeStopsShowAndReturnDoesNotRestart();
    void failingWriteLeavesStepInsideItsTable_data();
    void failingWriteLeavesStepInsideItsTable();
};

void LightShowTest::startChecksDelayThenPattern_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("patternChosen");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("interval"); // 0: the show does not start

    const auto notInteger = [](const char *text) {
        return QStringLiteral("'%1' is not a valid integer value.").arg(QLatin1String(text));
    };
    QTest::newRow("empty") << "" << true << InvalidNumber << "" << 0;
    QTest::newRow("zero") << "0" << true << InvalidNumber << "" << 0;
    QTest::newRow("negative") << "-5" << true << InvalidNumber << "" << 0;
    QTest::newRow("eight hex digits, negative") << "$80000000" << true << InvalidNumber << "" << 0;
    QTest::newRow("199") << "199" << true << DelayTooShort << "" << 0;
    QTest::newRow("200") << "200" << true << "" << "" << 200;
    QTest::newRow("leading blanks") << "   300" << true << "" << "" << 300;
    QTest::newRow("plus sign") << "+300" << true << "" << "" << 300;
    QTest::newRow("0x prefix") << "0x12C" << true << "" << "" << 300;
    QTest::newRow("dollar prefix") << "$12C" << true << "" << "" << 300;
    QTest::newRow("trailing blank") << "300 " << true << "" << notInteger("300 ") << 0;
    QTest::newRow("letters") << "abc" << true << "" << notInteger("abc") << 0;
    QTest::newRow("blanks only") << "   " << true << "" << notInteger("   ") << 0;
    QTest::newRow("above 32 bits") << "4294967596" << true << "" << notInteger("4294967596") << 0;
    QTest::newRow("short delay, no pattern") << "150" << false << DelayTooShort << "" << 0;
    QTest::newRow("good delay, no pattern") << "300" << false << NoPattern << "" << 0;
}

// A refused start changes nothing; an accepted one writes nothing at once and makes the
// first step one full delay later.
void LightShowTest::startChecksDelayThenPattern()
{
    QFETCH(QString, text);
    QFETCH(bool, patternChosen);
    QFETCH(QString, message);
    QFETCH(QString, error);
    QFETCH(int, interval);

    WindowFixture window;
    TTimer *timer = window.box->Timer2;
    EnterLightShow(window);
    if (patternChosen)
        window.Click("RadioButton1");
    PeriodLog periods(timer);
    Start(window, text);

    QCOMPARE(window.platform.dialogs.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(window.platform.dialogs.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QVERIFY(window.port.accesses.empty());
    QCOMPARE(timer->Enabled(), interval != 0);
    QCOMPARE(timer->Interval(), interval != 0 ? interval : 20);
    QCOMPARE(periods.started, interval != 0 ? QList<int>{interval} : QList<int>{});
    QCOMPARE(Ticks(window, 1), interval != 0 ? std::vector<int>{0xE0} : std::vector<int>{});
}

void LightShowTest::runningPatternWrapsAroundAfterSixSteps()
{
    WindowFixture window;
    EnterLightShow(window);
    window.Click("RadioButton1");
    Start(window, "200");
    QCOMPARE(Ticks(window, 7), (std::vector<int>{0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0xE0}));
    // One whole-byte write per step, each with its strobe pulse.
    QCOMPARE(window.port.WritesTo(0x37A).size(), std::size_t(3 * 7));
    QCOMPARE(window.box->RunningStep, 1);
    QCOMPARE(window.box->FlashStep, 0);
}

// Choosing a pattern writes nothing; each tick steps the pattern chosen at that tick.
void LightShowTest::eachPatternResumesWhereItLeftOff()
{
    WindowFixture window;
    EnterLightShow(window);
    window.Click("RadioButton1");
    Start(window, "200");
    QCOMPARE(Ticks(window, 2), (std::vector<int>{0xE0, 0x70}));

    window.port.Clear();
    window.Click("RadioButton2");
    QVERIFY(!window.form->RadioButton1->isChecked());
    QVERIFY(window.port.accesses.empty());
    QCOMPARE(Ticks(window, 3), (std::vector<int>{0x55, 0xAA, 0x55}));

    window.Click("RadioButton1");
    QCOMPARE(Ticks(window, 1), std::vector<int>{0x38});
    QCOMPARE(window.box->FlashStep, 1);
}

void LightShowTest::stopKeepsOutputsAndStartResumes()
{
    WindowFixture window;
    TTimer *timer = window.box->Timer2;
    EnterLightShow(window);
    window.Click("RadioButton1");
    Start(window, "250");
    QCOMPARE(Ticks(window, 3), (std::vector<int>{0xE0, 0x70, 0x38}));

    window.port.Clear();
    window.Click("Button4");
    QVERIFY(!timer->Enabled());
    QVERIFY(window.port.accesses.empty());
    QCOMPARE(Ticks(window, 2), std::vector<int>{});
    QCOMPARE(int(window.port.registers[0x378]), 0x38);
    QCOMPARE(timer->Interval(), 250);

    PeriodLog periods(timer);
    window.Click("Button1");
    QVERIFY(timer->Enabled());
    QCOMPARE(periods.started, QList<int>{250});
    QCOMPARE(Ticks(window, 1), std::vector<int>{0x1C});
}

void LightShowTest::rejectedStartLeavesRunningShowAlone_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error");

    QTest::newRow("too short") << "199" << DelayTooShort << "";
    QTest::newRow("zero") << "0" << InvalidNumber << "";
    QTest::newRow("empty") << "" << InvalidNumber << "";
    QTest::newRow("letters") << "abc" << "" << "'abc' is not a valid integer value.";
}

// The show goes on at its delay, in the period it was in.
void LightShowTest::rejectedStartLeavesRunningShowAlone()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, error);

    WindowFixture window;
    TTimer *timer = window.box->Timer2;
    EnterLightShow(window);
    window.Click("RadioButton1");
    Start(window, "60000");
    QCOMPARE(Ticks(window, 1), std::vector<int>{0xE0});
    PeriodLog periods(timer);

    window.port.Clear();
    Start(window, text);
    QCOMPARE(window.platform.dialogs.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(window.platform.dialogs.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QVERIFY(window.port.accesses.empty());
    QVERIFY(timer->Enabled());
    QCOMPARE(timer->Interval(), 60000);
    QCOMPARE(periods.started, QList<int>{});
    QCOMPARE(Ticks(window, 1), std::vector<int>{0x70});
}

// The same delay again leaves the period running; another delay starts a new period
// of its own length from the click, and the pattern goes on from its step.
void LightShowTest::sameDelayKeepsPeriodAnotherRestartsIt()
{
    WindowFixture window;
    TTimer *timer = window.box->Timer2;
    EnterLightShow(window);
    window.Click("RadioButton2");
    Start(window, "60000");
    QCOMPARE(Ticks(window, 1), std::vector<int>{0x55});
    PeriodLog periods(timer);

    window.Click("Button1");
    QCOMPARE(periods.started, QList<int>{});
    QCOMPARE(timer->Interval(), 60000);

    Start(window, "30000");
    QVERIFY(timer->Enabled());
    QCOMPARE(timer->Interval(), 30000);
    QCOMPARE(periods.started, QList<int>{30000});
    QCOMPARE(Ticks(window, 1), std::vector<int>{0xAA});
    QVERIFY(window.platform.dialogs.messages.isEmpty());
}

// Leaving the mode stops the show and writes 0; coming back neither restarts it nor
// moves either pattern, and the delay stays the last accepted one.
void LightShowTest::otherModeStopsShowAndReturnDoesNotRestart()
{
    WindowFixture window;
    TForm1 &form = *window.form;
    EnterLightShow(window);
    window.Click("RadioButton1");
    Start(window, "300");
    QCOMPARE(Ticks(window, 2), (std::vector<int>{0xE0, 0x70}));
    window.Click("RadioButton2");
    QCOMPARE(Ticks(window, 1), std::vector<int>{0x55});

    window.port.Clear();
    window.Click("RadioButton3");
    QVERIFY(!form.Box().Timer2->Enabled());
    QVERIFY(!form.GroupBox4->isEnabled());
    QCOMPARE(window.port.OutputWrites(), std::vector<int>{0});

    window.port.Clear();
    window.Click("RadioButton4");
    QCOMPARE(window.port.OutputWrites(), std::vector<int>{0});
    QVERIFY(!form.Box().Timer2->Enabled());
    QCOMPARE(form.Box().Timer2->Interval(), 300);
    QCOMPARE(Ticks(window, 1), std::vector<int>{});

    window.Click("Button1");
    QCOMPARE(Ticks(window, 1), std::vector<int>{0xAA});
    window.Click("RadioButton1");
    QCOMPARE(Ticks(window, 1), std::vector<int>{0x38});
}

void LightShowTest::failingWriteLeavesStepInsideItsTable_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("ticksBefore");
    QTest::addColumn<bool>("strobeFails"); // otherwise the data write itself fails
    QTest::addColumn<std::vector<int>>("writtenByFailingTick");
    QTest::addColumn<int>("stepAfter");
    QTest::addColumn<int>("next");

    QTest::newRow("running, inside the table") << "RadioButton1" << 1 << false << std::vector<int>{}
                                               << 2 << 0x38;
    QTest::newRow("running, last entry") << "RadioButton1" << 5 << true << std::vector<int>{0x07}
                                         << 0 << 0xE0;
    QTest::newRow("flashing, last entry") << "RadioButton2" << 1 << false << std::vector<int>{}
                                          << 0 << 0x55;
}

// The failed tick still counts as its step: the error is shown once, the timer runs
// on and the next tick writes the entry after the one that failed.
void LightShowTest::failingWriteLeavesStepInsideItsTable()
{
    QFETCH(QString, pattern);
    QFETCH(int, ticksBefore);
    QFETCH(bool, strobeFails);
    QFETCH(std::vector<int>, writtenByFailingTick);
    QFETCH(int, stepAfter);
    QFETCH(int, next);

    WindowFixture window;
    EnterLightShow(window);
    window.Click(pattern);
    Start(window, "200");
    Ticks(window, ticksBefore);

    if (strobeFails)
        window.port.failingPorts = {0x37A};
    else
        window.port.failWrites = true;
    QCOMPARE(Ticks(window, 1), writtenByFailingTick);
    QCOMPARE(window.platform.dialogs.errors, QStringList{WriteFailed});
    QCOMPARE(pattern == "RadioButton1" ? window.box->RunningStep : window.box->FlashStep, stepAfter);
    QVERIFY(window.box->Timer2->Enabled());

    window.port.failWrites = false;
    window.port.failingPorts.clear();
    QCOMPARE(Ticks(window, 1), std::vector<int>{next});
    QCOMPARE(window.platform.dialogs.errors.size(), 1);
}

QTEST_MAIN(LightShowTest)
#include "test_light_show.moc"
