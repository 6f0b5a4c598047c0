// Pulses: a relay switched now and back after a set time, as a push button for a gate
// or a pump's timed run. Each relay has a timer of its own; the pulse is forgotten as
// soon as anything else switches the relay, so its end never undoes a later command.

#include "engine/RelayBox.h"

#include "platform/Services.h"
#include "platform/Timer.h"

#include <algorithm>

void RelayBox::StartPulseTimers()
{
    for (int channel = 0; channel < Channels; ++channel) {
        const QByteArray name = "PulseTimer" + QByteArray::number(channel + 1);
        PulseTimers[channel] = new TTimer(this, name.constData(), MinPulseMs, false, [this, channel] { EndPulse(channel); });
        connect(PulseTimers[channel], &TTimer::ErrorReported, this,
                [this](const QString &message) { emit Fault(QStringLiteral("pulse end"), message); });
    }
}

// The relay goes to 'on' now; the timer starts once that write has succeeded, and
// counts from the write's start, so the strobe's pauses do not lengthen the pulse.
// The clock counts whole milliseconds: one less is taken as spent, so that a pulse
// never ends early.
void RelayBox::StartPulse(int channel, bool on, int ms)
{
    Action action(*this);
    const QDateTime begun = Platform().clock->Now();
    SwitchRelay(channel, on);
    const qint64 spent = std::clamp<qint64>(begun.msecsTo(Platform().clock->Now()) - 1, 0, ms);
    m_pulses[channel] = PulseEnd{begun.addMSecs(ms), !on};
    PulseTimers[channel]->SetInterval(int(ms - spent));
    PulseTimers[channel]->SetEnabled(true);
}

void RelayBox::EndPulse(int channel)
{
    Action action(*this);
    if (!m_pulses[channel])
        return;
    const bool on = m_pulses[channel]->on;
    CancelPulse(channel);
    const Caller caller(*this, {QStringLiteral("pulse-end"), QStringLiteral("relay %1").arg(channel + 1)});
    SwitchRelay(channel, on);
}

void RelayBox::CancelPulse(int channel)
{
    if (!m_pulses[channel])
        return;
    m_pulses[channel].reset();
    PulseTimers[channel]->SetEnabled(false);
}

void RelayBox::CancelPulses()
{
    for (int channel = 0; channel < Channels; ++channel)
        CancelPulse(channel);
}
