// Manual switching: one box and one menu item per channel.

#include "ui/Unit1.h"

#include "platform/Services.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

void TForm1::BuildManualPanel()
{
    for (int channel = 0; channel < Channels; ++channel) {
        const int left = channel < 4 ? 8 : 88;
        const int top = 24 * (channel % 4 + 1);
        manualBox[channel] = MakeCheckBox(GroupBox3, QStringLiteral("CheckBox%1").arg(25 + channel),
                                          {left, top, 17, 17});
        MakeLabel(GroupBox3, QStringLiteral("Label%1").arg(18 + channel), {left + 24, top, 49, 13},
                  ChannelName(channel));
        connect(manualBox[channel], &QCheckBox::toggled, this, [this, channel](bool checked) {
            Handle(GroupBox3->title() + QLatin1Char(' ') + ChannelName(channel),
                   [this, channel, checked] { m_box.TickManualBox(channel, checked); });
        });
    }
    UseCaptionFont(GroupBox3);
}

void TForm1::ShowManual(const BoxModel &model)
{
    for (int channel = 0; channel < Channels; ++channel) {
        ShowChecked(manualBox[channel], model.manual[channel]);
        channelItem[channel]->setChecked(model.channelMarks[channel]);
    }
    GroupBox3->setEnabled(model.manualPanel);
    N7->setEnabled(model.manualPanel);
    Button2->setEnabled(model.allOnOff);
    Button3->setEnabled(model.allOnOff);
    N16->setEnabled(model.allOnOff);
}
