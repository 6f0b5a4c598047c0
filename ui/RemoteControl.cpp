#include "ui/RemoteControl.h"

#include "platform/Errors.h"
#include "platform/Services.h"
#include "platform/Timer.h"
#include "ui/Widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {

using Mode = TForm1::Mode;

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

// A text the operator could have typed into the edit.
bool Typeable(const QLineEdit *edit, const QString &text)
{
    if (text.size() > edit->maxLength())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

void WatchWindowChanges(TForm1 &form, QObject *context, const std::function<void()> &changed)
{
    for (QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        if (button->isCheckable())
            QObject::connect(button, &QAbstractButton::toggled, context, changed);
        else
            QObject::connect(button, &QAbstractButton::clicked, context, changed);
    }
    for (QLineEdit *edit : form.findChildren<QLineEdit *>())
        QObject::connect(edit, &QLineEdit::textChanged, context, changed);
    for (QAction *item : form.findChildren<QAction *>())
        QObject::connect(item, &QAction::triggered, context, changed);
    QObject::connect(form.ComboBox1, &QComboBox::currentIndexChanged, context, changed);
    // The time-point check's acting tick disarms its row; the other timers change the
    // outputs alone, which come with OutputsChanged.
    QObject::connect(form.Timer3, &TTimer::Ticked, context, changed);
}

RemoteControl::RemoteControl(TForm1 &form, QObject *parent) : BoxControl(parent), m_form(form)
{
    connect(&m_form, &TForm1::OutputsRead, this, [this](quint8 outputs) {
        if (m_outputs == outputs)
            return;
        m_outputs = outputs;
        emit OutputsChanged(outputs);
        CheckSoon();
    });
    WatchWindowChanges(m_form, this, [this] { CheckSoon(); });
    connect(m_form.Timer4, &TTimer::Ticked, this, [this] { emit ClockTicked(Clock()); });
    const std::pair<TTimer *, const char *> sources[] = {
        {m_form.Timer1, "lamp refresh"},     {m_form.Timer2, "light-show step"},
        {m_form.Timer3, "time-point check"}, {m_form.Timer4, "clock"},
        {m_form.Timer5, "schedule tick"},
    };
    for (const auto &[timer, source] : sources) {
        connect(timer, &TTimer::ErrorReported, this,
                [this, source](const QString &message) { emit Fault(QLatin1String(source), message); });
    }
    m_announced = State();
}

void RemoteControl::ReadBackAfterWrites()
{
    m_form.SetReadBackAfterWrites(true);
}

// Runs a handler as the window runs one, with its boxes turned into the outcome.
Outcome RemoteControl::Act(const std::function<void()> &handler)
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

// Why the window would not take a command for a control that is disabled now; its
// panel is usable in the modes where panelUsable holds.
Outcome RemoteControl::NotNow(bool panelUsable, const QString &what) const
{
    QString reason;
    if (!panelUsable)
        reason = QStringLiteral("%1 is disabled in %2 mode").arg(what, ModeWord(Mode()));
    else if (Mode() == TForm1::Mode::TimePeriod && m_form.Button6->isEnabled())
        reason = QStringLiteral("%1 is disabled until the schedule is stopped").arg(what);
    else
        reason = QStringLiteral("%1 cannot be changed now").arg(what);
    return {Outcome::NotNow, reason};
}

bool RemoteControl::In(TForm1::Mode mode) const
{
    return Mode() == mode;
}

Outcome RemoteControl::SetText(QLineEdit *edit, bool panelUsable, const QString &text, const QString &what)
{
    if (!Typeable(edit, text)) {
        return {Outcome::BadValue, QStringLiteral("%1: a text of at most %2 characters without control characters")
                                       .arg(what).arg(edit->maxLength())};
    }
    if (!edit->isEnabled())
        return NotNow(panelUsable, what);
    return Act([&] { edit->setText(text); });
}

Outcome RemoteControl::SetBox(QAbstractButton *box, bool panelUsable, bool on,
                              const std::function<void()> &handler, const QString &what)
{
    if (!box->isEnabled())
        return NotNow(panelUsable, what);
    return Act([&] { SetChecked(box, on, handler); });
}

Outcome RemoteControl::SetRelay(int relay, bool on)
{
    if (auto refusal = OutOfRange(relay, Channels, "relay", "relays"))
        return *refusal;
    const int channel = relay - 1;
    QCheckBox *box = m_form.manualBox[channel];
    if (!box->isEnabled())
        return NotNow(In(TForm1::Mode::Manual), QStringLiteral("manual switching"));
    return Act([&] {
        if (box->isChecked() != on) {
            SetChecked(box, on, [&] { m_form.ManualBoxClick(channel); });
            return;
        }
        // The box shows the wanted state already; the port may not (after another
        // mode, or a failed write): then the box's handler puts it right.
        const bool bitOn = ReadOutputs() >> ManualChannelBit(channel) & 1;
        if (bitOn != on)
            m_form.ManualBoxClick(channel);
    });
}

Outcome RemoteControl::SetAll(bool on)
{
    QPushButton *button = on ? m_form.Button2 : m_form.Button3;
    if (!button->isEnabled())
        return NotNow(In(TForm1::Mode::Manual) || In(TForm1::Mode::TimePeriod), button->text());
    return Act([&] { on ? m_form.Button2Click() : m_form.Button3Click(); });
}

Outcome RemoteControl::SetMode(const QString &word)
{
    const auto mode = ModeFromWord(word);
    if (!mode || word != ModeWord(*mode))
        return {Outcome::BadValue, QStringLiteral("mode must be %1").arg(ModeWords().join(QStringLiteral(", ")))};
    QRadioButton *button = m_form.modeButton[int(*mode)];
    if (!button->isEnabled())
        return NotNow(true, QStringLiteral("the %1 mode").arg(word));
    return Act([&] { m_form.ModeItemClick(*mode); });
}

Outcome RemoteControl::SetPattern(const QString &word)
{
    const auto pattern = PatternFromWord(word);
    if (!pattern || *pattern == Pattern::None)
        return {Outcome::BadValue, QStringLiteral("pattern must be running or flashing")};
    QRadioButton *button = *pattern == Pattern::Running ? m_form.RadioButton1 : m_form.RadioButton2;
    if (!button->isEnabled())
        return NotNow(In(TForm1::Mode::LightShow), QStringLiteral("the light show"));
    return Act([&] { button->setChecked(true); }); // the pattern buttons have no handler
}

Outcome RemoteControl::SetDelay(const QString &text)
{
    return SetText(m_form.Edit9, In(TForm1::Mode::LightShow), text, QStringLiteral("the light show's delay"));
}

Outcome RemoteControl::StartLightShow()
{
    if (!m_form.Button1->isEnabled())
        return NotNow(In(TForm1::Mode::LightShow), QStringLiteral("the light show"));
    return Act([&] { m_form.Button1Click(); });
}

Outcome RemoteControl::StopLightShow()
{
    if (!m_form.Button4->isEnabled())
        return NotNow(In(TForm1::Mode::LightShow), QStringLiteral("the light show"));
    return Act([&] { m_form.Button4Click(); });
}

Outcome RemoteControl::ChooseTimePointRow(int row)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    const int r = row - 1;
    return SetBox(m_form.channelButton[r], In(TForm1::Mode::TimePoint), true, [&] { m_form.ChannelButtonClick(r); },
                  QStringLiteral("time-point row %1").arg(row));
}

Outcome RemoteControl::SetTimePointText(int row, const QString &text)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    return SetText(m_form.timeEdit[row - 1], In(TForm1::Mode::TimePoint), text, QStringLiteral("the time of row %1").arg(row));
}

Outcome RemoteControl::SetTimePointOff(int row, bool armed)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    const int r = row - 1;
    return SetBox(m_form.offBox[r], In(TForm1::Mode::TimePoint), armed, [&] { m_form.OffBoxClick(r); },
                  QStringLiteral("the off box of row %1").arg(row));
}

Outcome RemoteControl::SetTimePointOn(int row, bool armed)
{
    if (auto refusal = OutOfRange(row, Channels, "time-point row", "rows"))
        return *refusal;
    const int r = row - 1;
    return SetBox(m_form.onBox[r], In(TForm1::Mode::TimePoint), armed, [&] { m_form.OnBoxClick(r); },
                  QStringLiteral("the on box of row %1").arg(row));
}

Outcome RemoteControl::SetWeekday(int page, int day, bool chosen)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    if (auto refusal = OutOfRange(day, Weekdays, "weekday", "weekdays (Monday first)"))
        return *refusal;
    return SetBox(m_form.weekdayBox[page - 1][day - 1], In(TForm1::Mode::TimePeriod), chosen, [] { },
                  QStringLiteral("the weekdays of page %1").arg(page));
}

Outcome RemoteControl::SetPeriodEnabled(int page, int period, bool enabled)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    if (auto refusal = OutOfRange(period, Periods, "period", "periods"))
        return *refusal;
    const int p = page - 1, q = period - 1;
    return SetBox(m_form.enableBox[p][q], In(TForm1::Mode::TimePeriod), enabled, [&] { m_form.PeriodEnableClick(p, q); },
                  QStringLiteral("period %1 of page %2").arg(period).arg(page));
}

Outcome RemoteControl::SetPeriodStart(int page, int period, const QString &text)
{
    return SetPeriodTime(page, period, false, text);
}

Outcome RemoteControl::SetPeriodEnd(int page, int period, const QString &text)
{
    return SetPeriodTime(page, period, true, text);
}

Outcome RemoteControl::SetPeriodTime(int page, int period, bool end, const QString &text)
{
    if (auto refusal = OutOfRange(page, Channels, "schedule page", "pages"))
        return *refusal;
    if (auto refusal = OutOfRange(period, Periods, "period", "periods"))
        return *refusal;
    QLineEdit *edit = (end ? m_form.endEdit : m_form.startEdit)[page - 1][period - 1];
    return SetText(edit, In(TForm1::Mode::TimePeriod), text,
                   QStringLiteral("the %1 of period %2 of page %3").arg(end ? "end" : "start").arg(period).arg(page));
}

Outcome RemoteControl::ArmSchedule()
{
    if (!m_form.Button5->isEnabled())
        return NotNow(In(TForm1::Mode::TimePeriod), QStringLiteral("arming the schedule"));
    return Act([&] { m_form.Button5Click(); });
}

Outcome RemoteControl::StopSchedule()
{
    if (!m_form.Button6->isEnabled()) {
        if (Mode() == TForm1::Mode::TimePeriod)
            return {Outcome::NotNow, QStringLiteral("the schedule is not armed")};
        return NotNow(In(TForm1::Mode::TimePeriod), QStringLiteral("stopping the schedule"));
    }
    return Act([&] { m_form.Button6Click(); });
}

Outcome RemoteControl::SetBase(const QString &text)
{
    QComboBox *selector = m_form.ComboBox1;
    const int index = selector->findText(text, Qt::MatchFixedString); // either case, as the hex digits
    if (index < 0) {
        QStringList bases;
        for (int i = 0; i < selector->count(); ++i)
            bases << selector->itemText(i);
        return {Outcome::BadValue, QStringLiteral("base must be %1").arg(bases.join(QStringLiteral(", ")))};
    }
    if (!selector->isEnabled())
        return NotNow(true, QStringLiteral("the port base"));
    return Act([&] {
        selector->setCurrentIndex(index);
        m_form.ComboBox1Change();
    });
}

ControlState RemoteControl::State() const
{
    const TForm1 &f = m_form;
    const auto flag = [](const QAbstractButton *box) { return ControlState::Flag{box->isChecked(), box->isEnabled()}; };
    const auto text = [](const QLineEdit *edit) { return ControlState::Text{edit->text(), edit->isEnabled()}; };
    ControlState state;
    state.outputs = m_outputs;
    state.powerOn = PowerOnChoice();
    state.mode = Mode();
    state.base = f.ComboBox1->currentText();
    for (int channel = 0; channel < Channels; ++channel)
        state.relays[channel] = flag(f.manualBox[channel]);
    state.allOnOffEnabled = f.Button2->isEnabled();
    state.pattern = f.RadioButton1->isChecked() ? Pattern::Running
                  : f.RadioButton2->isChecked() ? Pattern::Flashing
                                                : Pattern::None;
    state.delay = text(f.Edit9);
    state.lightShowRunning = f.Timer2->Enabled();
    state.lightShowEnabled = f.Button1->isEnabled();
    for (int row = 0; row < Channels; ++row) {
        state.timePoints[row] = {flag(f.channelButton[row]), text(f.timeEdit[row]), flag(f.offBox[row]),
                                 flag(f.onBox[row])};
    }
    for (int page = 0; page < Channels; ++page) {
        ControlState::Page &p = state.schedule[page];
        for (int day = 0; day < Weekdays; ++day)
            p.weekdays[day] = flag(f.weekdayBox[page][day]);
        for (int period = 0; period < Periods; ++period) {
            p.periods[period] = {flag(f.enableBox[page][period]), text(f.startEdit[page][period]),
                                 text(f.endEdit[page][period])};
        }
    }
    state.scheduleArmed = f.Timer5->Enabled();
    state.armEnabled = f.Button5->isEnabled();
    state.stopEnabled = f.Button6->isEnabled();
    return state;
}

QString RemoteControl::Clock() const
{
    return m_form.Label28->text();
}

// Compared once the handler that made the change has ended, never inside it.
void RemoteControl::CheckSoon()
{
    if (m_checkPending)
        return;
    m_checkPending = true;
    QMetaObject::invokeMethod(this, &RemoteControl::CompareState, Qt::QueuedConnection);
}

void RemoteControl::CompareState()
{
    m_checkPending = false;
    ControlState state = State();
    if (state == m_announced)
        return;
    m_announced = std::move(state);
    emit Changed();
}
