// Sun times in the box's rules: a time-point text or a period's start or end that names
// a sun event ("sunset+00:30", "日出") stands for that event's time on the clock's day
// at the box's place. Without a place it is a text like any other that no clock shows.

#include "engine/RelayBox.h"

#include "platform/Convert.h"
#include "platform/Services.h"
#include "platform/TimeText.h"

std::optional<ControlState::SunToday> RelayBox::SunToday(const QString &text) const
{
    const auto sun = ParseSunTime(text);
    if (!sun || !m.location)
        return std::nullopt;
    return ControlState::SunToday{m_sun.TimeOn(*sun, Platform().clock->Now(), *m.location)};
}

// A time point is reached when the clock shows its text, or the second its sun time
// falls on today; on a day without that sun time it is not reached.
bool RelayBox::TimeReached(const QString &text, const QTime &now) const
{
    if (const auto sun = SunToday(text))
        return sun->at && LongTimeText(*sun->at) == LongTimeText(now);
    return text == LongTimeText(now);
}

// A period's time as a fraction of the day; none on a day without that sun time, when
// the period does not run. Any other text is converted as it always was, and may raise
// the conversion error.
std::optional<double> RelayBox::PeriodTime(const QString &text) const
{
    if (const auto sun = SunToday(text))
        return sun->at ? std::optional(TimeOfDay(*sun->at)) : std::nullopt;
    return StrToTime(text);
}

// Why a sun time cannot be used here, or nothing: a text that is no sun time is not
// this rule's.
QString RelayBox::SunProblem(const QString &text) const
{
    if (!ParseSunTime(text) || m.location)
        return {};
    return QStringLiteral("日出日落时间需要设备所在地点：请以 --location 纬度,经度 启动");
}
