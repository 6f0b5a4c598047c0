// The choice of control mode: four radio buttons and their menu items.

#include "ui/Unit1.h"

#include "platform/Services.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QGroupBox>
#include <QRadioButton>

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
    UseCaptionFont(GroupBox5);
    for (int mode = 0; mode < 4; ++mode) {
        connect(modeButton[mode], &QRadioButton::toggled, this, [this, mode](bool checked) {
            if (checked)
                Handle(modeButton[mode], [this, mode] { m_box.PickMode(ControlMode(mode)); });
        });
    }
}

void TForm1::ShowModes(const BoxModel &model)
{
    ShowChecked(modeButton[int(model.mode)], true);
    for (int mode = 0; mode < 4; ++mode)
        modeItem[mode]->setChecked(model.modeMarks[mode]);
}
