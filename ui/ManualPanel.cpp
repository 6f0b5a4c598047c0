// Manual switching: one box and one menu item per channel, and all on / all off.

#include "ui/Unit1.h"

#include "platform/Services.h"

#include "ui/Widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

extern const QString TimePrompt;

void TForm1::BuildManualPanel()
{
    for (int channel = 0; channel < Channels; ++channel) {
        const int left = channel < 4 ? 8 : 88;
        const int top = 24 * (channel % 4 + 1);
        manualBox[channel] = MakeCheckBox(GroupBox3, QStringLiteral("CheckBox%1").arg(25 + channel),
                                          {left, top, 17, 17});
        MakeLabel(GroupBox3, QStringLiteral("Label%1").arg(18 + channel), {left + 24, top, 49, 13},
                  ChannelName(channel));
        connect(manualBox[channel], &QCheckBox::toggled, this,
                [this, channel] { RunGuarded([this, channel] { ManualBoxClick(channel); }); });
    }
    UseCaptionFont(GroupBox3);
}

// Sets or clears the channel's own bit of the byte read back, so the other channels
// keep their state whatever the box and the outputs held before.
void TForm1::ManualBoxClick(int channel)
{
    const int outputs = ReadOutputs();
    const int weight = 1 << ManualChannelBit(channel);
    WriteOutputs(manualBox[channel]->isChecked() ? outputs | weight : outputs & ~weight);
}

// The menu item goes by the box, not by its own mark.
void TForm1::ManualItemClick(int channel)
{
    const bool on = !manualBox[channel]->isChecked();
    SetChecked(manualBox[channel], on, [this, channel] { ManualBoxClick(channel); });
    channelItem[channel]->setChecked(on);
}

// All on or all off: the boxes one by one from channel one, each writing its own
// change, then the time-point rows disarmed and the whole byte written.
void TForm1::SwitchAll(bool on)
{
    for (int channel = 0; channel < Channels; ++channel)
        SetChecked(manualBox[channel], on, [this, channel] { ManualBoxClick(channel); });
    ClearTimePointActions();
    for (QLineEdit *edit : timeEdit)
        edit->setText(TimePrompt);
    WriteOutputs(on ? 255 : 0);
}

void TForm1::Button2Click()
{
    SwitchAll(true);
}

void TForm1::Button3Click()
{
    SwitchAll(false);
}

void TForm1::N17Click()
{
    Button2Click();
}

void TForm1::N18Click()
{
    Button3Click();
}
