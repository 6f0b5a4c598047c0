#pragma once
// The eight relay channels: their captions and which bit of the output byte each
// panel's channel drives. Shared by the main window and the relay-box window.

#include <QString>

// "第一路" … "第八路" for channel 0 … 7.
inline QString ChannelName(int channel)
{
    static const char *const names[] = {"第一路", "第二路", "第三路", "第四路",
                                        "第五路", "第六路", "第七路", "第八路"};
    return QString::fromUtf8(names[channel]);
}

// Two rules, on purpose. The panels count the byte from opposite ends, and relays
// have been wired and schedules set up by what each panel switches, so neither rule
// can change without switching other relays than the operator expects: the manual
// switches and the time-point rows read the byte as it is written, left to right,
// channel one the highest bit (D7); the status lamps and the weekly schedule count
// the data lines up from D0, channel one the lowest bit.

// The bit that channel 0 … 7 of the manual and time-point panels drives.
constexpr int ManualChannelBit(int channel)
{
    return 7 - channel;
}

// The bit that channel 0 … 7 of the status lamps and the weekly schedule shows and drives.
constexpr int LampChannelBit(int channel)
{
    return channel;
}
