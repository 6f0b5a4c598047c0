#pragma once
// The one way in for every face other than the window itself (MQTT, the web page, the
// kept set-up): commands with what became of them, the state as a snapshot, and
// signals when it changes. Channels, rows, pages, weekdays and periods are numbered
// from 1 here, as faces show them. A command never waits for a click: what the box
// would have said to the operator, and a port error, go back to the caller instead.

#include "engine/ControlState.h"
#include "engine/Words.h"

#include <QObject>
#include <QString>
#include <optional>
#include <utility>

class BoxControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A face that publishes the state asks for the data register to be read back right
    // after every output write, so that it learns of each change at once.
    virtual void ReadBackAfterWrites() = 0;

    // What the commands made while it lives write is caused by this caller (the face,
    // and the topic or session it serves); the one before comes back as it ends.
    class Caller {
    public:
        Caller(BoxControl &box, Cause cause) : m_box(box), m_saved(std::exchange(box.m_cause, std::move(cause))) { }
        ~Caller() { m_box.m_cause = std::move(m_saved); }
        Caller(const Caller &) = delete;
        Caller &operator=(const Caller &) = delete;

    private:
        BoxControl &m_box;
        Cause m_saved;
    };

    // Relay n on or off, whatever its switch showed before.
    virtual Outcome SetRelay(int relay, bool on) = 0;
    virtual Outcome SetAll(bool on) = 0;
    // Several relays in one port write, so that they move together; refused as a
    // click on one of them would be.
    virtual Outcome SetRelays(const RelayChange &change) = 0;
    // Relay n on (or off) now and back after ms, 0 for its default length. A later
    // command for the relay, a mode change or all on/off ends the pulse where it is.
    virtual Outcome Pulse(int relay, bool on, int ms) = 0;
    // The operator's name for relay n (empty: none) and its default pulse length in
    // ms (0: none); taken in every mode.
    virtual Outcome SetRelayName(int relay, const QString &name) = 0;
    virtual Outcome SetPulseLength(int relay, int ms) = 0;
    virtual Outcome SetMode(const QString &word) = 0;

    virtual Outcome SetPattern(const QString &word) = 0;
    virtual Outcome SetDelay(const QString &text) = 0;
    virtual Outcome StartLightShow() = 0;
    virtual Outcome StopLightShow() = 0;

    virtual Outcome ChooseTimePointRow(int row) = 0;
    virtual Outcome SetTimePointText(int row, const QString &text) = 0;
    virtual Outcome SetTimePointOff(int row, bool armed) = 0;
    virtual Outcome SetTimePointOn(int row, bool armed) = 0;

    virtual Outcome SetWeekday(int page, int day, bool chosen) = 0;
    // Whether the page's periods may run past midnight (BoxModel::Page::overnight).
    virtual Outcome SetOvernight(int page, bool on) = 0;
    virtual Outcome SetPeriodEnabled(int page, int period, bool enabled) = 0;
    virtual Outcome SetPeriodStart(int page, int period, const QString &text) = 0;
    virtual Outcome SetPeriodEnd(int page, int period, const QString &text) = 0;
    virtual Outcome ArmSchedule() = 0;
    virtual Outcome StopSchedule() = 0;

    virtual Outcome SetBase(const QString &text) = 0;

    // What the relays do at the next start, where a set-up file keeps it: its keeper
    // offers it here, and hears each change through PowerOnChosen.
    void OfferPowerOn(const PowerOn &current);
    std::optional<PowerOn> PowerOnChoice() const { return m_powerOn; }
    // "off", "restore" or a byte such as "0x81"; not taken where nothing keeps it.
    Outcome SetPowerOn(const QString &word);

    virtual ControlState State() const = 0;
    virtual ControlMode Mode() const = 0;
    // The output byte as last read back from the port; nothing before the first read.
    virtual std::optional<quint8> Outputs() const = 0;
    // The clock as the box shows it: the text a time point must match.
    virtual QString Clock() const = 0;

signals:
    // The byte was written to the port: the outputs as last read back before it (0
    // before the first read), and why.
    void OutputsWritten(quint8 before, quint8 after, const Cause &cause);
    // The port refused the byte meant; the outputs stay as they were.
    void OutputsWriteFailed(quint8 meant, const Cause &cause, const QString &error);
    // The light show's steps started or stopped, and why (each step's own write is told
    // with the cause light-show, step).
    void LightShowSwitched(bool running, const Cause &cause);
    // The output byte read back from the port differs from the one read before (or is
    // the first): sent at once, from the read. The lamp refresh's reads of an unchanged
    // byte, ten a second, send nothing.
    void OutputsChanged(quint8 outputs);
    // The state differs from the one last announced; sent once the command or handler
    // that changed it has ended.
    void Changed();
    // A timer's handler failed ("lamp refresh", "Reading port 0x378 failed.").
    void Fault(const QString &source, const QString &message);
    // The clock showed a new second.
    void ClockTicked(const QString &clock);
    // The power-on choice was changed by a command: its keeper saves it.
    void PowerOnChosen(const PowerOn &powerOn);

protected:
    // Why what is written now is written.
    const Cause &CurrentCause() const { return m_cause; }
    // The state is to be compared with the one last announced, once the command or
    // handler now running has ended.
    virtual void CheckSoon() = 0;

private:
    std::optional<PowerOn> m_powerOn;
    Cause m_cause;
};
