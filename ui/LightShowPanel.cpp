// The light show: the two patterns, the delay and the start and stop buttons.

#include "ui/Unit1.h"

#include "platform/Services.h"
#include "ui/Widgets.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

void TForm1::BuildLightShowPanel()
{
    RadioButton1 = MakeRadioButton(GroupBox4, QStringLiteral("RadioButton1"), {8, 24, 57, 17},
                                   QStringLiteral("流水灯"));
    RadioButton2 = MakeRadioButton(GroupBox4, QStringLiteral("RadioButton2"), {8, 48, 57, 17},
                                   QStringLiteral("闪烁灯"));
    MakeLabel(GroupBox4, QStringLiteral("Label26"), {80, 24, 60, 13}, QStringLiteral("延时设置："));
    Edit9 = MakeEdit(GroupBox4, QStringLiteral("Edit9"), {144, 24, 49, 24}, QString());
    MakeLabel(GroupBox4, QStringLiteral("Label27"), {200, 24, 24, 13}, QStringLiteral("毫秒"));
    Button1 = MakeButton(GroupBox4, QStringLiteral("Button1"), {96, 56, 49, 17}, QStringLiteral("开始"));
    Button4 = MakeButton(GroupBox4, QStringLiteral("Button4"), {160, 56, 49, 17}, QStringLiteral("停止"));
    UseCaptionFont(GroupBox4);
    const std::pair<QRadioButton *, Pattern> patterns[] = {{RadioButton1, Pattern::Running},
                                                           {RadioButton2, Pattern::Flashing}};
    for (const auto &[button, pattern] : patterns) {
        connect(button, &QRadioButton::toggled, this, [this, pattern](bool checked) {
            if (checked)
                m_box.PickPattern(pattern);
        });
    }
    connect(Edit9, &QLineEdit::textChanged, this, [this](const QString &text) { m_box.TypeDelay(text); });
    connect(Button1, &QPushButton::clicked, this, [this] { Handle(Button1, [this] { m_box.Button1Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { Handle(Button4, [this] { m_box.Button4Click(); }); });
}

void TForm1::ShowLightShow(const BoxModel &model)
{
    GroupBox4->setEnabled(model.lightShowPanel);
    if (model.pattern != Pattern::None)
        ShowChecked(model.pattern == Pattern::Running ? RadioButton1 : RadioButton2, true);
    ShowText(Edit9, model.delay);
}
