// The choice of control mode. A mode makes its own panel usable, blocks the others,
// stops the other modes' timers, moves the menu mark and switches all outputs off.

#include "ui/Unit1.h"

#include "platform/Services.h"

#include "platform/Timer.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

void TForm1::BuildModePanel()
{
    static const struct {
        const char *name;
        QRect place;
        const char *caption;
    } buttons[] = {
        {"RadioButton3", {8, 16, 73, 17}, "手动控制"},
        {"RadioButton4", {96, 16, 73, 17}, "彩灯控制"},
        {"RadioButton5", {184, 16, 129, 17}, "定时控制(时间点)"},
        {"RadioButton14", {320, 16, 129, 17}, "定时控制(时间段)"},
    };
    for (int mode = 0; mode < 4; ++mode) {
        modeButton[mode] = MakeRadioButton(GroupBox5, QLatin1String(buttons[mode].name),
                                           buttons[mode].place,
                                           QString::fromUtf8(buttons[mode].caption));
    }
    // Checked as loaded, before any handler is attached.
    modeButton[int(Mode::Manual)]->setChecked(true);
    UseCaptionFont(GroupBox5);
    for (int mode = 0; mode < 4; ++mode) {
        connect(modeButton[mode], &QRadioButton::toggled, this, [this, mode](bool checked) {
            if (checked)
                RunGuarded([this, mode] { ModeButtonClick(Mode(mode)); });
        });
    }
}

TForm1::Mode TForm1::CheckedMode() const
{
    for (int mode = 0; mode < 4; ++mode) {
        if (modeButton[mode]->isChecked())
            return Mode(mode);
    }
    return Mode::Manual; // one of the four is always checked
}

void TForm1::ModeItemClick(Mode mode)
{
    SetChecked(modeButton[int(mode)], true, [this, mode] { ModeButtonClick(mode); });
}

void TForm1::ModeButtonClick(Mode mode)
{
    const bool manual = mode == Mode::Manual;
    const bool lightShow = mode == Mode::LightShow;
    const bool timePoint = mode == Mode::TimePoint;
    const bool timePeriod = mode == Mode::TimePeriod;

    for (int item = 0; item < 4; ++item)
        modeItem[item]->setChecked(item == int(mode));
    if (!lightShow)
        Timer2->SetEnabled(false);
    Timer3->SetEnabled(timePoint);
    if (!timePeriod)
        Timer5->SetEnabled(false);

    Button2->setEnabled(manual || timePeriod);
    Button3->setEnabled(manual || timePeriod);
    N16->setEnabled(manual || timePeriod);
    GroupBox3->setEnabled(manual);
    N7->setEnabled(manual);
    GroupBox2->setEnabled(timePoint);
    GroupBox4->setEnabled(lightShow);
    PageControl1->setEnabled(timePeriod);
    Button5->setEnabled(timePeriod);
    if (timePeriod) {
        for (QGroupBox *page : pageGroup)
            page->setEnabled(true);
    } else {
        Button6->setEnabled(false);
    }

    // The light show starts from all channels dark: each box still checked takes its
    // own channel off as it is cleared.
    if (lightShow) {
        for (int channel = 0; channel < Channels; ++channel)
            SetChecked(manualBox[channel], false, [this, channel] { ManualBoxClick(channel); });
    }
    WriteOutputs(0);
}
