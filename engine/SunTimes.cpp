// Sun times: the typed words and offsets, the place, and the events' times from libnova.

#include "engine/SunTimes.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <libnova/ln_types.h>
#include <libnova/precession.h>
#include <libnova/rise_set.h>
#include <libnova/solar.h>

namespace {

constexpr double UnixEpochJulianDay = 2440587.5;
constexpr double MsecsPerDay = 86400000.0;
constexpr int MaxOffsetHours = 12;

struct EventWord {
    QStringView word;
    SunEvent event;
};

constexpr EventWord EventWords[] = {
    {u"sunrise", SunEvent::Sunrise}, {u"sunset", SunEvent::Sunset},
    {u"dawn", SunEvent::Dawn},       {u"dusk", SunEvent::Dusk},
    {u"日出", SunEvent::Sunrise},    {u"日落", SunEvent::Sunset},
    {u"黎明", SunEvent::Dawn},       {u"黄昏", SunEvent::Dusk},
};

// Case-insensitive matching folds a few other letters onto Latin ones (the long s onto
// s): only the lower-case word itself names an event.
std::optional<SunEvent> EventOfWord(const QString &word)
{
    const QString lower = word.toLower();
    for (const EventWord &w : EventWords) {
        if (lower == w.word)
            return w.event;
    }
    return std::nullopt;
}

const QRegularExpression &SunTimePattern()
{
    static const QRegularExpression pattern = [] {
        QStringList words;
        for (const EventWord &w : EventWords)
            words << w.word.toString();
        return QRegularExpression(
            QRegularExpression::anchoredPattern(QStringLiteral("[ \\t]*(%1)[ \\t]*"
                                                               "(?:([+-])[ \\t]*([0-9]{1,2}):([0-5][0-9])"
                                                               "(?::([0-5][0-9]))?[ \\t]*)?")
                                                    .arg(words.join(u'|'))),
            QRegularExpression::CaseInsensitiveOption);
    }();
    return pattern;
}

int OffsetSeconds(const QRegularExpressionMatch &match)
{
    const int seconds = match.captured(3).toInt() * 3600 + match.captured(4).toInt() * 60
                        + match.captured(5).toInt();
    return match.capturedView(2) == u"-" ? -seconds : seconds;
}

bool IsMorning(SunEvent event)
{
    return event == SunEvent::Sunrise || event == SunEvent::Dawn;
}

double Horizon(SunEvent event)
{
    return event == SunEvent::Dawn || event == SunEvent::Dusk ? LN_SOLAR_CIVIL_HORIZON
                                                              : LN_SOLAR_STANDART_HORIZON;
}

// libnova 0.16 gives the Sun's place referred to the equinox of J2000, while rising and
// setting need it referred to the equinox of the day: in 2026 the two are 0.37° apart,
// a minute and a half of rising time.
void SunOfDate(double julianDay, ln_equ_posn *position)
{
    ln_equ_posn j2000;
    ln_get_solar_equ_coords(julianDay, &j2000);
    ln_get_equ_prec2(&j2000, JD2000, julianDay, position);
}

double JulianDay(const QDateTime &moment)
{
    return moment.toMSecsSinceEpoch() / MsecsPerDay + UnixEpochJulianDay;
}

QDateTime FromJulianDay(double julianDay, const QTimeZone &zone)
{
    const qint64 seconds = std::llround((julianDay - UnixEpochJulianDay) * MsecsPerDay / 1000);
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, zone);
}

// The event in the 24 hours from dayStart, when the Sun crosses its horizon then.
std::optional<QDateTime> EventOfDay(SunEvent event, const QDateTime &dayStart, GeoPoint place)
{
    ln_lnlat_posn observer{place.longitude, place.latitude}; // libnova: east positive
    ln_rst_time times;
    if (ln_get_body_rst_horizon(JulianDay(dayStart), &observer, SunOfDate, Horizon(event), &times) != 0)
        return std::nullopt;
    return FromJulianDay(IsMorning(event) ? times.rise : times.set, dayStart.timeZone());
}

std::optional<QTime> TimeOnDate(const QDateTime &moment, QDate date)
{
    if (moment.date() != date)
        return std::nullopt;
    return moment.time();
}

std::size_t IndexOf(SunEvent event)
{
    return static_cast<std::size_t>(event);
}

} // namespace

std::optional<GeoPoint> ParseLocation(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(-?[0-9]+(?:\\.[0-9]+)?),[ \\t]*(-?[0-9]+(?:\\.[0-9]+)?)")));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const GeoPoint place{match.captured(1).toDouble(), match.captured(2).toDouble()};
    if (std::abs(place.latitude) > 90 || std::abs(place.longitude) > 180)
        return std::nullopt;
    return place;
}

QString LocationText(GeoPoint place)
{
    // The shortest digits that read back to the same double, never in exponent form.
    const auto number = [](double value) { return QString::number(value, 'f', QLocale::FloatingPointShortest); };
    return number(place.latitude) + u',' + number(place.longitude);
}

std::optional<SunTime> ParseSunTime(const QString &text)
{
    const QRegularExpressionMatch match = SunTimePattern().match(text);
    if (!match.hasMatch() || match.captured(3).toInt() > MaxOffsetHours)
        return std::nullopt;
    const std::optional<SunEvent> event = EventOfWord(match.captured(1));
    if (!event)
        return std::nullopt;
    return SunTime{*event, OffsetSeconds(match)};
}

// libnova looks for the event in the 24 hours from the Julian day it is given: from the
// local date's midnight they are that date (give or take the hour a clock change adds
// or takes away). Near the poles the event it finds may drift past midnight: an event
// on another date is none of this one's.
std::optional<QDateTime> SunEventMoment(SunEvent event, QDate date, GeoPoint place, const QTimeZone &zone)
{
    const std::optional<QDateTime> moment = EventOfDay(event, date.startOfDay(zone), place);
    if (!moment || moment->date() != date)
        return std::nullopt;
    return moment;
}

std::optional<QTime> SunTimeOn(const SunTime &time, QDate date, GeoPoint place, const QTimeZone &zone)
{
    const std::optional<QDateTime> moment = SunEventMoment(time.event, date, place, zone);
    if (!moment)
        return std::nullopt;
    return TimeOnDate(moment->addSecs(time.offsetSeconds), date);
}

SunCalendar::SunCalendar(MomentOf momentOf) : momentOf(std::move(momentOf)) {}

std::optional<QTime> SunCalendar::TimeOn(const SunTime &time, const QDateTime &now, GeoPoint place)
{
    const QTimeZone zone = now.timeZone();
    const Day day{now.date(), zone.id(), now.offsetFromUtc(), place};
    if (day != computed) {
        computed = day;
        for (const SunEvent event : {SunEvent::Sunrise, SunEvent::Sunset, SunEvent::Dawn, SunEvent::Dusk})
            moments[IndexOf(event)] = momentOf(event, day.date, place, zone);
    }
    const std::optional<QDateTime> &moment = moments[IndexOf(time.event)];
    if (!moment)
        return std::nullopt;
    return TimeOnDate(moment->addSecs(time.offsetSeconds), day.date);
}
