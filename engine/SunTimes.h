#pragma once
// Sun times: wherever a time of day is typed, the operator may type the time of a sun
// event at the box's place instead, with an offset: "sunset+00:30", "日出-1:15".

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <array>
#include <functional>
#include <optional>

// A place on the Earth, in degrees: north and east positive.
struct GeoPoint {
    double latitude;
    double longitude;
    friend bool operator==(const GeoPoint &, const GeoPoint &) = default;
};

// "LAT,LON" as typed on a command line: "52.52,13.405", "-45.87, 170.5". Decimal
// numbers with an optional minus, blanks after the comma only, latitude -90..90 and
// longitude -180..180.
[[nodiscard]] std::optional<GeoPoint> ParseLocation(const QString &text);
// The place as ParseLocation() reads it back to the very same point.
[[nodiscard]] QString LocationText(GeoPoint place);

// Dawn and dusk are the civil twilight's (the Sun's centre 6° below the horizon),
// sunrise and sunset the standard horizon's (-0.8333°, for refraction and the Sun's
// upper edge).
enum class SunEvent { Sunrise, Sunset, Dawn, Dusk };

struct SunTime {
    SunEvent event;
    int offsetSeconds;
};

// The event's word, English in any case or Chinese ("sunrise"/"日出", "sunset"/"日落",
// "dawn"/"黎明", "dusk"/"黄昏"), optionally followed by a signed offset ±H:MM or
// ±H:MM:SS (hours 0..12, minutes and seconds 00..59). Blanks and tabs are allowed
// around the whole text and around the sign, nothing else.
[[nodiscard]] std::optional<SunTime> ParseSunTime(const QString &text);

// The moment, in zone, at which the event happens on that local date at that place.
// Nothing when it does not happen on that local day: in the polar night the Sun stays
// below the horizon, so there is no sunrise and no sunset, though dawn and dusk come
// while it still climbs above -6° at noon; in the midnight sun it stays above, so there
// is no sunset and no sunrise, and wherever it stays above -6° all night (from about
// 60° of latitude at midsummer) no dusk and no dawn. Around those seasons an event
// drifts past midnight, and a local date may have none.
[[nodiscard]] std::optional<QDateTime> SunEventMoment(SunEvent event, QDate date, GeoPoint place,
                                                      const QTimeZone &zone);
// The time of day at which the sun time falls on that local date: the event's moment
// plus the offset as elapsed time (across a clock change, "sunrise-6:00" is six real
// hours before sunrise). Nothing when the event does not happen that day (see
// SunEventMoment) or the offset carries it into the day before or after.
[[nodiscard]] std::optional<QTime> SunTimeOn(const SunTime &time, QDate date, GeoPoint place,
                                             const QTimeZone &zone);

// The sun times of the clock's day, for a caller that asks every second: the four
// events of now's local date are computed once and reused until the local date, the
// zone (its id or its offset from UTC) or the place changes. A day on which the
// clocks change is computed once more, when the offset does.
class SunCalendar {
public:
    using MomentOf = std::function<std::optional<QDateTime>(SunEvent, QDate, GeoPoint, const QTimeZone &)>;
    // momentOf computes one event: SunEventMoment, or a test's stand-in.
    explicit SunCalendar(MomentOf momentOf = SunEventMoment);

    // SunTimeOn() for now's local date in now's zone.
    [[nodiscard]] std::optional<QTime> TimeOn(const SunTime &time, const QDateTime &now, GeoPoint place);

private:
    // What the events were computed for.
    struct Day {
        QDate date;
        QByteArray zoneId;
        int offsetFromUtc = 0;
        GeoPoint place{};
        friend bool operator==(const Day &, const Day &) = default;
    };

    MomentOf momentOf;
    Day computed;
    std::array<std::optional<QDateTime>, 4> moments;
};
