#include "platform/Convert.h"

#include "platform/Errors.h"
#include "platform/TimeText.h"

#include <QStringView>
#include <QTime>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Spaces, tabs, line ends and the other control characters count as blanks.
bool isBlank(QChar c)
{
    return c.unicode() <= u' ';
}

QStringView withoutLeadingBlanks(QStringView s)
{
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.mid(1);
    return s;
}

// The value of an ASCII digit in base 10 or 16, or nothing for any other character.
std::optional<uint32_t> digitValue(QChar c, uint32_t base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (base == 16 && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (base == 16 && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

// The value of a non-empty run of digits making up all of s, as long as it stays
// within limit. The limit is checked after every digit, so nothing overflows.
std::optional<uint64_t> digitsValue(QStringView s, uint32_t base, uint64_t limit)
{
    if (s.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (QChar c : s) {
        const auto digit = digitValue(c, base);
        if (!digit)
            return std::nullopt;
        value = value * base + *digit;
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

qsizetype hexPrefixLength(QStringView s)
{
    if (s.startsWith(u"0x") || s.startsWith(u"0X"))
        return 2;
    if (s.startsWith(u'$') || s.startsWith(u'x') || s.startsWith(u'X'))
        return 1;
    return 0;
}

std::optional<int32_t> hexInteger(QStringView digits)
{
    const auto value = digitsValue(digits, 16, UINT32_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(*value));
}

std::optional<int32_t> decimalInteger(QStringView s)
{
    const bool negative = s.startsWith(u'-');
    if (negative || s.startsWith(u'+'))
        s = s.mid(1);
    const uint64_t limit = negative ? uint64_t{INT32_MAX} + 1 : uint64_t{INT32_MAX};
    const auto value = digitsValue(s, 10, limit);
    if (!value)
        return std::nullopt;
    const int64_t signedValue = negative ? -static_cast<int64_t>(*value) : static_cast<int64_t>(*value);
    return static_cast<int32_t>(signedValue);
}

std::optional<int32_t> parseInteger(QStringView s)
{
    s = withoutLeadingBlanks(s);
    if (const qsizetype prefix = hexPrefixLength(s))
        return hexInteger(s.mid(prefix));
    return decimalInteger(s);
}

enum class Meridiem { None, Am, Pm };

struct MeridiemMarker {
    QString text;
    Meridiem meridiem;
};

// "AM" and "PM" always work, and so do the markers the long time format writes, so
// every text the clock shows converts back.
std::vector<MeridiemMarker> meridiemMarkers()
{
    std::vector<MeridiemMarker> markers{{QStringLiteral("AM"), Meridiem::Am},
                                        {QStringLiteral("PM"), Meridiem::Pm}};
    const DayPeriodMarkers local = LongTimeMarkers();
    if (!local.am.isEmpty())
        markers.push_back({local.am, Meridiem::Am});
    if (!local.pm.isEmpty())
        markers.push_back({local.pm, Meridiem::Pm});
    return markers;
}

// Walks through a time text token by token; blanks may stand before every token.
class TimeScanner {
public:
    explicit TimeScanner(QStringView text) : rest_(text) {}

    bool atEnd()
    {
        skipBlanks();
        return rest_.isEmpty();
    }

    bool accept(char16_t c)
    {
        skipBlanks();
        if (!rest_.startsWith(c))
            return false;
        rest_ = rest_.mid(1);
        return true;
    }

    struct Number {
        int value;
        qsizetype digits;
    };

    // A run of ASCII digits. The value saturates well above any valid time part, so
    // long runs fail the range check instead of overflowing.
    std::optional<Number> number()
    {
        skipBlanks();
        Number result{0, 0};
        while (result.digits < rest_.size() && isDigit(rest_[result.digits])) {
            const int digit = rest_[result.digits].unicode() - u'0';
            result.value = std::min(result.value * 10 + digit, SaturatedValue);
            ++result.digits;
        }
        if (result.digits == 0)
            return std::nullopt;
        rest_ = rest_.mid(result.digits);
        return result;
    }

    // The longest AM/PM marker at this point, case-insensitive.
    Meridiem meridiem(const std::vector<MeridiemMarker> &markers)
    {
        skipBlanks();
        const MeridiemMarker *found = nullptr;
        for (const MeridiemMarker &marker : markers) {
            if (rest_.startsWith(marker.text, Qt::CaseInsensitive)
                && (!found || marker.text.size() > found->text.size()))
                found = &marker;
        }
        if (!found)
            return Meridiem::None;
        rest_ = rest_.mid(found->text.size());
        return found->meridiem;
    }

private:
    static constexpr int SaturatedValue = 1'000'000;

    static bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
    void skipBlanks() { rest_ = withoutLeadingBlanks(rest_); }

    QStringView rest_;
};

struct TimeParts {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    Meridiem meridiem = Meridiem::None;
};

// Reads "h[:m[:s[.ms]]]". The digits after '.' are the milliseconds as a whole
// number, as written: ".5" is 5 ms and ".500" is 500 ms; more than three are refused.
bool scanClock(TimeScanner &scanner, TimeParts &parts)
{
    const auto part = [&scanner](int &field, qsizetype maxDigits) {
        const auto number = scanner.number();
        if (!number || number->digits > maxDigits)
            return false;
        field = number->value;
        return true;
    };
    constexpr qsizetype AnyLength = std::numeric_limits<qsizetype>::max();
    if (!part(parts.hour, AnyLength))
        return false;
    if (!scanner.accept(u':'))
        return true;
    if (!part(parts.minute, AnyLength))
        return false;
    if (!scanner.accept(u':'))
        return true;
    if (!part(parts.second, AnyLength))
        return false;
    return !scanner.accept(u'.') || part(parts.millisecond, 3);
}

std::optional<TimeParts> scanTime(QStringView text)
{
    const std::vector<MeridiemMarker> markers = meridiemMarkers();
    TimeScanner scanner(text);
    TimeParts parts;
    parts.meridiem = scanner.meridiem(markers);
    if (!scanClock(scanner, parts))
        return std::nullopt;
    if (parts.meridiem == Meridiem::None)
        parts.meridiem = scanner.meridiem(markers);
    if (!scanner.atEnd())
        return std::nullopt;
    return parts;
}

// Turns a 12-hour reading into 0..23; 12 AM is midnight and 12 PM is noon.
std::optional<int> hourOfDay(const TimeParts &parts)
{
    if (parts.meridiem == Meridiem::None)
        return parts.hour <= 23 ? std::optional<int>(parts.hour) : std::nullopt;
    if (parts.hour < 1 || parts.hour > 12)
        return std::nullopt;
    return parts.hour % 12 + (parts.meridiem == Meridiem::Pm ? 12 : 0);
}

std::optional<QTime> parseTime(QStringView text)
{
    const auto parts = scanTime(text);
    if (!parts)
        return std::nullopt;
    const auto hour = hourOfDay(*parts);
    if (!hour || parts->minute > 59 || parts->second > 59)
        return std::nullopt;
    return QTime(*hour, parts->minute, parts->second, parts->millisecond);
}

[[noreturn]] void throwConvertError(const QString &text, const char *what)
{
    throw EConvertError("'" + text.toStdString() + "' is not a valid " + what);
}

} // namespace

int32_t StrToInt(const QString &text)
{
    const auto value = parseInteger(text);
    if (!value)
        throwConvertError(text, "integer value");
    return *value;
}

double StrToTime(const QString &text)
{
    const auto time = parseTime(text);
    if (!time)
        throwConvertError(text, "time");
    return TimeOfDay(*time);
}
