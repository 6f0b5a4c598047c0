// Periods past midnight: on a page that allows them, a period whose end is before its
// start runs from its start on a chosen weekday to its end on the next day; a page that
// does not keeps the rule that such a period never matches. Each row ticks the armed
// schedule once at a time of the fake clock and reads channel one's output bit.

#include "BoxFixture.h"
#include "platform/Timer.h"

#include <QTest>
#include <memory>

namespace {

constexpr int Saturday = 5, Sunday = 6;

// The clock's reading and whether channel one is on after its tick.
using Steps = QList<std::pair<QString, bool>>;

QDateTime At(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class OvernightTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void acrossMidnight_data();
    void acrossMidnight();

private:
    // Page one: the weekday 'day' alone, period one from 'start' to 'end', period two
    // 08:00:00 to 09:00:00, period three off; every other page has no period on.
    void ArmPageOne(int day, const char *start, const char *end, bool overnight);
    bool ChannelOneAt(const QDateTime &now);

    std::unique_ptr<BoxFixture> f;
};

void OvernightTest::init()
{
    f = std::make_unique<BoxFixture>();
}

void OvernightTest::cleanup()
{
    f.reset();
}

void OvernightTest::ArmPageOne(int day, const char *start, const char *end, bool overnight)
{
    RelayBox &box = f->box;
    box.PickMode(ControlMode::TimePeriod);
    for (int page = 0; page < Channels; ++page) {
        for (int period = 0; period < Periods; ++period)
            box.TickPeriod(page, period, page == 0 && period < 2);
    }
    for (int weekday = 0; weekday < Weekdays; ++weekday)
        box.TickWeekday(0, weekday, weekday == day);
    box.TypePeriodTime(0, 0, false, QLatin1String(start));
    box.TypePeriodTime(0, 0, true, QLatin1String(end));
    box.TypePeriodTime(0, 1, false, QStringLiteral("08:00:00"));
    box.TypePeriodTime(0, 1, true, QStringLiteral("09:00:00"));
    box.TickOvernight(0, overnight);
    box.Button5Click();
    QVERIFY(box.Timer5->Enabled());
}

bool OvernightTest::ChannelOneAt(const QDateTime &now)
{
    f->platform.clock.now = now;
    f->box.Timer5->Fire();
    return f->port.registers[0x378] & 1;
}

void OvernightTest::acrossMidnight_data()
{
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("overnight");
    QTest::addColumn<Steps>("steps");
    // 2027-01-03 is a Sunday, the week's last day: the day after is Monday, the first.
    QTest::newRow("Sunday night into Monday") << Sunday << "22:00:00" << "06:00:00" << true
        << Steps{{"2027-01-03 21:59:59", false}, {"2027-01-03 22:00:00", true}, {"2027-01-03 23:59:59", true},
                 {"2027-01-04 00:00:00", true}, {"2027-01-04 06:00:00", true}, {"2027-01-04 06:00:01", false},
                 {"2027-01-04 22:00:00", false}, {"2027-01-05 01:00:00", false}};
    QTest::newRow("a period within a day keeps its weekday") << Sunday << "22:00:00" << "06:00:00" << true
        << Steps{{"2027-01-03 08:30:00", true}, {"2027-01-04 08:30:00", false}};
    QTest::newRow("without overnight it never matches") << Sunday << "22:00:00" << "06:00:00" << false
        << Steps{{"2027-01-03 23:00:00", false}, {"2027-01-04 01:00:00", false}, {"2027-01-03 08:30:00", true}};
    QTest::newRow("the week's start: Saturday night not chosen") << Sunday << "22:00:00" << "06:00:00" << true
        << Steps{{"2027-01-02 23:00:00", false}, {"2027-01-03 05:00:00", false}};
    // Central Europe, 2027-03-28: the clock goes from 01:59:59 to 03:00:00, past an end
    // at 02:30:00 that never shows.
    QTest::newRow("clocks go forward past the end") << Saturday << "22:00:00" << "02:30:00" << true
        << Steps{{"2027-03-27 22:00:00", true}, {"2027-03-28 01:59:59", true}, {"2027-03-28 03:00:00", false}};
    // 2027-10-31: the hour from 02:00 shows twice, and the period's end with it: a
    // period is a time of day, so it is on again in the repeated half hour.
    QTest::newRow("clocks go back over the end") << Saturday << "22:00:00" << "02:30:00" << true
        << Steps{{"2027-10-31 02:15:00", true}, {"2027-10-31 02:45:00", false}, {"2027-10-31 02:15:00", true},
                 {"2027-10-31 02:30:01", false}};
}

void OvernightTest::acrossMidnight()
{
    QFETCH(int, day);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, overnight);
    QFETCH(Steps, steps);
    ArmPageOne(day, qPrintable(start), qPrintable(end), overnight);
    for (const auto &[now, on] : steps)
        QVERIFY2(ChannelOneAt(At(qPrintable(now))) == on, qPrintable(now));
    QCOMPARE(f->platform.dialogs.errors, QStringList());
}

QTEST_GUILESS_MAIN(OvernightTest)
#include "test_overnight.moc"
