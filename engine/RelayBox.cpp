#include "engine/RelayBox.h"

#include "channels/Channels.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/Services.h"
#include "platform/TimeText.h"
#include "platform/Timer.h"
#include "port/LptPort.h"
#include "port/WinIo.h"

#include <QScopeGuard>
#include <QTime>
#include <utility>

namespace {

// The first default start of each page, after which every time steps by ten seconds:
// start 1, end 1, start 2, …, end 3.
constexpr int FirstDefaultSeconds[Channels] = {0, 2, 5, 7, 9, 12, 65, 120};
constexpr int Wednesday = 2;

QString DefaultTime(int page, int slot)
{
    return QTime(17, 0).addSecs(FirstDefaultSeconds[page] + 10 * slot).toString(QStringLiteral("HH:mm:ss"));
}

BoxModel InitialModel()
{
    BoxModel model;
    model.rows[0].time.text = QStringLiteral("18:01:55");
    for (int page = 0; page < Channels; ++page) {
        BoxModel::Page &p = model.pages[page];
        p.weekdays[Wednesday] = true;
        for (int period = 0; period < Periods; ++period) {
            p.periods[period].start.text = DefaultTime(page, 2 * period);
            p.periods[period].end.text = DefaultTime(page, 2 * period + 1);
        }
    }
    return model;
}

} // namespace

RelayBox::RelayBox(QObject *parent) : BoxControl(parent), m(InitialModel())
{
    Start();
    m_shown = Model();
    m_announced = State();
}

RelayBox::~RelayBox() = default;

void RelayBox::Start()
{
    CheckDriver();
    // Started only now, so that no lamp refresh runs while the driver box is open.
    Timer1 = new TTimer(this, "Timer1", 90, true, [this] { Timer1Timer(); });
    // A port that fails every read would otherwise raise a box every 90 ms.
    Timer1->ReportRepeatedErrorsOnce();
    Timer2 = new TTimer(this, "Timer2", 20, false, [this] { Timer2Timer(); });
    Timer3 = new TTimer(this, "Timer3", 1000, true, [this] { Timer3Timer(); });
    Timer4 = new TTimer(this, "Timer4", 1000, true, [this] { Timer4Timer(); });
    Timer5 = new TTimer(this, "Timer5", 1000, false, [this] { Timer5Timer(); });
    const std::pair<TTimer *, const char *> sources[] = {
        {Timer1, "lamp refresh"},     {Timer2, "light-show step"}, {Timer3, "time-point check"},
        {Timer4, "clock"},            {Timer5, "schedule tick"},
    };
    for (const auto &[timer, source] : sources) {
        connect(timer, &TTimer::ErrorReported, this,
                [this, source](const QString &message) { emit Fault(QLatin1String(source), message); });
    }
    connect(Timer4, &TTimer::Ticked, this, [this] { emit ClockTicked(Clock()); });
    StartPulseTimers();
    ComboBox1Change();
    // The start-up handler runs once the box is set up; an error it raises is
    // reported and start-up goes on.
    RunGuarded([this] { FormCreate(); });
}

// Without the port-I/O library the box cannot reach the relays: it says so and the
// program ends as soon as its message loop runs.
void RelayBox::CheckDriver()
{
    if (WinIoDriver.IsLoaded())
        return;
    Platform().dialogs->ShowDriverError();
    RequestTerminate();
}

void RelayBox::FormCreate()
{
    Action action(*this);
    for (int mode = 0; mode < 3; ++mode) {
        if (m.mode == ControlMode(mode))
            m.modeMarks[mode] = true;
    }
    for (int period = 0; period < 2; ++period) {
        m.pages[0].periods[period].start.enabled = false;
        m.pages[0].periods[period].end.enabled = false;
    }
    WriteOutputs(0);
}

BoxModel RelayBox::Model() const
{
    BoxModel model = m;
    model.timePointWatching = Timer3->Enabled();
    model.lightShowRunning = Timer2->Enabled();
    model.lightShowInterval = Timer2->Interval();
    model.scheduleArmed = Timer5->Enabled();
    return model;
}

void RelayBox::SetQuietly(const std::function<void(BoxModel &)> &change)
{
    Action action(*this);
    change(m);
}

void RelayBox::PickBase(const QString &text)
{
    Action action(*this);
    m.base = text;
    ComboBox1Change();
}

void RelayBox::ComboBox1Change()
{
    LptPort.SetBase(static_cast<uint16_t>(StrToInt(m.base)));
}

// The byte to the data register, then the strobe pulse on the control register.
void RelayBox::WriteAndStrobe(int value)
{
    const auto base = static_cast<uint16_t>(StrToInt(m.base));
    LptPort.SetBase(base);
    LptPort.WriteData(static_cast<uint8_t>(value & 0xFF));
    Timer1->SetEnabled(false);

    // Should a port write fail, the base must still end on the data register and the
    // lamp refresh must run again, or every later read-back would go astray.
    struct Restore {
        ~Restore()
        {
            LptPort.SetBase(base);
            lamps->SetEnabled(true);
        }
        uint16_t base;
        TTimer *lamps;
    } restore{base, Timer1};

    LptPort.SetBase(LptPort.ControlPort);
    Pause &pause = *Platform().pause;
    LptPort.WriteData(0);
    pause.Sleep1ms();
    LptPort.WriteData(1);
    pause.Sleep1ms();
    LptPort.WriteData(0);
}

void RelayBox::WriteOutputs(int value)
{
    const auto byte = static_cast<quint8>(value & 0xFF);
    emit OutputsAboutToBeWritten(byte);
    const quint8 before = m_outputs.value_or(0);
    try {
        WriteAndStrobe(value);
    } catch (const EPortError &error) {
        emit OutputsWriteFailed(byte, CurrentCause(), QString::fromUtf8(error.what()));
        throw;
    }
    emit OutputsWritten(before, byte, CurrentCause());
    if (!m_readBackAfterWrites)
        return;
    // A read that fails here is left to the lamp refresh, which reports it; the write
    // itself has succeeded and its handler goes on.
    try {
        NoteOutputs(ReadOutputs());
    } catch (const EPortError &) {
    }
}

void RelayBox::NoteOutputs(quint8 outputs)
{
    emit OutputsRead(outputs);
    if (m_outputs == outputs)
        return;
    m_outputs = outputs;
    emit OutputsChanged(outputs);
    CheckSoon();
}

void RelayBox::Timer1Timer()
{
    NoteOutputs(ReadOutputs());
}

// The clock is no control of the set-up: its tick is told with ClockTicked alone, so
// that a second going by re-shows, compares and saves nothing.
void RelayBox::Timer4Timer()
{
    const QDateTime now = Platform().clock->Now();
    m_clock = LongTimeText(now.time());
    // A new day brings the sun times' new clock times into the state.
    if (std::exchange(m_clockDate, now.date()) != now.date() && m.location)
        CheckSoon();
}

// A message box waits for its click in an event loop of its own, where the timers go
// on ticking: what their actions change is shown meanwhile, as if no action ran.
void RelayBox::Say(const QString &text)
{
    ShowChanges();
    const int depth = std::exchange(m_depth, 0);
    const auto restore = qScopeGuard([this, depth] { m_depth = depth; });
    Platform().dialogs->ShowMessage(text);
}

void RelayBox::ShowChanges()
{
    BoxModel model = Model();
    if (model == m_shown)
        return;
    m_shown = std::move(model);
    emit ControlsChanged();
    CheckSoon();
}

// Compared once the command or handler that made the change has ended, never inside it.
void RelayBox::CheckSoon()
{
    if (m_checkPending)
        return;
    m_checkPending = true;
    QMetaObject::invokeMethod(this, &RelayBox::CompareState, Qt::QueuedConnection);
}

void RelayBox::CompareState()
{
    m_checkPending = false;
    ControlState state = State();
    if (state == m_announced)
        return;
    m_announced = std::move(state);
    emit Changed();
}

// A control is usable only where its panel is.
ControlState RelayBox::State() const
{
    ControlState state;
    state.outputs = m_outputs;
    state.powerOn = PowerOnChoice();
    state.location = m.location;
    state.mode = m.mode;
    state.base = m.base;
    for (int channel = 0; channel < Channels; ++channel) {
        state.relays[channel] = {m.manual[channel], m.manualPanel};
        const auto &pulse = m_pulses[channel];
        state.relayInfo[channel] = {m.relays[channel].name, m.relays[channel].pulseMs,
                                    pulse ? std::optional(pulse->at) : std::nullopt, pulse && pulse->on};
    }
    state.allOnOffEnabled = m.allOnOff;
    state.pattern = m.pattern;
    state.delay = {m.delay, m.lightShowPanel, std::nullopt}; // a delay is no sun time
    state.lightShowRunning = Timer2->Enabled();
    state.lightShowEnabled = m.lightShowPanel;
    const bool rows = m.timePointPanel;
    for (int row = 0; row < Channels; ++row) {
        const BoxModel::Row &r = m.rows[row];
        state.timePoints[row] = {{r.chosen, rows}, {r.time.text, rows && r.time.enabled, SunToday(r.time.text)},
                                 {r.off.checked, rows && r.off.enabled}, {r.on.checked, rows && r.on.enabled}};
    }
    const bool pages = m.pagesUsable && m.pagesOpened;
    for (int page = 0; page < Channels; ++page) {
        const BoxModel::Page &p = m.pages[page];
        ControlState::Page &s = state.schedule[page];
        for (int day = 0; day < Weekdays; ++day)
            s.weekdays[day] = {p.weekdays[day], pages};
        s.overnight = {p.overnight, pages};
        for (int period = 0; period < Periods; ++period) {
            const BoxModel::Period &q = p.periods[period];
            s.periods[period] = {{q.enabled, pages}, {q.start.text, pages && q.start.enabled, SunToday(q.start.text)},
                                 {q.end.text, pages && q.end.enabled, SunToday(q.end.text)}};
        }
    }
    state.scheduleArmed = Timer5->Enabled();
    state.armEnabled = m.armEnabled;
    state.stopEnabled = m.stopEnabled;
    return state;
}
