#pragma once
// The relay box: its controls, its five timers and the rules that turn an operator's
// action into port accesses. The window shows it and hands it each click; every other
// face commands it through BoxControl. Split by panel: RelayBox.cpp holds the frame
// (start-up, the port base, writing the outputs, the lamps and the clock), each other
// file one panel's rules, Commands.cpp the faces' commands.
//
// An action runs as the window's handler ran it: it may raise the port's error (or a
// conversion error) and end there, and what it tells the operator goes through the
// platform's dialogs.

#include "engine/BoxControl.h"
#include "engine/BoxModel.h"

#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>

class TTimer;

class RelayBox final : public BoxControl {
    Q_OBJECT
public:
    // Starts the box: says so and asks the program to end when the port-I/O library
    // is not bound, starts the lamp refresh, the time-point check and the clock, and
    // switches every relay off.
    explicit RelayBox(QObject *parent = nullptr);
    ~RelayBox() override;

    // The controls as they stand, with the timers' states.
    BoxModel Model() const;
    // Changes controls without running any rule: for bringing a kept set-up back.
    void SetQuietly(const std::function<void(BoxModel &)> &change);

    // The operator's actions: a control changed as a click or typing changes it, and
    // its handler runs when, and only when, it changed.
    void PickBase(const QString &text);
    void PickMode(ControlMode mode);
    void TickManualBox(int channel, bool checked);
    void PickPattern(Pattern pattern);
    void TypeDelay(const QString &text);
    void PickTimePointRow(int row);
    void TypeTime(int row, const QString &text);
    void TickOffBox(int row, bool checked);
    void TickOnBox(int row, bool checked);
    void TickWeekday(int page, int day, bool checked);
    void TickOvernight(int page, bool checked);
    void TickPeriod(int page, int period, bool checked);
    void TypePeriodTime(int page, int period, bool end, const QString &text);

    // The handlers of the buttons and menu items, named as the window names them.
    void ModeItemClick(ControlMode mode);  // N4, N5, N6, N20
    void ManualItemClick(int channel);     // N8 … N15
    void Button1Click();                   // start the light show
    void Button4Click();                   // stop it
    void Button2Click();                   // all on (N17)
    void Button3Click();                   // all off (N18)
    void Button5Click();                   // arm the schedule
    void Button6Click();                   // stop it

    // Writes the low eight bits of value to the data register and pulses the strobe
    // line of the control register 0, 1, 0 with 1 ms pauses, the lamp refresh paused
    // meanwhile.
    void WriteOutputs(int value);

    // Where each pattern goes on from: the light show resumes, whatever came between.
    int32_t RunningStep = 0;
    int32_t FlashStep = 0;

    TTimer *Timer1 = nullptr; // lamp refresh, 90 ms
    TTimer *Timer2 = nullptr; // light-show step, the typed delay
    TTimer *Timer3 = nullptr; // time-point check, 1 s
    TTimer *Timer4 = nullptr; // clock, 1 s
    TTimer *Timer5 = nullptr; // schedule tick, 1 s
    // The end of each relay's pulse, relay n = manual channel n; off between pulses.
    std::array<TTimer *, Channels> PulseTimers{};

    // BoxControl
    void ReadBackAfterWrites() override { m_readBackAfterWrites = true; }
    Outcome SetRelay(int relay, bool on) override;
    Outcome SetAll(bool on) override;
    Outcome SetRelays(const RelayChange &change) override;
    Outcome Pulse(int relay, bool on, int ms) override;
    Outcome SetRelayName(int relay, const QString &name) override;
    Outcome SetPulseLength(int relay, int ms) override;
    Outcome SetMode(const QString &word) override;
    Outcome SetPattern(const QString &word) override;
    Outcome SetDelay(const QString &text) override;
    Outcome StartLightShow() override;
    Outcome StopLightShow() override;
    Outcome ChooseTimePointRow(int row) override;
    Outcome SetTimePointText(int row, const QString &text) override;
    Outcome SetTimePointOff(int row, bool armed) override;
    Outcome SetTimePointOn(int row, bool armed) override;
    Outcome SetWeekday(int page, int day, bool chosen) override;
    Outcome SetOvernight(int page, bool on) override;
    Outcome SetPeriodEnabled(int page, int period, bool enabled) override;
    Outcome SetPeriodStart(int page, int period, const QString &text) override;
    Outcome SetPeriodEnd(int page, int period, const QString &text) override;
    Outcome ArmSchedule() override;
    Outcome StopSchedule() override;
    Outcome SetBase(const QString &text) override;
    ControlState State() const override;
    ControlMode Mode() const override { return m.mode; }
    std::optional<quint8> Outputs() const override { return m_outputs; }
    QString Clock() const override { return m_clock; }

signals:
    // A control changed: sent at once, when the action that changed it ends (or
    // before it tells the operator something), for a view that shows them all.
    void ControlsChanged();
    // The output byte was read back: by the lamp refresh, or after a write when
    // ReadBackAfterWrites is on.
    void OutputsRead(quint8 outputs);
    // The byte is about to be written, before any port access.
    void OutputsAboutToBeWritten(quint8 value);

protected:
    void CheckSoon() override;

private:
    // Marks one action from its start to its end. When the outermost one ends, however
    // it ends, a view hears of the controls it changed and the faces compare the state.
    class Action {
    public:
        explicit Action(RelayBox &box) : m_box(box) { ++m_box.m_depth; }
        ~Action()
        {
            if (--m_box.m_depth == 0)
                m_box.ShowChanges();
        }
        Action(const Action &) = delete;
        Action &operator=(const Action &) = delete;

    private:
        RelayBox &m_box;
    };

    void Start();
    void CheckDriver();
    void FormCreate();
    void ComboBox1Change();
    void ModeButtonClick(ControlMode mode);
    void ManualBoxClick(int channel);
    void SwitchRelay(int channel, bool on);
    void WriteRelays(const RelayChange &change);
    void StartPulseTimers();
    void StartPulse(int channel, bool on, int ms);
    void EndPulse(int channel);
    void CancelPulse(int channel);
    void CancelPulses();
    void SwitchAll(bool on);
    void ClearTimePointActions();
    void ChannelButtonClick(int row);
    void OffBoxClick(int row);
    void OnBoxClick(int row);
    void WarnIfNeverMatches(int row);
    void PeriodEnableClick(int page, int period);
    bool PeriodMatches(int page, int period) const;
    bool OvernightMatches(int page, int period, bool today, bool yesterday) const;
    QString PeriodProblem(int page, int period) const;

    void Timer1Timer();
    void Timer2Timer();
    void RunLightShow(bool on);
    void Timer3Timer();
    void Timer4Timer();
    void Timer5Timer();

    void WriteAndStrobe(int value);
    void NoteOutputs(quint8 outputs);
    // Tells the operator, the controls shown as they are now.
    void Say(const QString &text);
    void ShowChanges();
    void CompareState();

    // Commands.cpp
    Outcome Act(const std::function<void()> &handler);
    Outcome NotNow(bool panelUsable, const QString &what) const;
    std::optional<Outcome> RelayRefusal(int relay) const;
    std::optional<Outcome> SunRefusal(const QString &text, const QString &what) const;
    Outcome SetText(const ControlState::Text &control, bool panelUsable, const QString &text, const QString &what,
                    const std::function<void()> &type);
    Outcome SetBox(const ControlState::Flag &control, bool panelUsable, const std::function<void()> &tick,
                   const QString &what);
    Outcome SetPeriodTime(int page, int period, bool end, const QString &text);
    bool In(ControlMode mode) const { return m.mode == mode; }

    // BoxSunTimes.cpp
    std::optional<ControlState::SunToday> SunToday(const QString &text) const;
    bool TimeReached(const QString &text, const QTime &now) const;
    std::optional<double> PeriodTime(const QString &text) const;
    QString SunProblem(const QString &text) const;

    BoxModel m;
    BoxModel m_shown; // as last announced with ControlsChanged
    QString m_clock;  // the time the clock shows
    QDate m_clockDate; // and the day
    int m_depth = 0;  // actions running, nested
    std::optional<quint8> m_outputs;
    bool m_readBackAfterWrites = false;
    ControlState m_announced;
    bool m_checkPending = false;
    struct PulseEnd {
        QDateTime at;
        bool on = false; // the relay's state when it ends
    };
    std::array<std::optional<PulseEnd>, Channels> m_pulses;
    mutable SunCalendar m_sun; // the sun times of the clock's day, computed once a day
};
