// The commands of every face other than the window: each runs through the box's own
// handler, as the operator's click would, and is refused with a one-line reason when
// the box would not take it now: its control is disabled, as the window shows it.

#include "engine/RelayBox.h"

#include "channels/Channels.h"
#include "platform/Errors.h"
#include "platform/Services.h"
#include "port/LptPort.h"

#include <algorithm>

namespace {

// The longest text an entry takes, as the window's edits do.
constexpr int MaxTextLength = 32767;

QString OneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// In place of the window's boxes while a command runs: what they would have shown
// is kept for the caller, and nothing waits for a click.
class SaidDialogs : public Dialogs {
public:
    explicit SaidDialogs(QStringList &said) : m_said(said), m_window(Platform().dialogs)
    {
        Platform().dialogs = this;
    }
    ~SaidDialogs() override { Platform().dialogs = m_window; }

    void ShowMessage(const QString &text) override { m_said << OneLine(text); }
    void ShowError(const QString &message) override { m_said << OneLine(ErrorBoxText(message)); }
    void OpenError(const QString &message, std::function<void()> closed) override
    {
        ShowError(message);
        closed();
    }
    void ShowDriverError() override { m_window->ShowDriverError(); }

private:
    QStringList &m_said;
    Dialogs *m_window;
};

// A number from 1 to count, or the refusal that names the range.
std::optional<Outcome> OutOfRange(int number, int count, const char *what, const char *plural)
{
    if (number >= 1 && number <= count)
        return std::nullopt;
    return Outcome{Outcome::BadValue, QStringLiteral("no %1 %2; %3 are 1 to %4")
                                          .arg(QLatin1String(what)).arg(number)
                                          .arg(QLatin1String(plural)).arg(count)};
}

// A text the operator could have typed into the entry.
bool Typeable(const QString &text)
{
    if (text.size() > MaxTextLength)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

// Runs a handler as the window runs one, with its boxes turned into the outcome.
Outcome RelayBox::Act(const std::function<void()> &handler)
{
    QStringList said;
    Outcome outcome;
    {
        SaidDialogs dialogs(said);
        try {
            handler();
        } catch (const EPortError &error) {
            outcome = {Outcome::PortFailed, ErrorBoxText(QString::fromUtf8(error.what()))};
        } catch (const std::exception &error) {
            said << OneLine(ErrorBoxText(QString::fromUtf8(error.what())));
        }
    }
    CheckSoon();
    if (outcome.Ok() && !said.isEmpty())
        outcome = {Outcome::WindowSaid, said.join(QStringLiteral("; "))};
    return outcome;
}

// Why the box does not take a command for a control that is disabled now; its
// panel is usable in the modes where panelUsable holds.
Outcome RelayBox::NotNow(bool panelUsable, const QString &what) const
{
    QString reason;
    if (!panelUsable)
        reason = QStringLiteral("%1 is disabled in %2 mode").arg(what, ModeWord(m.mode));
    else if (In(ControlMode::TimePeriod) && m.stopEnabled)
        reason = QStringLiteral("%1 is disabled until the schedule is stopped").arg(what);
    else
        reason = QStringLiteral("%1 cannot be changed now").arg(what);
    return {Outcome::NotNow, reason};
}

Outcome RelayBox::SetText(const ControlState::Text &control, bool panelUsable, const QString &text,
                          const QString &what, const std::function<void()> &type)
{
    if (!Typeable(text)) {
        return {Outcome::BadValue, QStringLiteral("%1: a text of at most %2 characters without control characters")
                                       .arg(what).arg(MaxTextLength)};
    }
    if (!control.enabled)
        return NotNow(panelUsable, what);
    return Act(type);
}

// A sun time typed where the box has no place to compute it for.
std::optional<Outcome> RelayBox::SunRefusal(const QString &text, const QString &what) const
{
    if (SunProblem(text).isEmpty())
        return std::nullopt;
    return Outcome{Outcome::BadValue,
                   QStringLiteral("%1: a sun time needs the box's place: start Tolvane with --location LAT,LON").arg(what)};
}

Outcome RelayBox::SetBox(const ControlState::Flag &control, bool panelUsable, const std::function<void()> &tick,
                         const QString &what)
{
    if (!control.enabled)
        return NotNow(panelUsable, what);
    return Act(tick);
}

// Why relay n cannot be switched now, or nothing.
std::optional<Outcome> RelayBox::RelayRefusal(int relay) const
{
    if (auto refusal = OutOfRange(relay, Channels, "relay", "relays"))
        return refusal;
    if (!m.manualPanel)
        return NotNow(In(ControlMode::Manual), QStringLiteral("manual switching"));
    return std::nullopt;
}

Outcome RelayBox::SetRelay(int relay, bool on)
{
    if (auto refusal = RelayRefusal(relay))
        return *refusal;
    return Act([&] { SwitchRelay(relay - 1, on); });
}

Outcome RelayBox::SetRelays(const RelayChange &change)
{
    if ((change.on & change.off) || (change.on & change.toggle) || (change.off & change.toggle))
        return {Outcome::BadValue, QStringLiteral("a relay may be named once: on, off or toggle")};
    const quint8 named = change.on | change.off | change.toggle;
    for (int channel = 0; channel < Channels; ++channel) {
        if (named & 1 << channel) {
            if (auto refusal = RelayRefusal(channel + 1))
                return *refusal;
        }
    }
    return Act([&] { WriteRelays(change); });
}

Outcome RelayBox::Pulse(int relay, bool on, int ms)
{
    if (auto refusal = OutOfRange(relay, Channels, "relay", "relays"))
        return *refusal;
    const int length = ms ? ms : m.relays[relay - 1].pulseMs;
    if (length == 0)
        return {Outcome::BadValue, QStringLiteral("relay %1 has no pulse length of its own: give one").arg(relay)};
    if (length < MinPulseMs || length > MaxPulseMs)
        return {Outcome::BadValue, QStringLiteral("a pulse lasts %1 ms to %2 ms").arg(MinPulseMs).arg(MaxPulseMs)};
    if (auto refusal = RelayRefusal(relay))
        return *refusal;
    return Act([&] { StartPulse(relay - 1, on, length); });
}

Outcome RelayBox::SetRelayName(int relay, const QString &name)
{
    if (auto refusal = OutOfRange(relay, Channels, "relay", "relays"))
        return *refusal;
    const QString trimmed = name.trimmed();
    if (!IsRelayName(trimmed)) {
        return {Outcome::BadValue, QStringLiteral("a relay's name is at most %1 letters, digits, marks, blanks "
                                                  "or symbols on one line")
                                       .arg(MaxRelayNameLength)};
    }
    return Act([&] { SetQuietly([&](BoxModel &model) { model.relays[relay - 1].name = trimmed; }); });
}

Outcome RelayBox::SetPulseLength(int relay, int ms)
{
    if (auto refusal = OutOfRange(relay, Channels, "relay", "relays"))
        return *refusal;
    if (ms != 0 && (ms < MinPulseMs || ms > MaxPulseMs)) {
        return {Outcome::BadValue,
                QStringLiteral("a pulse lasts %1 ms to %2 ms; 0 for none").arg(MinPulseMs).arg(MaxPulseMs)};
    }
    return Act([&] { SetQuietly([&](BoxModel &model) { model.relays[relay - 1].pulseMs = ms; }); });
}

Outcome RelayBox::SetAll(bool on)
{
    if (!m.allOnOff) {
        return NotNow(In(ControlMode::Manual) || In(ControlMode::TimePeriod),
                      on ? QStringLiteral("全开") : QStringLiteral("全关"));
    }
    return Act([&] { on ? Button2Click() : Button3Click(); });
}

Outcome RelayBox::SetMode(const QString &word)
{
    const auto mode = ModeFromWord(word);
    if (!mode || word != ModeWord(*mode))
        return {Outcome::BadValue, QStringLiteral("mode must be %1").arg(ModeWords().join(QStringLiteral(", ")))};
    return Act([&] { ModeItemClick(*mode); });
}

Outcome RelayBox::SetPattern(const QString &word)
{
    const auto pattern = PatternFromWord(word);
    if (!pattern || *pattern == Pattern::None)
        return {Outcome::BadValue, QStringLiteral("pattern must be running or flashing")};
    if (!m.lightShowPanel)
        return NotNow(In(ControlMode::LightShow), QStringLiteral("the light show"));
    return Act([&] { PickPattern(*pattern); });
}

Outcome RelayBox::SetDelay(const QString &text)
{
    return SetText(State().delay, In(ControlMode::LightShow), text, QStringLiteral("the light show's delay"),
                   [&] { TypeDelay(text); });
}

Outcome RelayBox::StartLightShow()
{
    if (!m.lightShowPanel)
        return NotNow(In(ControlMode::LightShow), QStringLiteral("the light show"));
    return Act([&] { Button1Click(); });
}

Outcome RelayBox::StopLightShow()
{
    if (!m.lightShowPanel)
        return NotNow(In(ControlMode::LightShow), QStringLiteral("the light show"));
    return Act([&] { Button4Click(); });
}

Outcome RelayBox::ChooseTimePointRow(int row)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    return SetBox(State().timePoints[row - 1].chosen, In(ControlMode::TimePoint),
                  [&] { PickTimePointRow(row - 1); }, QStringLiteral("time-point row %1").arg(row));
}

Outcome RelayBox::SetTimePointText(int row, const QString &text)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    const QString what = QStringLiteral("the time of row %1").arg(row);
    if (auto refusal = SunRefusal(text, what))
        return *refusal;
    return SetText(State().timePoints[row - 1].time, In(ControlMode::TimePoint), text, what,
                   [&] { TypeTime(row - 1, text); });
}

Outcome RelayBox::SetTimePointOff(int row, bool armed)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    return SetBox(State().timePoints[row - 1].off, In(ControlMode::TimePoint), [&] { TickOffBox(row - 1, armed); },
                  QStringLiteral("the off box of row %1").arg(row));
}

Outcome RelayBox::SetTimePointOn(int row, bool armed)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    return SetBox(State().timePoints[row - 1].on, In(ControlMode::TimePoint), [&] { TickOnBox(row - 1, armed); },
                  QStringLiteral("the on box of row %1").arg(row));
}

Outcome RelayBox::SetWeekday(int page, int day, bool chosen)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    if (auto refusal = OutOfRange(day, Weekdays, "weekday", "weekdays (Monday first)"))
        return *refusal;
    return SetBox(State().schedule[page - 1].weekdays[day - 1], In(ControlMode::TimePeriod),
                  [&] { TickWeekday(page - 1, day - 1, chosen); }, QStringLiteral("the weekdays of page %1").arg(page));
}

Outcome RelayBox::SetOvernight(int page, bool on)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    return SetBox(State().schedule[page - 1].overnight, In(ControlMode::TimePeriod),
                  [&] { TickOvernight(page - 1, on); }, QStringLiteral("the overnight setting of page %1").arg(page));
}

Outcome RelayBox::SetPeriodEnabled(int page, int period, bool enabled)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    if (auto refusal = OutOfRange(period, Periods, "period", "periods"))
        return *refusal;
    return SetBox(State().schedule[page - 1].periods[period - 1].enabled, In(ControlMode::TimePeriod),
                  [&] { TickPeriod(page - 1, period - 1, enabled); },
                  QStringLiteral("period %1 of page %2").arg(period).arg(page));
}

Outcome RelayBox::SetPeriodStart(int page, int period, const QString &text)
{
    return SetPeriodTime(page, period, false, text);
}

Outcome RelayBox::SetPeriodEnd(int page, int period, const QString &text)
{
    return SetPeriodTime(page, period, true, text);
}

Outcome RelayBox::SetPeriodTime(int page, int period, bool end, const QString &text)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    if (auto refusal = OutOfRange(period, Periods, "period", "periods"))
        return *refusal;
    const QString what = QStringLiteral("the %1 of period %2 of page %3").arg(end ? "end" : "start").arg(period).arg(page);
    if (auto refusal = SunRefusal(text, what))
        return *refusal;
    const ControlState state = State();
    const ControlState::Period &p = state.schedule[page - 1].periods[period - 1];
    return SetText(end ? p.end : p.start, In(ControlMode::TimePeriod), text, what,
                   [&] { TypePeriodTime(page - 1, period - 1, end, text); });
}

Outcome RelayBox::ArmSchedule()
{
    if (!m.armEnabled)
        return NotNow(In(ControlMode::TimePeriod), QStringLiteral("arming the schedule"));
    return Act([&] { Button5Click(); });
}

Outcome RelayBox::StopSchedule()
{
    if (!m.stopEnabled) {
        if (In(ControlMode::TimePeriod))
            return {Outcome::NotNow, QStringLiteral("the schedule is not armed")};
        return NotNow(In(ControlMode::TimePeriod), QStringLiteral("stopping the schedule"));
    }
    return Act([&] { Button6Click(); });
}

Outcome RelayBox::SetBase(const QString &text)
{
    const auto base = std::find_if(PortBases.begin(), PortBases.end(), [&](const QString &known) {
        return known.compare(text, Qt::CaseInsensitive) == 0; // either case, as the hex digits
    });
    if (base == PortBases.end())
        return {Outcome::BadValue, QStringLiteral("base must be %1").arg(PortBases.join(QStringLiteral(", ")))};
    return Act([&] { PickBase(*base); });
}
