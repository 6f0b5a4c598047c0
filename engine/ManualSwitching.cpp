// Manual switching: one box and one menu item per channel, and all on / all off.

#include "engine/RelayBox.h"

#include "channels/Channels.h"
#include "port/LptPort.h"

void RelayBox::TickManualBox(int channel, bool checked)
{
    Action action(*this);
    if (m.manual[channel] == checked)
        return;
    m.manual[channel] = checked;
    ManualBoxClick(channel);
}

// Sets or clears the channel's own bit of the byte read back, so the other channels
// keep their state whatever the box and the outputs held before.
void RelayBox::ManualBoxClick(int channel)
{
    const int outputs = ReadOutputs();
    const int weight = 1 << ManualChannelBit(channel);
    WriteOutputs(m.manual[channel] ? outputs | weight : outputs & ~weight);
}

// The menu item goes by the box, not by its own mark.
void RelayBox::ManualItemClick(int channel)
{
    Action action(*this);
    const bool on = !m.manual[channel];
    TickManualBox(channel, on);
    m.channelMarks[channel] = on;
}

// All on or all off: the boxes one by one from channel one, each writing its own
// change, then the time-point rows disarmed and the whole byte written.
void RelayBox::SwitchAll(bool on)
{
    Action action(*this);
    for (int channel = 0; channel < Channels; ++channel)
        TickManualBox(channel, on);
    ClearTimePointActions();
    for (BoxModel::Row &row : m.rows)
        row.time.text = TimePrompt;
    WriteOutputs(on ? 255 : 0);
}

void RelayBox::Button2Click()
{
    SwitchAll(true);
}

void RelayBox::Button3Click()
{
    SwitchAll(false);
}
