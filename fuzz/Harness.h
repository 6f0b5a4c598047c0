#pragma once
// What both fuzz targets do with an input: read the bytes as UTF-8 text, run the real
// conversion and the reference on it, and stop the run at the first disagreement.

#include "fuzz/Reference.h"
#include "platform/Errors.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Control characters, quotes, backslashes and non-ASCII bytes as \xNN, so that a
// report stays on one line and shows exactly which bytes were read.
inline std::string escaped(const std::string &bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

inline std::string shown(int32_t value)
{
    return std::to_string(value);
}

inline std::string shown(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

template <typename T>
std::string shown(const Outcome<T> &outcome)
{
    if (outcome.value)
        return "value " + shown(*outcome.value);
    return "error \"" + escaped(outcome.error) + "\"";
}

template <typename Convert>
auto outcomeOf(Convert convert) -> Outcome<decltype(convert())>
{
    try {
        return {convert(), {}};
    } catch (const EConvertError &e) {
        return {std::nullopt, e.what()};
    }
}

// Callers read the error message through what(), a C string, so a NUL in the text
// ends the message there; the reference's message is compared the same way.
template <typename Convert, typename Reference>
void checkAgainstReference(const uint8_t *data, size_t size, Convert convert, Reference reference)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const auto actual = outcomeOf([&] { return convert(text); });
    auto expected = reference(text.toStdU16String());
    expected.error = expected.error.c_str();
    if (actual == expected)
        return;
    std::fprintf(stderr, "Disagreement on \"%s\"\n  implementation: %s\n  reference:      %s\n",
                 escaped(text.toStdString()).c_str(), shown(actual).c_str(),
                 shown(expected).c_str());
    std::abort();
}
