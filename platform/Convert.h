#pragma once
// Conversions of the text the user types into numbers and times of day. Both throw
// EConvertError (platform/Errors.h) with a message naming the offending text.

#include <QString>

#include <cstdint>

// Reads a 32-bit integer: leading blanks, then decimal digits with an optional sign,
// or hexadecimal digits after "$", "x", "X", "0x" or "0X". Hexadecimal is read as an
// unsigned 32-bit pattern, so "$FFFFFFFF" is -1. Nothing may follow the last digit.
[[nodiscard]] int32_t StrToInt(const QString &text);

// Reads a time of day "h[:m[:s[.ms]]]" with an optional AM/PM marker before or after
// it and returns the fraction of a day, computed exactly as TimeOfDay() does. The
// markers are "AM", "PM" and those of the long time format (platform/TimeText.h).
[[nodiscard]] double StrToTime(const QString &text);
