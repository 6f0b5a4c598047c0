// Sun times: the typed texts and places, the events' times against published tables,
// the polar seasons, the offset rule, and the calendar that computes each day once.

#include "engine/SunTimes.h"

#include <QTest>
#include <cstdlib>
#include <cstring>

Q_DECLARE_METATYPE(GeoPoint)
Q_DECLARE_METATYPE(SunEvent)

namespace {

// The places: where the table says when it does (the US Naval Observatory's), else the
// city's centre.
constexpr GeoPoint Quito{-0.22, -78.52};
constexpr GeoPoint Berlin{52.52, 13.405};
constexpr GeoPoint TromsoUsno{69.5, 19.0};
constexpr GeoPoint Tromso{69.68, 18.94};
constexpr GeoPoint Dunedin{-45.87, 170.5};
constexpr GeoPoint Invercargill{-46.41, 168.35};
constexpr GeoPoint Christchurch{-43.53, 172.64};
constexpr GeoPoint SanFrancisco{37.767, -122.433};

constexpr SunEvent Sunrise = SunEvent::Sunrise, Sunset = SunEvent::Sunset, Dawn = SunEvent::Dawn,
                   Dusk = SunEvent::Dusk;

QDate Day(const char *text)
{
    return QDate::fromString(QLatin1String(text), Qt::ISODate);
}

QTimeZone Zone(const char *id)
{
    return QTimeZone(QByteArray(id));
}

const char *EventName(SunEvent event)
{
    static const char *const names[] = {"sunrise", "sunset", "dawn", "dusk"};
    return names[static_cast<int>(event)];
}

// Published tables give the minute (a few the second): a computed time is right when it
// is within a minute of it.
void CompareWithinAMinute(const std::optional<QTime> &computed, const QString &published)
{
    const QTime expected = QTime::fromString(published, published.size() == 5 ? u"HH:mm" : u"HH:mm:ss");
    QVERIFY2(computed.has_value(), "no time where one is published");
    QVERIFY2(std::abs(computed->secsTo(expected)) <= 60,
             qPrintable(QStringLiteral("%1 is not within a minute of %2").arg(computed->toString(u"HH:mm:ss"), published)));
}

// Counts the events the calendar computes.
struct CountingMoments {
    int *count;
    std::optional<QDateTime> operator()(SunEvent event, QDate date, GeoPoint place, const QTimeZone &zone) const
    {
        ++*count;
        return SunEventMoment(event, date, place, zone);
    }
};

} // namespace

class SunTimesTest : public QObject {
    Q_OBJECT
private slots:
    void parseSunTime_data();
    void parseSunTime();
    void parseLocation_data();
    void parseLocation();
    void locationTextReadsBack_data();
    void locationTextReadsBack();
    void publishedTimes_data();
    void publishedTimes();
    void polarSeasons_data();
    void polarSeasons();
    void eventsKeepToTheirDate();
    void offsets_data();
    void offsets();
    void calendarComputesOncePerDay();
    void calendarRecomputes_data();
    void calendarRecomputes();
};

void SunTimesTest::parseSunTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<SunEvent>("event");
    QTest::addColumn<int>("offset");
    const auto accepted = [](const char *text, SunEvent event, int offset) {
        QTest::newRow(text) << QString::fromUtf8(text) << true << event << offset;
    };
    const auto refused = [](const char *text) { QTest::newRow(text) << QString::fromUtf8(text) << false << Sunrise << 0; };
    accepted("sunrise", Sunrise, 0);
    accepted("sunset", Sunset, 0);
    accepted("dawn", Dawn, 0);
    accepted("dusk", Dusk, 0);
    accepted("SunSet", Sunset, 0);
    accepted("DUSK", Dusk, 0);
    accepted("日出", Sunrise, 0);
    accepted("日落", Sunset, 0);
    accepted("黎明", Dawn, 0);
    accepted("黄昏", Dusk, 0);
    accepted("sunset+00:30", Sunset, 1800);
    accepted("sunrise-1:15", Sunrise, -4500);
    accepted("dusk+0:05:30", Dusk, 330);
    accepted("日落+00:30", Sunset, 1800);
    accepted("黎明-0:45:15", Dawn, -2715);
    accepted("sunset + 0:30", Sunset, 1800);
    accepted(" \tsunset\t- 0:30 ", Sunset, -1800);
    accepted("sunset-0:00", Sunset, 0);
    accepted("sunrise+12:00", Sunrise, 43200);
    accepted("sunrise-12:59:59", Sunrise, -46799);
    refused("");
    refused("sunset+");
    refused("sunset-");
    refused("sunrise+25:00");
    refused("sunrise+13:00");
    refused("sunrise+123:00");
    refused("sunsets");
    refused("sunset 00:30");
    refused("sunset+0:60");
    refused("sunset+0:05:60");
    refused("sunset+1");
    refused("sunset+0:5");
    refused("sunset+0:30:");
    refused("sunset+0:30 later");
    refused("sunset++0:30");
    refused("sun set");
    refused("日 落");
    refused("+0:30");
    refused("12:00:00");
    refused("sunset\n");
    refused("sunset\u2212" "0:30");  // a minus sign that is not the ASCII one
    refused("sunset+\uff10:30");     // a full-width digit
    refused("\u017funset");          // the long s, which case-insensitive matching folds onto s
}

void SunTimesTest::parseSunTime()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const std::optional<SunTime> time = ParseSunTime(text);
    QCOMPARE(time.has_value(), accepted);
    if (!accepted)
        return;
    QFETCH(SunEvent, event);
    QFETCH(int, offset);
    QCOMPARE(time->event, event);
    QCOMPARE(time->offsetSeconds, offset);
}

void SunTimesTest::parseLocation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    const auto accepted = [](const char *text, double latitude, double longitude) {
        QTest::newRow(text) << QString::fromUtf8(text) << true << latitude << longitude;
    };
    const auto refused = [](const char *text) { QTest::newRow(text) << QString::fromUtf8(text) << false << 0.0 << 0.0; };
    accepted("52.52,13.405", 52.52, 13.405);
    accepted("-45.87,170.5", -45.87, 170.5);
    accepted("52.52, 13.405", 52.52, 13.405);
    accepted("0,-0.5", 0, -0.5);
    accepted("90,180", 90, 180);
    accepted("-90,-180", -90, -180);
    refused("90.0001,0");
    refused("-90.5,0");
    refused("0,180.5");
    refused("0,-181");
    refused("52.52");
    refused("52.52,13.405,7");
    refused("52.52 ,13.405");
    refused(" 52.52,13.405");
    refused("52.52,13.405 ");
    refused("52.52;13.405");
    refused("52,52,13,405");
    refused("+52.52,13.405");
    refused("52.,13");
    refused(".5,13");
    refused("1e1,13");
    refused("nan,13");
    refused("");
}

void SunTimesTest::parseLocation()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    const std::optional<GeoPoint> place = ParseLocation(text);
    QCOMPARE(place.has_value(), accepted);
    if (accepted)
        QCOMPARE(*place, (GeoPoint{latitude, longitude}));
}

void SunTimesTest::locationTextReadsBack_data()
{
    QTest::addColumn<GeoPoint>("place");
    QTest::newRow("Berlin") << Berlin;
    QTest::newRow("Dunedin") << Dunedin;
    QTest::newRow("poles and the date line") << GeoPoint{-90, 180};
    QTest::newRow("all seventeen digits") << GeoPoint{0.1 + 0.2, -179.99999999999997};
    QTest::newRow("tiny") << GeoPoint{1e-20, -5e-324};
}

void SunTimesTest::locationTextReadsBack()
{
    QFETCH(GeoPoint, place);
    const std::optional<GeoPoint> read = ParseLocation(LocationText(place));
    QVERIFY2(read.has_value(), qPrintable(LocationText(place)));
    QVERIFY(std::memcmp(&*read, &place, sizeof place) == 0);
}

// One published time per row, in the place's own zone.
void SunTimesTest::publishedTimes_data()
{
    QTest::addColumn<GeoPoint>("place");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<SunEvent>("event");
    QTest::addColumn<QString>("published");
    const auto row = [](const char *name, GeoPoint place, const char *zone, const char *date, SunEvent event,
                        const char *published) {
        QTest::addRow("%s %s %s", name, date, EventName(event))
            << place << QByteArray(zone) << Day(date) << event << QString::fromLatin1(published);
    };
    // The equator, five hours behind UTC.
    // timeanddate.com for Quito, as tabled in "Sunrise, Sunset in Quito (Revisited)",
    // adventuresinmiddleearth.com, 2018-04-04.
    row("Quito", Quito, "America/Guayaquil", "2018-03-21", Sunrise, "06:18");
    row("Quito", Quito, "America/Guayaquil", "2018-03-21", Sunset, "18:24");
    row("Quito", Quito, "America/Guayaquil", "2018-06-21", Sunrise, "06:13");
    row("Quito", Quito, "America/Guayaquil", "2018-06-21", Sunset, "18:19");
    row("Quito", Quito, "America/Guayaquil", "2018-09-21", Sunrise, "06:04");
    row("Quito", Quito, "America/Guayaquil", "2018-09-21", Sunset, "18:10");
    row("Quito", Quito, "America/Guayaquil", "2018-12-21", Sunrise, "06:08");
    row("Quito", Quito, "America/Guayaquil", "2018-12-21", Sunset, "18:16");
    // 52° N. Bild, "Freitag ist der längste Tag des Jahres", 2019-06-21.
    row("Berlin", Berlin, "Europe/Berlin", "2019-06-21", Sunrise, "04:43");
    row("Berlin", Berlin, "Europe/Berlin", "2019-06-21", Sunset, "21:33");
    // timeanddate.com/sun/germany/berlin?month=9&year=2024, as quoted beside that link.
    row("Berlin", Berlin, "Europe/Berlin", "2024-09-21", Sunrise, "06:51");
    // Stiftung Planetarium Berlin in Tagesspiegel Checkpoint, December 2024.
    row("Berlin", Berlin, "Europe/Berlin", "2024-12-21", Sunrise, "08:14:38");
    row("Berlin", Berlin, "Europe/Berlin", "2024-12-21", Sunset, "15:54:41");
    // 70° N. US Naval Observatory, "Sun and Moon Data for One Day", Tromso E19.0 N69.5,
    // given in UT+1h (as quoted on answers.com): one hour added here for summer time.
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-04-01", Dawn, "04:46");
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-04-01", Sunrise, "05:50");
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-04-01", Sunset, "19:49");
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-04-01", Dusk, "20:53");
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-04-30", Sunrise, "03:29");
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-04-30", Sunset, "21:58");
    // The last sunrises before the midnight sun come after midnight.
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-05-17", Sunrise, "01:29");
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-05-18", Sunrise, "01:13");
    // The first sunset after it, at 23:20 UT+1 on 25 July, is past midnight in summer time.
    row("Tromso", TromsoUsno, "Europe/Oslo", "2014-07-26", Sunset, "00:20");
    // 45° S, twelve or thirteen hours ahead of UTC: the morning is on the day before in UTC.
    // Royal Astronomical Society of New Zealand, "Sun Rise and Set", the Jan 1 row.
    row("Dunedin", Dunedin, "Pacific/Auckland", "2026-01-01", Sunrise, "05:51");
    row("Dunedin", Dunedin, "Pacific/Auckland", "2026-01-01", Sunset, "21:31");
    // timeanddate.com via WeatherWatch.co.nz, voxy.co.nz 2017-12-09: the solstice.
    row("Invercargill", Invercargill, "Pacific/Auckland", "2017-12-22", Sunrise, "05:50");
    row("Invercargill", Invercargill, "Pacific/Auckland", "2017-12-22", Sunset, "21:39");
    // 365.wiki/sun/christchurch, the table for June 2026.
    row("Christchurch", Christchurch, "Pacific/Auckland", "2026-06-21", Sunrise, "08:03");
    row("Christchurch", Christchurch, "Pacific/Auckland", "2026-06-21", Sunset, "16:59");
    // The days the clocks change. US Naval Observatory, "Rise and Set for the Sun for
    // 2012", San Francisco W122 26 N37 46, in standard time: an hour added for 11 March.
    row("San Francisco", SanFrancisco, "America/Los_Angeles", "2012-03-11", Sunrise, "07:26");
    row("San Francisco", SanFrancisco, "America/Los_Angeles", "2012-03-11", Sunset, "19:14");
    row("San Francisco", SanFrancisco, "America/Los_Angeles", "2012-11-04", Sunrise, "06:39");
    row("San Francisco", SanFrancisco, "America/Los_Angeles", "2012-11-04", Sunset, "17:07");
}

void SunTimesTest::publishedTimes()
{
    QFETCH(GeoPoint, place);
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(SunEvent, event);
    QFETCH(QString, published);
    CompareWithinAMinute(SunTimeOn({event, 0}, date, place, QTimeZone(zone)), published);
}

// Whether each event happens at all, around the solstices at 70° N.
void SunTimesTest::polarSeasons_data()
{
    QTest::addColumn<GeoPoint>("place");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<SunEvent>("event");
    QTest::addColumn<bool>("happens");
    const auto row = [](GeoPoint place, const char *date, SunEvent event, bool happens) {
        QTest::addRow("%s %s", date, EventName(event)) << place << Day(date) << event << happens;
    };
    // Wikipedia, "Tromsø", Light and darkness: the Sun stays below the horizon from about
    // 26 November to 15 January, yet twilight gives some daylight around midwinter.
    row(Tromso, "2026-12-21", Sunrise, false);
    row(Tromso, "2026-12-21", Sunset, false);
    row(Tromso, "2026-12-21", Dawn, true);
    row(Tromso, "2026-12-21", Dusk, true);
    // US Naval Observatory for Tromso E19.0 N69.5 in 2014 (as above): from 30 April
    // civil twilight no longer ends, and the Sun is up from 18 May to 25 July.
    row(TromsoUsno, "2014-04-30", Dawn, false);
    row(TromsoUsno, "2014-04-30", Dusk, false);
    row(TromsoUsno, "2014-06-21", Sunrise, false);
    row(TromsoUsno, "2014-06-21", Sunset, false);
    row(TromsoUsno, "2014-06-21", Dawn, false);
    row(TromsoUsno, "2014-06-21", Dusk, false);
}

void SunTimesTest::polarSeasons()
{
    QFETCH(GeoPoint, place);
    QFETCH(QDate, date);
    QFETCH(SunEvent, event);
    QFETCH(bool, happens);
    QCOMPARE(SunTimeOn({event, 0}, date, place, Zone("Europe/Oslo")).has_value(), happens);
}

// In the weeks around the midnight sun the evening's sunset and dusk drift past
// midnight: whichever date is asked for, an event found is on that local date.
void SunTimesTest::eventsKeepToTheirDate()
{
    const QTimeZone oslo = Zone("Europe/Oslo");
    for (QDate date = Day("2026-04-01"); date < Day("2026-09-01"); date = date.addDays(1)) {
        for (const SunEvent event : {Sunrise, Sunset, Dawn, Dusk}) {
            const std::optional<QDateTime> moment = SunEventMoment(event, date, Tromso, oslo);
            if (moment)
                QVERIFY2(moment->date() == date, qPrintable(QStringLiteral("%1 at %2").arg(
                                                     QLatin1String(EventName(event)), moment->toString(Qt::ISODate))));
        }
    }
}

// The offset is elapsed time and must keep the time on the same local date. Each
// expected time is a published one above moved by the offset.
void SunTimesTest::offsets_data()
{
    QTest::addColumn<GeoPoint>("place");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, GeoPoint place, const char *zone, const char *date, const char *text,
                        const char *expected) {
        QTest::newRow(name) << place << QByteArray(zone) << Day(date) << QString::fromUtf8(text)
                            << QString::fromLatin1(expected);
    };
    // Quito, 2018-03-21: sunrise 06:18, sunset 18:24.
    row("late in the evening", Quito, "America/Guayaquil", "2018-03-21", "sunset+5:30", "23:54");
    row("past midnight", Quito, "America/Guayaquil", "2018-03-21", "日落+6:00", "");
    row("early in the morning", Quito, "America/Guayaquil", "2018-03-21", "sunrise-6:00", "00:18");
    row("before midnight", Quito, "America/Guayaquil", "2018-03-21", "sunrise-6:30", "");
    // San Francisco: on 11 March 2012 the clocks skip 02:00-03:00, so six hours before the
    // 07:26 sunrise is 00:26; on 4 November they repeat 01:00-02:00, so six hours before
    // the 06:39 sunrise is 01:39, the first time.
    row("across the skipped hour", SanFrancisco, "America/Los_Angeles", "2012-03-11", "sunrise-6:00", "00:26");
    row("across the repeated hour", SanFrancisco, "America/Los_Angeles", "2012-11-04", "sunrise-6:00", "01:39");
    // The Tromso polar night has no sunset to move.
    row("no sunset", Tromso, "Europe/Oslo", "2026-12-21", "sunset-1:00", "");
}

void SunTimesTest::offsets()
{
    QFETCH(GeoPoint, place);
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<SunTime> time = ParseSunTime(text);
    QVERIFY(time);
    const std::optional<QTime> on = SunTimeOn(*time, date, place, QTimeZone(zone));
    if (expected.isEmpty())
        QVERIFY(!on.has_value());
    else
        CompareWithinAMinute(on, expected);
}

// Ticking through a day asks for the four events once, and answers as SunTimeOn() does.
void SunTimesTest::calendarComputesOncePerDay()
{
    int computed = 0;
    SunCalendar calendar(CountingMoments{&computed});
    const QTimeZone zone = Zone("Pacific/Auckland");
    const QDate date = Day("2026-01-01");
    const QStringList texts = {QStringLiteral("sunrise"), QStringLiteral("dusk+0:30"), QStringLiteral("dawn-1:00"),
                               QStringLiteral("sunset+3:00")};
    for (int second = 0; second < 86400; second += 599) {
        const QDateTime now(date, QTime(0, 0).addSecs(second), zone);
        for (const QString &text : texts) {
            const SunTime time = *ParseSunTime(text);
            QCOMPARE(calendar.TimeOn(time, now, Dunedin), SunTimeOn(time, date, Dunedin, zone));
        }
    }
    QCOMPARE(computed, 4);
}

void SunTimesTest::calendarRecomputes_data()
{
    QTest::addColumn<QDateTime>("first");
    QTest::addColumn<QDateTime>("second");
    QTest::addColumn<GeoPoint>("secondPlace");
    QTest::addColumn<bool>("recomputed");
    const QTimeZone berlin = Zone("Europe/Berlin");
    const QDateTime noon(Day("2026-06-21"), QTime(12, 0), berlin);
    QTest::newRow("later the same day") << noon << noon.addSecs(43199) << Berlin << false;
    QTest::newRow("the next day") << noon << noon.addSecs(43200) << Berlin << true;
    QTest::newRow("the clock set back a day") << noon << noon.addDays(-1) << Berlin << true;
    QTest::newRow("the same clock reading in another zone")
        << noon << QDateTime(noon.date(), noon.time(), Zone("Europe/Paris")) << Berlin << true;
    QTest::newRow("the same moment in UTC") << noon << noon.toTimeZone(QTimeZone::utc()) << Berlin << true;
    // 2026-03-29: the clocks go from 02:00 CET to 03:00 CEST.
    const QDateTime beforeChange(Day("2026-03-29"), QTime(1, 0), berlin);
    QTest::newRow("the clocks change") << beforeChange << beforeChange.addSecs(3600) << Berlin << true;
    QTest::newRow("another place") << noon << noon << GeoPoint{Berlin.latitude, 13.5} << true;
}

void SunTimesTest::calendarRecomputes()
{
    QFETCH(QDateTime, first);
    QFETCH(QDateTime, second);
    QFETCH(GeoPoint, secondPlace);
    QFETCH(bool, recomputed);
    int computed = 0;
    SunCalendar calendar(CountingMoments{&computed});
    const SunTime sunset{Sunset, 0};
    (void)calendar.TimeOn(sunset, first, Berlin);
    QCOMPARE(computed, 4);
    QCOMPARE(calendar.TimeOn(sunset, second, secondPlace),
             SunTimeOn(sunset, second.date(), secondPlace, second.timeZone()));
    QCOMPARE(computed, recomputed ? 8 : 4);
}

QTEST_GUILESS_MAIN(SunTimesTest)
#include "test_sun_times.moc"
