#pragma once
// The one way in for every front end other than the window itself (MQTT, a web page):
// each command runs through the window's own handler, as the operator's click would,
// on the window's thread, one at a time, and is refused with a one-line reason when
// the window would not take it now. Channels, rows, pages, weekdays and periods are
// numbered from 1 here, as front ends show them.
//
// A command never opens a box that waits for a click: what the window would have
// said in a box, and a port error, go back to the caller instead.

#include "engine/ControlState.h"
#include "engine/Words.h"
#include "ui/Unit1.h"

#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

class RemoteControl : public QObject {
    Q_OBJECT
public:
    explicit RemoteControl(TForm1 &form, QObject *parent = nullptr);

    // A front end that publishes the state asks for the data register to be read back
    // right after every output write (see TForm1::SetReadBackAfterWrites).
    void ReadBackAfterWrites();

    // Relay n on or off, whatever the box showed before: a box that already shows the
    // wanted state while the port does not gets its handler run for that state.
    Outcome SetRelay(int relay, bool on);
    Outcome SetAll(bool on);
    Outcome SetMode(const QString &word);

    Outcome SetPattern(const QString &word);
    Outcome SetDelay(const QString &text);
    Outcome StartLightShow();
    Outcome StopLightShow();

    Outcome ChooseTimePointRow(int row);
    Outcome SetTimePointText(int row, const QString &text);
    Outcome SetTimePointOff(int row, bool armed);
    Outcome SetTimePointOn(int row, bool armed);

    Outcome SetWeekday(int page, int day, bool chosen);
    Outcome SetPeriodEnabled(int page, int period, bool enabled);
    Outcome SetPeriodStart(int page, int period, const QString &text);
    Outcome SetPeriodEnd(int page, int period, const QString &text);
    Outcome ArmSchedule();
    Outcome StopSchedule();

    Outcome SetBase(const QString &text);

    // What the relays do at the next start, where a set-up file keeps it: its keeper
    // offers it here, and hears each change through PowerOnChosen.
    void OfferPowerOn(const PowerOn &current);
    std::optional<PowerOn> PowerOnChoice() const { return m_powerOn; }
    // "off", "restore" or a byte such as "0x81"; not taken where nothing keeps it.
    Outcome SetPowerOn(const QString &word);

    ControlState State() const;
    TForm1::Mode Mode() const { return m_form.CheckedMode(); }
    // The output byte as last read back from the port; nothing before the first read.
    std::optional<quint8> Outputs() const { return m_outputs; }
    // The window's clock as it shows it: the text a time point must match.
    QString Clock() const;

signals:
    // The output byte read back from the port differs from the one read before (or is
    // the first): sent at once, from the read. The lamp refresh's reads of an unchanged
    // byte, ten a second, send nothing.
    void OutputsChanged(quint8 outputs);
    // The state differs from the one last announced; sent once the handler that
    // changed it has ended.
    void Changed();
    // A timer's handler failed ("lamp refresh", "Reading port 0x378 failed."), as the
    // window reported it.
    void Fault(const QString &source, const QString &message);
    // The window's clock showed a new second (its clock timer ticked).
    void ClockTicked(const QString &clock);
    // The power-on choice was changed by a command: its keeper saves it.
    void PowerOnChosen(const PowerOn &powerOn);

private:
    Outcome Act(const std::function<void()> &handler);
    Outcome SetPeriodTime(int page, int period, bool end, const QString &text);
    bool In(TForm1::Mode mode) const;
    Outcome NotNow(bool panelUsable, const QString &what) const;
    Outcome SetText(QLineEdit *edit, bool panelUsable, const QString &text, const QString &what);
    Outcome SetBox(QAbstractButton *box, bool panelUsable, bool on, const std::function<void()> &handler,
                   const QString &what);
    void CheckSoon();
    void CompareState();

    TForm1 &m_form;
    std::optional<quint8> m_outputs;
    std::optional<PowerOn> m_powerOn;
    ControlState m_announced;
    bool m_checkPending = false;
};

// Calls changed after everything of the window that may change its state: a click,
// a typed text, a menu choice, a selection, a timer's tick or switch.
void WatchWindowChanges(TForm1 &form, QObject *context, const std::function<void()> &changed);
