#include "platform/TimeText.h"

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr double MillisecondsPerDay = 24.0 * 60 * 60 * 1000;

// The operator's time locale, read as QLocale::system() reads it, without codeset and
// modifier: "zh_CN.UTF-8" is "zh_CN". The C library's locales need not be generated.
std::string TimeLocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value) {
            const std::string name(value);
            return name.substr(0, name.find_first_of(".@"));
        }
    }
    return {};
}

bool IcuKnowsLanguage(const icu::Locale &locale)
{
    int32_t count = 0;
    const icu::Locale *available = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(available[i].getLanguage(), locale.getLanguage()) == 0)
            return true;
    }
    return false;
}

// The medium time pattern made typeable: a flexible day period ("B", as zh_TW uses,
// or "b") becomes the plain AM/PM marker "a", which the time conversion can read, and
// no-break spaces (en_US writes U+202F before "PM") become ordinary blanks. Quoted
// literal text keeps its letters.
icu::UnicodeString TypeablePattern(const icu::UnicodeString &pattern)
{
    icu::UnicodeString result;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        const char16_t c = pattern.charAt(i);
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && (c == u'B' || c == u'b')) {
            while (i + 1 < pattern.length() && pattern.charAt(i + 1) == c)
                ++i;
            result.append(u'a');
        } else if (c == u'\u202F' || c == u'\u00A0') {
            result.append(u' ');
        } else {
            result.append(c);
        }
    }
    return result;
}

QString ToQString(const icu::UnicodeString &text)
{
    return QString::fromUtf16(text.getBuffer(), text.length());
}

// The formatter for one time locale. It formats and reads times of day as instants
// of the first day of the epoch in UTC, so no time-zone rule can shift an hour.
class LongTimeFormat {
public:
    explicit LongTimeFormat(const std::string &localeName)
    {
        icu::Locale locale = icu::Locale::getRoot();
        icu::UnicodeString pattern(u"HH:mm:ss");
        const icu::Locale wanted(localeName.c_str());
        if (localeName != "C" && localeName != "POSIX" && !wanted.isBogus()
            && IcuKnowsLanguage(wanted)) {
            locale = wanted;
            UErrorCode status = U_ZERO_ERROR;
            locale.setKeywordValue("numbers", "latn", status);
            const std::unique_ptr<icu::DateFormat> medium(
                icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
            if (const auto *simple = dynamic_cast<const icu::SimpleDateFormat *>(medium.get()))
                pattern = TypeablePattern(simple->toPattern(pattern));
        }
        UErrorCode status = U_ZERO_ERROR;
        m_format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            m_format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"HH:mm:ss"),
                                                               icu::Locale::getRoot(), status);
        }
        m_format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
        m_format->setLenient(false);
    }

    QString Format(UDate instant) const
    {
        icu::UnicodeString text;
        m_format->format(instant, text);
        return ToQString(text);
    }

    bool IsFormatted(const QString &text) const
    {
        const icu::UnicodeString input(reinterpret_cast<const char16_t *>(text.constData()),
                                       static_cast<int32_t>(text.size()));
        icu::ParsePosition position(0);
        const UDate instant = m_format->parse(input, position);
        return position.getErrorIndex() < 0 && position.getIndex() == input.length()
            && Format(instant) == text;
    }

    DayPeriodMarkers Markers() const
    {
        int32_t count = 0;
        const icu::UnicodeString *markers = m_format->getDateFormatSymbols()->getAmPmStrings(count);
        if (count < 2)
            return {};
        return {ToQString(markers[0]), ToQString(markers[1])};
    }

private:
    std::unique_ptr<icu::SimpleDateFormat> m_format;
};

// The formatter for the time locale the environment names now, built again only when
// that name changes.
const LongTimeFormat &CurrentFormat()
{
    thread_local std::string name;
    thread_local std::unique_ptr<LongTimeFormat> format;
    std::string current = TimeLocaleName();
    if (!format || current != name) {
        format = std::make_unique<LongTimeFormat>(current);
        name = std::move(current);
    }
    return *format;
}

} // namespace

double TimeOfDay(const QTime &t)
{
    return t.msecsSinceStartOfDay() / MillisecondsPerDay;
}

QString LongTimeText(const QTime &t)
{
    return CurrentFormat().Format(static_cast<UDate>(t.msecsSinceStartOfDay()));
}

bool IsLongTimeText(const QString &text)
{
    return CurrentFormat().IsFormatted(text);
}

DayPeriodMarkers LongTimeMarkers()
{
    return CurrentFormat().Markers();
}
