// Sun times in the box's rules, on the fake clock in Berlin's time zone: a time point
// switches at the second its sun time falls on, a period runs from or to one, a day
// without the sun time switches nothing, and without a place a sun time is refused
// where it is typed or armed. The sun's own times are the calculator's (tested against
// published tables); these tests take them from it.

#include "BoxFixture.h"
#include "platform/Timer.h"

#include <QTest>
#include <memory>

namespace {

const QTimeZone Berlin("Europe/Berlin");
const GeoPoint BerlinPlace{52.52, 13.405};
const GeoPoint Tromso{69.65, 18.96};
const QDate Wednesday(2026, 12, 16);

QDateTime On(QDate date, QTime time)
{
    return QDateTime(date, time, Berlin);
}

QTime Sun(const char *text, QDate date, GeoPoint place)
{
    return *SunTimeOn(*ParseSunTime(QString::fromUtf8(text)), date, place, Berlin);
}

} // namespace

class SunRulesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void timePointAtItsSecond_data();
    void timePointAtItsSecond();
    void periodFromSunset_data();
    void periodFromSunset();
    void dayWithoutTheSunTime();
    void refusedWithoutPlace_data();
    void refusedWithoutPlace();
    void stateShowsToday();

private:
    void Place(std::optional<GeoPoint> place);
    // Page one: Wednesday alone, period one from start to end, the others off; armed.
    void ArmPageOne(const QString &start, const QString &end, bool overnight = false);
    // The output byte after one tick of the timer at the clock's time.
    int TickAt(TTimer *timer, const QDateTime &now);

    std::unique_ptr<BoxFixture> f;
};

void SunRulesTest::init()
{
    f = std::make_unique<BoxFixture>();
    f->platform.clock.now = On(Wednesday, QTime(12, 0));
    Place(BerlinPlace);
}

void SunRulesTest::cleanup()
{
    f.reset();
}

void SunRulesTest::Place(std::optional<GeoPoint> place)
{
    f->box.SetQuietly([&](BoxModel &model) { model.location = place; });
}

void SunRulesTest::ArmPageOne(const QString &start, const QString &end, bool overnight)
{
    RelayBox &box = f->box;
    box.PickMode(ControlMode::TimePeriod);
    for (int page = 0; page < Channels; ++page) {
        for (int period = 0; period < Periods; ++period)
            box.TickPeriod(page, period, page == 0 && period == 0);
    }
    box.TypePeriodTime(0, 0, false, start);
    box.TypePeriodTime(0, 0, true, end);
    box.TickOvernight(0, overnight);
    box.Button5Click();
}

int SunRulesTest::TickAt(TTimer *timer, const QDateTime &now)
{
    f->platform.clock.now = now;
    timer->Fire();
    return f->port.registers[0x378];
}

void SunRulesTest::timePointAtItsSecond_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTime>("at");
    QTest::newRow("sunset") << "sunset" << Sun("sunset", Wednesday, BerlinPlace);
    QTest::newRow("日落+00:30") << "日落+00:30" << Sun("sunset", Wednesday, BerlinPlace).addSecs(30 * 60);
    QTest::newRow("Sunrise - 1:15") << "Sunrise - 1:15" << Sun("sunrise", Wednesday, BerlinPlace).addSecs(-75 * 60);
    QTest::newRow("dusk") << "dusk" << Sun("dusk", Wednesday, BerlinPlace);
}

// Row one armed to switch on: nothing the second before, channel one (D7) at it.
void SunRulesTest::timePointAtItsSecond()
{
    QFETCH(QString, text);
    QFETCH(QTime, at);
    RelayBox &box = f->box;
    box.PickMode(ControlMode::TimePoint);
    box.PickTimePointRow(0);
    QVERIFY(box.SetTimePointText(1, text).Ok());
    QVERIFY(box.SetTimePointOn(1, true).Ok());
    QCOMPARE(f->platform.dialogs.messages, QStringList()); // no warning: it will be reached
    f->port.Clear();
    QCOMPARE(TickAt(box.Timer3, On(Wednesday, at.addSecs(-1))), 0);
    QCOMPARE(f->port.OutputWrites(), std::vector<int>{});
    QCOMPARE(TickAt(box.Timer3, On(Wednesday, at)), 0x80);
}

void SunRulesTest::periodFromSunset_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("overnight");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("on");
    const QTime sunset = Sun("sunset", Wednesday, BerlinPlace);
    const QDate thursday = Wednesday.addDays(1);
    const QTime sunrise = Sun("sunrise", thursday, BerlinPlace);
    QTest::newRow("a second before sunset") << "sunset" << "23:00:00" << false << On(Wednesday, sunset.addSecs(-1)) << false;
    QTest::newRow("at sunset") << "sunset" << "23:00:00" << false << On(Wednesday, sunset) << true;
    QTest::newRow("up to its end") << "sunset" << "23:00:00" << false << On(Wednesday, QTime(23, 0)) << true;
    QTest::newRow("sunset to sunrise, overnight, at 3")
        << "日落" << "日出" << true << On(thursday, QTime(3, 0)) << true;
    QTest::newRow("sunset to sunrise, overnight, at Thursday's sunrise")
        << "日落" << "日出" << true << On(thursday, sunrise) << true;
    QTest::newRow("sunset to sunrise, overnight, after it")
        << "日落" << "日出" << true << On(thursday, sunrise.addSecs(1)) << false;
    QTest::newRow("sunset to sunrise without overnight never runs")
        << "sunset" << "sunrise" << false << On(Wednesday, QTime(22, 0)) << false;
}

void SunRulesTest::periodFromSunset()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, overnight);
    QFETCH(QDateTime, now);
    QFETCH(bool, on);
    ArmPageOne(start, end, overnight);
    QVERIFY(f->box.Timer5->Enabled());
    QCOMPARE(TickAt(f->box.Timer5, now) & 1, int(on));
    QCOMPARE(f->platform.dialogs.errors, QStringList());
}

// Tromsø in the polar night: the sun does not rise, so a time point at sunrise is never
// reached and a period from sunrise stays off all day, with no error; dusk still comes.
void SunRulesTest::dayWithoutTheSunTime()
{
    Place(Tromso);
    RelayBox &box = f->box;
    box.PickMode(ControlMode::TimePoint);
    box.PickTimePointRow(0);
    QVERIFY(box.SetTimePointText(1, QStringLiteral("sunrise")).Ok());
    QVERIFY(box.SetTimePointOn(1, true).Ok());
    QCOMPARE(box.State().timePoints[0].time.sun, ControlState::SunToday{});
    f->port.Clear();
    for (QTime t(0, 0); t < QTime(23, 59); t = t.addSecs(60))
        TickAt(box.Timer3, On(Wednesday, t));
    QCOMPARE(f->port.OutputWrites(), std::vector<int>{});

    ArmPageOne(QStringLiteral("sunrise"), QStringLiteral("dusk"));
    QVERIFY(box.Timer5->Enabled());
    QCOMPARE(TickAt(box.Timer5, On(Wednesday, QTime(12, 0))) & 1, 0);
    QCOMPARE(f->platform.dialogs.errors, QStringList());
    QVERIFY(box.State().schedule[0].periods[0].end.sun->at);
}

void SunRulesTest::refusedWithoutPlace_data()
{
    QTest::addColumn<std::function<Outcome(RelayBox &)>>("command");
    QTest::addColumn<QString>("reason");
    using Command = std::function<Outcome(RelayBox &)>;
    QTest::newRow("a time point's text")
        << Command([](RelayBox &b) {
               b.PickMode(ControlMode::TimePoint);
               b.PickTimePointRow(2);
               return b.SetTimePointText(3, QStringLiteral("sunset+00:30"));
           })
        << "the time of row 3: a sun time needs the box's place: start Tolvane with --location LAT,LON";
    QTest::newRow("a period's end")
        << Command([](RelayBox &b) {
               b.PickMode(ControlMode::TimePeriod);
               return b.SetPeriodEnd(2, 1, QStringLiteral("日出"));
           })
        << "the end of period 1 of page 2: a sun time needs the box's place: start Tolvane with --location LAT,LON";
}

// The faces' commands are refused; the window's fields take the text, and its arming
// says why it cannot be reached (the time point) or refuses to arm (the schedule).
void SunRulesTest::refusedWithoutPlace()
{
    QFETCH(std::function<Outcome(RelayBox &)>, command);
    QFETCH(QString, reason);
    Place(std::nullopt);
    const Outcome outcome = command(f->box);
    QCOMPARE(int(outcome.kind), int(Outcome::BadValue));
    QCOMPARE(outcome.reason, reason);

    const QString said = QStringLiteral("日出日落时间需要设备所在地点：请以 --location 纬度,经度 启动");
    RelayBox &box = f->box;
    box.PickMode(ControlMode::TimePoint);
    box.PickTimePointRow(0);
    box.TypeTime(0, QStringLiteral("sunset"));
    box.TickOffBox(0, true);
    QCOMPARE(f->platform.dialogs.messages, QStringList{said});
    ArmPageOne(QStringLiteral("dawn"), QStringLiteral("23:00:00"));
    QCOMPARE(f->platform.dialogs.messages, (QStringList{said, said}));
    QVERIFY(!box.Timer5->Enabled());
}

// Each text that is a sun time carries its clock time today; other texts, and sun
// times where the box has no place, carry none.
void SunRulesTest::stateShowsToday()
{
    RelayBox &box = f->box;
    box.TypeTime(0, QStringLiteral("sunset"));
    box.TypeTime(1, QStringLiteral("17:00:00"));
    box.TypePeriodTime(0, 0, true, QStringLiteral("dawn-0:10"));
    ControlState state = box.State();
    QCOMPARE(state.timePoints[0].time.sun, ControlState::SunToday{Sun("sunset", Wednesday, BerlinPlace)});
    QCOMPARE(state.timePoints[1].time.sun, std::nullopt);
    QCOMPARE(state.schedule[0].periods[0].end.sun,
             ControlState::SunToday{Sun("dawn", Wednesday, BerlinPlace).addSecs(-600)});
    f->platform.clock.now = On(Wednesday.addDays(180), QTime(12, 0));
    QCOMPARE(box.State().timePoints[0].time.sun, ControlState::SunToday{Sun("sunset", Wednesday.addDays(180), BerlinPlace)});
    Place(std::nullopt);
    QCOMPARE(box.State().timePoints[0].time.sun, std::nullopt);
}

QTEST_GUILESS_MAIN(SunRulesTest)
#include "test_sun_rules.moc"
