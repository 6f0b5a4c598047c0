// The choice of control mode. A mode makes its own panel usable, blocks the others,
// stops the other modes' timers, moves the menu mark and switches all outputs off.

#include "engine/RelayBox.h"

#include "platform/Timer.h"

void RelayBox::PickMode(ControlMode mode)
{
    Action action(*this);
    if (m.mode == mode)
        return;
    m.mode = mode;
    ModeButtonClick(mode);
}

void RelayBox::ModeItemClick(ControlMode mode)
{
    PickMode(mode);
}

void RelayBox::ModeButtonClick(ControlMode mode)
{
    const bool manual = mode == ControlMode::Manual;
    const bool lightShow = mode == ControlMode::LightShow;
    const bool timePoint = mode == ControlMode::TimePoint;
    const bool timePeriod = mode == ControlMode::TimePeriod;

    CancelPulses();
    for (int item = 0; item < 4; ++item)
        m.modeMarks[item] = item == int(mode);
    if (!lightShow)
        RunLightShow(false);
    Timer3->SetEnabled(timePoint);
    if (!timePeriod)
        Timer5->SetEnabled(false);

    m.allOnOff = manual || timePeriod;
    m.manualPanel = manual;
    m.timePointPanel = timePoint;
    m.lightShowPanel = lightShow;
    m.pagesUsable = timePeriod;
    m.armEnabled = timePeriod;
    if (timePeriod)
        m.pagesOpened = true;
    else
        m.stopEnabled = false;

    // The light show starts from all channels dark: each box still checked takes its
    // own channel off as it is cleared.
    if (lightShow) {
        for (int channel = 0; channel < Channels; ++channel)
            TickManualBox(channel, false);
    }
    WriteOutputs(0);
}
