// The status monitor: eight lamps that show the outputs read back from the port.

#include "ui/Unit1.h"

#include "ui/Widgets.h"

#include <QGroupBox>
#include <QLabel>

namespace {

const QColor LampOn(255, 0, 0);  // clRed
const QColor LampOff(0, 128, 0); // clGreen

} // namespace

// Two columns of four channels; the lamp beside channel n (counted from 0) is
// Shape(8 - n).
void TForm1::BuildStatusPanel()
{
    for (int channel = 0; channel < Channels; ++channel) {
        const int left = channel < 4 ? 16 : 104;
        const int top = 24 * (channel % 4 + 1);
        MakeLabel(GroupBox1, QStringLiteral("Label%1").arg(channel + 1), {left, top, 49, 13},
                  ChannelName(channel));
        lamp[channel] = new TShape(GroupBox1, QStringLiteral("Shape%1").arg(8 - channel),
                                   {left + 48, top}, LampOn);
    }
    UseCaptionFont(GroupBox1);
}

void TForm1::ShowLamps(quint8 outputs)
{
    for (int channel = 0; channel < Channels; ++channel)
        lamp[channel]->SetBrushColor(outputs >> LampChannelBit(channel) & 1 ? LampOn : LampOff);
}
