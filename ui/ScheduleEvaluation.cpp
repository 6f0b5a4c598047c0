// The armed weekly schedule, evaluated once a second: each channel is switched on
// while the time of day lies inside one of its enabled periods on a weekday chosen on
// its page, and off otherwise. Nothing is remembered from one tick to the next.

#include "ui/Unit1.h"

#include "channels/Channels.h"
#include "platform/Convert.h"
#include "platform/Services.h"
#include "platform/TimeText.h"

#include <QCheckBox>
#include <QLineEdit>

namespace {

double TimeNow()
{
    return TimeOfDay(Platform().clock->Now().time());
}

} // namespace

// Both ends of a period are included. The end text is parsed only once the start is
// reached, and the clock is read afresh for each comparison.
bool TForm1::PeriodMatches(int page, int period) const
{
    const double start = StrToTime(startEdit[page][period]->text());
    if (TimeNow() < start)
        return false;
    const double end = StrToTime(endEdit[page][period]->text());
    return TimeNow() <= end;
}

// Each change reads the byte back and sets or clears only this channel's bit. A text
// that is not a time ends the tick where it is met; the writes made so far stay.
void TForm1::Timer5Timer()
{
    const int today = Platform().clock->Now().date().dayOfWeek() - 1; // Monday first
    std::array<bool, Channels> todaySelected{};
    for (int page = 0; page < Channels; ++page)
        todaySelected[page] = weekdayBox[page][today]->isChecked();

    for (int page = 0; page < Channels; ++page) {
        const int bit = 1 << LampChannelBit(page);
        bool active = false;
        for (int period = 0; period < Periods; ++period) {
            if (!enableBox[page][period]->isChecked() || !todaySelected[page])
                continue;
            if (PeriodMatches(page, period)) {
                WriteOutputs(ReadOutputs() | bit);
                active = true;
            }
        }
        if (!active)
            WriteOutputs(ReadOutputs() & ~bit);
    }
}
