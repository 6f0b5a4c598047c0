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
    CancelPulse(channel);
    const int outputs = ReadOutputs();
    const int weight = 1 << ManualChannelBit(channel);
    WriteOutputs(m.manual[channel] ? outputs | weight : outputs & ~weight);
}

// Relay n on or off, whatever its box showed before: the box's own handler writes
// when the box changes, and puts the port right when only the port differs (after
// another mode, or a failed write).
void RelayBox::SwitchRelay(int channel, bool on)
{
    Action action(*this);
    CancelPulse(channel);
    if (m.manual[channel] != on) {
        TickManualBox(channel, on);
        return;
    }
    const bool bitOn = ReadOutputs() >> ManualChannelBit(channel) & 1;
    if (bitOn != on)
        ManualBoxClick(channel);
}

// The boxes of every relay named set, and the port's byte written once with all of
// them, so the relays move together; nothing is written when the byte stays.
void RelayBox::WriteRelays(const RelayChange &change)
{
    Action action(*this);
    const int outputs = ReadOutputs();
    int value = outputs;
    for (int channel = 0; channel < Channels; ++channel) {
        const int relay = 1 << channel;
        const int weight = 1 << ManualChannelBit(channel);
        std::optional<bool> on;
        if (change.on & relay)
            on = true;
        else if (change.off & relay)
            on = false;
        else if (change.toggle & relay)
            on = !(outputs & weight);
        if (!on)
            continue;
        CancelPulse(channel);
        m.manual[channel] = *on;
        value = *on ? value | weight : value & ~weight;
    }
    if (value != outputs)
        WriteOutputs(value);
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
    CancelPulses();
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
