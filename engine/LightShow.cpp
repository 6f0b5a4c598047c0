// The light show: a running or a flashing pattern stepped over the outputs at a typed
// delay. Each pattern resumes where it left off, whatever happened in between.

#include "engine/RelayBox.h"

#include "platform/Convert.h"
#include "platform/Timer.h"

namespace {

const std::array<int, 6> RunningPattern{0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07};
const std::array<int, 2> FlashPattern{0x55, 0xAA};

} // namespace

void RelayBox::PickPattern(Pattern pattern)
{
    Action action(*this);
    m.pattern = pattern;
}

void RelayBox::TypeDelay(const QString &text)
{
    Action action(*this);
    m.delay = text;
}

void RelayBox::Button1Click()
{
    Action action(*this);
    const auto refuse = [this](const char *message) { Say(QString::fromUtf8(message)); };
    if (m.delay.isEmpty())
        return refuse("输入的时间数非法");
    const int32_t delay = StrToInt(m.delay);
    if (delay <= 0)
        return refuse("输入的时间数非法");
    if (delay < 200)
        return refuse("输入的延时数必须大于等于200");
    if (m.pattern == Pattern::None)
        return refuse("请选择彩灯控制方式");
    Timer2->SetInterval(delay);
    RunLightShow(true);
}

void RelayBox::Button4Click()
{
    Action action(*this);
    RunLightShow(false);
}

// The steps' timer on or off; its start and its stop are told with their cause (a new
// delay for a running show is neither).
void RelayBox::RunLightShow(bool on)
{
    const bool was = Timer2->Enabled();
    Timer2->SetEnabled(on);
    if (was != on)
        emit LightShowSwitched(on, CurrentCause());
}

// Writes the pattern's entry at the step and moves the step on. The step moves before
// the write, so a write that fails still leaves it inside its table.
void RelayBox::Timer2Timer()
{
    const Caller caller(*this, {QStringLiteral("light-show"), QStringLiteral("step")});
    const auto step = [this](const auto &pattern, int32_t &at) {
        const int32_t index = at;
        at = (index + 1) % static_cast<int32_t>(pattern.size());
        WriteOutputs(pattern[index]);
    };
    if (m.pattern == Pattern::Running)
        step(RunningPattern, RunningStep);
    if (m.pattern == Pattern::Flashing)
        step(FlashPattern, FlashStep);
}
