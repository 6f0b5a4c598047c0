// Daily time point: each row arms its channel to switch off ("关") or on ("开") when
// the clock's time of day, in the long time format, equals the row's typed text.

#include "engine/RelayBox.h"

#include "channels/Channels.h"
#include "platform/Services.h"
#include "platform/TimeText.h"

#include <QTime>

void RelayBox::PickTimePointRow(int row)
{
    Action action(*this);
    if (m.rows[row].chosen)
        return;
    for (int r = 0; r < Channels; ++r)
        m.rows[r].chosen = r == row;
    ChannelButtonClick(row);
}

void RelayBox::TypeTime(int row, const QString &text)
{
    Action action(*this);
    m.rows[row].time.text = text;
}

void RelayBox::TickOffBox(int row, bool checked)
{
    Action action(*this);
    if (m.rows[row].off.checked == checked)
        return;
    m.rows[row].off.checked = checked;
    OffBoxClick(row);
}

void RelayBox::TickOnBox(int row, bool checked)
{
    Action action(*this);
    if (m.rows[row].on.checked == checked)
        return;
    m.rows[row].on.checked = checked;
    OnBoxClick(row);
}

void RelayBox::ClearTimePointActions()
{
    for (int row = 0; row < Channels; ++row)
        TickOffBox(row, false);
    for (int row = 0; row < Channels; ++row)
        TickOnBox(row, false);
}

void RelayBox::ChannelButtonClick(int chosen)
{
    ClearTimePointActions();
    WriteOutputs(0);
    for (int row = 0; row < Channels; ++row) {
        BoxModel::Row &r = m.rows[row];
        r.off.enabled = r.on.enabled = r.time.enabled = row == chosen;
    }
}

// Arming to switch off switches the channel on at once, alone.
void RelayBox::OffBoxClick(int row)
{
    BoxModel::Row &r = m.rows[row];
    if (!r.off.checked)
        return;
    r.on.enabled = true;
    TickOnBox(row, false);
    r.off.enabled = false;
    WriteOutputs(1 << ManualChannelBit(row));
    WarnIfNeverMatches(row);
}

// Arming to switch on switches every channel off at once.
void RelayBox::OnBoxClick(int row)
{
    BoxModel::Row &r = m.rows[row];
    if (!r.on.checked)
        return;
    r.off.enabled = true;
    TickOffBox(row, false);
    r.on.enabled = false;
    WriteOutputs(0);
    WarnIfNeverMatches(row);
}

// A row is compared with the clock's text character for character, so a text the
// clock never shows (the prompt, "8:00:00" where the clock writes "08:00:00", a sun
// time with no place to compute it for) would leave the row armed for ever without a
// word. Its arming says so.
void RelayBox::WarnIfNeverMatches(int row)
{
    const QString &text = m.rows[row].time.text;
    if (const QString problem = SunProblem(text); !problem.isEmpty()) {
        Say(problem);
        return;
    }
    if (IsLongTimeText(text) || SunToday(text))
        return;
    Say(QStringLiteral("此时间不会被匹配，请按时钟的格式输入，例如 ") + LongTimeText(QTime(18, 1, 55)));
}

void RelayBox::Timer3Timer()
{
    Action action(*this);
    for (int row = 0; row < Channels; ++row) {
        BoxModel::Row &r = m.rows[row];
        if (!TimeReached(r.time.text, Platform().clock->Now().time()))
            continue;
        const Caller caller(*this, {QStringLiteral("time-point"), QStringLiteral("row %1").arg(row + 1)});
        if (r.off.checked) {
            WriteOutputs(0);
            r.off.enabled = true;
            TickOffBox(row, false);
        }
        if (r.on.checked) {
            WriteOutputs(1 << ManualChannelBit(row));
            r.on.enabled = true;
            TickOnBox(row, false);
        }
    }
}
