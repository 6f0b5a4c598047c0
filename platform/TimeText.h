#pragma once
// Times of day as the program stores and shows them.

#include <QString>
#include <QTime>

// The fraction of a day that has passed at clock reading t, from whole milliseconds.
// StrToTime() uses the same computation, so a typed time and a clock reading of the
// same millisecond compare equal.
[[nodiscard]] double TimeOfDay(const QTime &t);

// The long time format is the medium time format of the operator's time locale (the
// first of LC_ALL, LC_TIME and LANG that is set), from ICU, always with Latin digits:
// "18:01:55" for zh_CN, "6:01:55 PM" for en_US. C, POSIX and locales ICU does not know
// get "HH:mm:ss".

// The time of day t in the long time format; milliseconds are not shown.
[[nodiscard]] QString LongTimeText(const QTime &t);

// Whether text is exactly what LongTimeText() writes for some second of the day.
[[nodiscard]] bool IsLongTimeText(const QString &text);

// The morning and afternoon markers the long time format writes.
struct DayPeriodMarkers {
    QString am;
    QString pm;
};
[[nodiscard]] DayPeriodMarkers LongTimeMarkers();
