#pragma once
// Times of day as the program stores and shows them.

#include <QString>
#include <QTime>

// The fraction of a day that has passed at clock reading t, from whole milliseconds.
// StrToTime() uses the same computation, so a typed time and a clock reading of the
// same millisecond compare equal.
[[nodiscard]] double TimeOfDay(const QTime &t);

// The time of day in the long time format of the current LC_TIME locale (strftime "%X").
[[nodiscard]] QString LongTimeText(const QTime &t);
