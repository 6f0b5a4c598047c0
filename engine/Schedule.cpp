// The weekly schedule, one page per channel: the weekdays, three on-periods with
// their enable boxes and times, arming and stopping, and the armed schedule's tick.

#include "engine/RelayBox.h"

#include "channels/Channels.h"
#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/Services.h"
#include "platform/TimeText.h"
#include "platform/Timer.h"
#include "port/LptPort.h"

namespace {

double TimeNow()
{
    return TimeOfDay(Platform().clock->Now().time());
}

} // namespace

void RelayBox::TickWeekday(int page, int day, bool checked)
{
    Action action(*this);
    m.pages[page].weekdays[day] = checked;
}

void RelayBox::TickOvernight(int page, bool checked)
{
    Action action(*this);
    m.pages[page].overnight = checked;
}

void RelayBox::TickPeriod(int page, int period, bool checked)
{
    Action action(*this);
    if (m.pages[page].periods[period].enabled == checked)
        return;
    m.pages[page].periods[period].enabled = checked;
    PeriodEnableClick(page, period);
}

void RelayBox::TypePeriodTime(int page, int period, bool end, const QString &text)
{
    Action action(*this);
    BoxModel::Period &p = m.pages[page].periods[period];
    (end ? p.end : p.start).text = text;
}

void RelayBox::PeriodEnableClick(int page, int period)
{
    BoxModel::Period &p = m.pages[page].periods[period];
    p.start.enabled = p.end.enabled = p.enabled;
}

// Arms the schedule once every enabled period has a start and an end text that
// convert as times of day (a text of blanks is not converted here). A refused
// schedule stays blocked until it is stopped.
void RelayBox::Button5Click()
{
    Action action(*this);
    m.armEnabled = false;
    m.stopEnabled = true;
    m.pagesUsable = false;
    bool refused = false;
    for (int page = 0; page < Channels; ++page) {
        for (int period = 0; period < Periods; ++period) {
            if (!m.pages[page].periods[period].enabled)
                continue;
            if (const QString problem = PeriodProblem(page, period); !problem.isEmpty()) {
                Say(problem);
                refused = true;
            }
        }
    }
    if (!refused)
        Timer5->SetEnabled(true);
}

// Why an enabled period cannot be armed, or an empty string. A text that does not
// convert would fail every tick at its page, and the pages after it would never be
// switched; its own conversion error names it to the operator.
QString RelayBox::PeriodProblem(int page, int period) const
{
    const BoxModel::Period &p = m.pages[page].periods[period];
    if (p.start.text.isEmpty() || p.end.text.isEmpty())
        return QStringLiteral("请输入开始和结束时间");
    try {
        for (const QString &text : {p.start.text, p.end.text}) {
            if (const QString problem = SunProblem(text); !problem.isEmpty())
                return problem;
            if (!text.trimmed().isEmpty() && !SunToday(text))
                (void)StrToTime(text);
        }
    } catch (const EConvertError &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

void RelayBox::Button6Click()
{
    Action action(*this);
    Timer5->SetEnabled(false);
    m.pagesUsable = true;
    m.armEnabled = true;
    m.stopEnabled = false;
    WriteOutputs(0);
}

// Both ends of a period are included. The end text is parsed only once the start is
// reached, and the clock is read afresh for each comparison. A sun time that does not
// come today keeps the period off.
bool RelayBox::PeriodMatches(int page, int period) const
{
    const BoxModel::Period &p = m.pages[page].periods[period];
    const auto start = PeriodTime(p.start.text);
    if (!start || TimeNow() < *start)
        return false;
    const auto end = PeriodTime(p.end.text);
    return end && TimeNow() <= *end;
}

// On a page whose periods may run past midnight: a period whose end is before its
// start matches from its start to midnight on a chosen weekday, and from midnight to
// its end on the day after one; any other period as on every page. Both texts are
// parsed first, since their order decides the rule.
bool RelayBox::OvernightMatches(int page, int period, bool today, bool yesterday) const
{
    const BoxModel::Period &p = m.pages[page].periods[period];
    const auto start = PeriodTime(p.start.text);
    const auto end = PeriodTime(p.end.text);
    if (!start || !end)
        return false;
    const double now = TimeNow();
    if (*end >= *start)
        return today && *start <= now && now <= *end;
    return (today && now >= *start) || (yesterday && now <= *end);
}

// Each channel is switched on while the time of day lies inside one of its enabled
// periods on a weekday chosen on its page, and off otherwise; nothing is remembered
// from one tick to the next. Each change reads the byte back and sets or clears only
// this channel's bit. A text that is not a time ends the tick where it is met; the
// writes made so far stay.
void RelayBox::Timer5Timer()
{
    const int today = Platform().clock->Now().date().dayOfWeek() - 1; // Monday first
    const int yesterday = (today + Weekdays - 1) % Weekdays;
    std::array<bool, Channels> todaySelected{}, yesterdaySelected{};
    for (int page = 0; page < Channels; ++page) {
        todaySelected[page] = m.pages[page].weekdays[today];
        yesterdaySelected[page] = m.pages[page].weekdays[yesterday];
    }

    for (int page = 0; page < Channels; ++page) {
        const int bit = 1 << LampChannelBit(page);
        const bool overnight = m.pages[page].overnight;
        const bool dayChosen = todaySelected[page] || (overnight && yesterdaySelected[page]);
        bool active = false;
        for (int period = 0; period < Periods; ++period) {
            if (!m.pages[page].periods[period].enabled || !dayChosen)
                continue;
            if (overnight ? OvernightMatches(page, period, todaySelected[page], yesterdaySelected[page])
                          : PeriodMatches(page, period)) {
                const Caller caller(*this, {QStringLiteral("schedule"),
                                            QStringLiteral("page %1, period %2").arg(page + 1).arg(period + 1)});
                WriteOutputs(ReadOutputs() | bit);
                active = true;
            }
        }
        if (!active) {
            const Caller caller(*this, {QStringLiteral("schedule"), QStringLiteral("page %1").arg(page + 1)});
            WriteOutputs(ReadOutputs() & ~bit);
        }
    }
}
