#pragma once
// A second, deliberately plain reading of the integer and time-of-day grammars of
// platform/Convert.h. The fuzz targets hold StrToInt() and StrToTime() against it.
// It works on the UTF-16 code units of the text and knows the "C" locale only, whose
// AM/PM markers are "AM" and "PM".

#include <cstdint>
#include <optional>
#include <string>

// What a conversion made of a text: its value, or the message of the error it raised.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string error;

    bool operator==(const Outcome &) const = default;
};

[[nodiscard]] Outcome<int32_t> ReferenceStrToInt(const std::u16string &text);
[[nodiscard]] Outcome<double> ReferenceStrToTime(const std::u16string &text);
