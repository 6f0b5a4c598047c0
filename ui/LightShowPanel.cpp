// The light show: a running or a flashing pattern stepped over the outputs at a typed
// delay. Each pattern resumes where it left off, whatever happened in between.

#include "ui/Unit1.h"

#include "platform/Convert.h"
#include "platform/Services.h"
#include "platform/Timer.h"
#include "ui/Widgets.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

const std::array<int, 6> RunningPattern{0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07};
const std::array<int, 2> FlashPattern{0x55, 0xAA};
int32_t RunningStep = 0;
int32_t FlashStep = 0;

namespace {

// Writes the pattern's entry at step and moves step on. The step moves before the
// write, so a write that fails still leaves it inside its table.
template <std::size_t N>
void Step(const std::array<int, N> &pattern, int32_t &step)
{
    const int32_t index = step;
    step = (index + 1) % static_cast<int32_t>(N);
    WriteOutputs(pattern[index]);
}

} // namespace

void TForm1::BuildLightShowPanel()
{
    RadioButton1 = MakeRadioButton(GroupBox4, QStringLiteral("RadioButton1"), {8, 24, 57, 17},
                                   QStringLiteral("流水灯"));
    RadioButton2 = MakeRadioButton(GroupBox4, QStringLiteral("RadioButton2"), {8, 48, 57, 17},
                                   QStringLiteral("闪烁灯"));
    MakeLabel(GroupBox4, QStringLiteral("Label26"), {80, 24, 60, 13}, QStringLiteral("延时设置："));
    Edit9 = MakeEdit(GroupBox4, QStringLiteral("Edit9"), {144, 24, 49, 24}, QStringLiteral("200"));
    MakeLabel(GroupBox4, QStringLiteral("Label27"), {200, 24, 24, 13}, QStringLiteral("毫秒"));
    Button1 = MakeButton(GroupBox4, QStringLiteral("Button1"), {96, 56, 49, 17}, QStringLiteral("开始"));
    Button4 = MakeButton(GroupBox4, QStringLiteral("Button4"), {160, 56, 49, 17}, QStringLiteral("停止"));
    UseCaptionFont(GroupBox4);
    connect(Button1, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button1Click(); }); });
    connect(Button4, &QPushButton::clicked, this, [this] { RunGuarded([this] { Button4Click(); }); });
}

void TForm1::Button1Click()
{
    const QString text = Edit9->text();
    const auto refuse = [](const char *message) {
        Platform().dialogs->ShowMessage(QString::fromUtf8(message));
    };
    if (text.isEmpty())
        return refuse("输入的时间数非法");
    const int32_t delay = StrToInt(text);
    if (delay <= 0)
        return refuse("输入的时间数非法");
    if (delay < 200)
        return refuse("输入的延时数必须大于等于200");
    if (!RadioButton1->isChecked() && !RadioButton2->isChecked())
        return refuse("请选择彩灯控制方式");
    Timer2->SetInterval(delay);
    Timer2->SetEnabled(true);
}

void TForm1::Button4Click()
{
    Timer2->SetEnabled(false);
}

void TForm1::Timer2Timer()
{
    if (RadioButton1->isChecked())
        Step(RunningPattern, RunningStep);
    if (RadioButton2->isChecked())
        Step(FlashPattern, FlashStep);
}
