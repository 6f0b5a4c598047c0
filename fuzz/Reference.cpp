#include "fuzz/Reference.h"

#include <algorithm>
#include <bit>
#include <set>
#include <string_view>
#include <vector>

namespace {

using Text = std::u16string_view;
using CharTest = bool (*)(char16_t);

bool isBlank(char16_t c)
{
    return c <= u' ';
}

bool isZero(char16_t c)
{
    return c == u'0';
}

bool isDecimal(char16_t c)
{
    return u'0' <= c && c <= u'9';
}

bool isHex(char16_t c)
{
    return isDecimal(c) || (u'a' <= c && c <= u'f') || (u'A' <= c && c <= u'F');
}

bool isAsciiLetter(char16_t c)
{
    return (u'a' <= c && c <= u'z') || (u'A' <= c && c <= u'Z');
}

bool isNonEmptyRunOf(Text s, CharTest test)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), test);
}

Text withoutLeading(Text s, CharTest test)
{
    while (!s.empty() && test(s.front()))
        s.remove_prefix(1);
    return s;
}

// The leading characters of s that pass test.
Text runOf(Text s, CharTest test)
{
    return s.substr(0, s.size() - withoutLeading(s, test).size());
}

// ---- UTF-8 for the error messages ----

void appendUtf8(std::string &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
        return;
    }
    const int tail = codePoint < 0x800 ? 1 : codePoint < 0x10000 ? 2 : 3;
    static constexpr unsigned char Lead[] = {0x00, 0xC0, 0xE0, 0xF0};
    out += static_cast<char>(Lead[tail] | codePoint >> (6 * tail));
    for (int shift = 6 * (tail - 1); shift >= 0; shift -= 6)
        out += static_cast<char>(0x80 | (codePoint >> shift & 0x3F));
}

bool isHighSurrogate(char16_t c)
{
    return 0xD800 <= c && c < 0xDC00;
}

bool isLowSurrogate(char16_t c)
{
    return 0xDC00 <= c && c < 0xE000;
}

std::string utf8(Text text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((text[i] - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, text[i]);
        }
    }
    return out;
}

template <typename T>
Outcome<T> outcome(std::optional<T> value, Text text, const char *what)
{
    if (value)
        return {value, {}};
    return {std::nullopt, "'" + utf8(text) + "' is not a valid " + what};
}

// ---- Integers ----

uint32_t hexValue(char16_t c)
{
    return isDecimal(c) ? c - u'0' : (c | 0x20) - u'a' + 10;
}

// Up to eight hex digits once leading zeros are gone, taken as a 32-bit pattern.
std::optional<int32_t> readHex(Text digits)
{
    if (!isNonEmptyRunOf(digits, isHex))
        return std::nullopt;
    const Text significant = withoutLeading(digits, isZero);
    if (significant.size() > 8)
        return std::nullopt;
    uint32_t pattern = 0;
    for (char16_t c : significant)
        pattern = pattern * 16 + hexValue(c);
    return std::bit_cast<int32_t>(pattern);
}

// Decimal digits after an optional sign; the range is checked by comparing the digits,
// as text, with those of the largest magnitude allowed.
std::optional<int32_t> readDecimal(Text s)
{
    const bool negative = s.starts_with(u'-');
    if (negative || s.starts_with(u'+'))
        s.remove_prefix(1);
    if (!isNonEmptyRunOf(s, isDecimal))
        return std::nullopt;
    const Text significant = withoutLeading(s, isZero);
    const Text largest = negative ? u"2147483648" : u"2147483647";
    if (significant.size() > largest.size()
        || (significant.size() == largest.size() && significant > largest))
        return std::nullopt;
    int64_t magnitude = 0;
    for (char16_t c : significant)
        magnitude = magnitude * 10 + (c - u'0');
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::optional<int32_t> readInteger(Text s)
{
    static constexpr Text HexPrefixes[] = {u"0x", u"0X", u"$", u"x", u"X"};
    s = withoutLeading(s, isBlank);
    for (Text prefix : HexPrefixes) {
        if (s.starts_with(prefix))
            return readHex(s.substr(prefix.size()));
    }
    return readDecimal(s);
}

// ---- Times of day ----
//
// The text is cut into tokens at blanks and wherever the kind of character changes,
// then the sequence of token kinds is compared with the few shapes a time can have.

enum class Kind : char { Number = '9', Colon = ':', Dot = '.', Word = 'a', Other = '?' };

struct Token {
    Kind kind;
    Text text;
};

Token firstToken(Text s)
{
    const char16_t c = s.front();
    if (isDecimal(c))
        return {Kind::Number, runOf(s, isDecimal)};
    if (isAsciiLetter(c))
        return {Kind::Word, runOf(s, isAsciiLetter)};
    if (c == u':')
        return {Kind::Colon, s.substr(0, 1)};
    if (c == u'.')
        return {Kind::Dot, s.substr(0, 1)};
    return {Kind::Other, s.substr(0, 1)};
}

std::vector<Token> tokenize(Text s)
{
    std::vector<Token> tokens;
    for (s = withoutLeading(s, isBlank); !s.empty(); s = withoutLeading(s, isBlank)) {
        tokens.push_back(firstToken(s));
        s.remove_prefix(tokens.back().text.size());
    }
    return tokens;
}

enum class Meridiem { None, Am, Pm };

bool equalsIgnoringCase(Text word, std::string_view lower)
{
    return std::equal(word.begin(), word.end(), lower.begin(), lower.end(),
                      [](char16_t w, char l) { return (w | 0x20) == l; });
}

Meridiem meridiemOf(const Token &token)
{
    if (token.kind != Kind::Word)
        return Meridiem::None;
    if (equalsIgnoringCase(token.text, "am"))
        return Meridiem::Am;
    if (equalsIgnoringCase(token.text, "pm"))
        return Meridiem::Pm;
    return Meridiem::None;
}

// Removes an AM/PM marker that opens the text or, failing that, one that closes it.
Meridiem takeMarker(std::vector<Token> &tokens)
{
    if (tokens.empty())
        return Meridiem::None;
    if (const Meridiem first = meridiemOf(tokens.front()); first != Meridiem::None) {
        tokens.erase(tokens.begin());
        return first;
    }
    const Meridiem last = meridiemOf(tokens.back());
    if (last != Meridiem::None)
        tokens.pop_back();
    return last;
}

std::string shapeOf(const std::vector<Token> &tokens)
{
    std::string shape;
    for (const Token &token : tokens)
        shape += static_cast<char>(token.kind);
    return shape;
}

// The value of a run of digits with at most maxSignificant digits after its leading zeros.
std::optional<int> boundedValue(Text digits, size_t maxSignificant)
{
    const Text significant = withoutLeading(digits, isZero);
    if (significant.size() > maxSignificant)
        return std::nullopt;
    int value = 0;
    for (char16_t c : significant)
        value = value * 10 + (c - u'0');
    return value;
}

struct Clock {
    int hour;
    int minute;
    int second;
    int millisecond;
};

// Hours, minutes and seconds never need more than two digits besides leading zeros;
// the milliseconds are at most three digits as written.
std::optional<Clock> readClock(const std::vector<Token> &tokens)
{
    static const std::set<std::string> Shapes{"9", "9:9", "9:9:9", "9:9:9.9"};
    if (!Shapes.contains(shapeOf(tokens)))
        return std::nullopt;
    std::vector<Text> numbers;
    for (const Token &token : tokens) {
        if (token.kind == Kind::Number)
            numbers.push_back(token.text);
    }
    numbers.resize(4, u"0");
    if (numbers[3].size() > 3)
        return std::nullopt;
    const auto hour = boundedValue(numbers[0], 2);
    const auto minute = boundedValue(numbers[1], 2);
    const auto second = boundedValue(numbers[2], 2);
    if (!hour || !minute || !second)
        return std::nullopt;
    return Clock{*hour, *minute, *second, *boundedValue(numbers[3], 3)};
}

std::optional<int> hourOfDay(int hour, Meridiem meridiem)
{
    if (meridiem == Meridiem::None)
        return hour <= 23 ? std::optional<int>(hour) : std::nullopt;
    if (hour < 1 || hour > 12)
        return std::nullopt;
    const int morningHour = hour == 12 ? 0 : hour;
    return meridiem == Meridiem::Pm ? morningHour + 12 : morningHour;
}

std::optional<double> readTime(Text text)
{
    std::vector<Token> tokens = tokenize(text);
    const Meridiem meridiem = takeMarker(tokens);
    const auto clock = readClock(tokens);
    if (!clock)
        return std::nullopt;
    const auto hour = hourOfDay(clock->hour, meridiem);
    if (!hour || clock->minute > 59 || clock->second > 59)
        return std::nullopt;
    const int64_t seconds = (int64_t{*hour} * 60 + clock->minute) * 60 + clock->second;
    return static_cast<double>(seconds * 1000 + clock->millisecond) / 86400000.0;
}

} // namespace

Outcome<int32_t> ReferenceStrToInt(const std::u16string &text)
{
    return outcome(readInteger(text), text, "integer value");
}

Outcome<double> ReferenceStrToTime(const std::u16string &text)
{
    return outcome(readTime(text), text, "time");
}
