#pragma once
// The box's control surface on the window: each command runs through the window's own
// handler, as the operator's click would, on the window's thread, one at a time, and
// is refused with a one-line reason when the window would not take it now.

#include "engine/BoxControl.h"
#include "ui/Unit1.h"

#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

class RemoteControl final : public BoxControl {
    Q_OBJECT
public:
    explicit RemoteControl(TForm1 &form, QObject *parent = nullptr);

    // See TForm1::SetReadBackAfterWrites.
    void ReadBackAfterWrites() override;

    // A box that already shows the wanted state while the port does not gets its
    // handler run for that state.
    Outcome SetRelay(int relay, bool on) override;
    Outcome SetAll(bool on) override;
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
    Outcome SetPeriodEnabled(int page, int period, bool enabled) override;
    Outcome SetPeriodStart(int page, int period, const QString &text) override;
    Outcome SetPeriodEnd(int page, int period, const QString &text) override;
    Outcome ArmSchedule() override;
    Outcome StopSchedule() override;

    Outcome SetBase(const QString &text) override;

    ControlState State() const override;
    ControlMode Mode() const override { return m_form.CheckedMode(); }
    std::optional<quint8> Outputs() const override { return m_outputs; }
    // The window's clock as it shows it.
    QString Clock() const override;

protected:
    void CheckSoon() override;

private:
    Outcome Act(const std::function<void()> &handler);
    Outcome SetPeriodTime(int page, int period, bool end, const QString &text);
    bool In(TForm1::Mode mode) const;
    Outcome NotNow(bool panelUsable, const QString &what) const;
    Outcome SetText(QLineEdit *edit, bool panelUsable, const QString &text, const QString &what);
    Outcome SetBox(QAbstractButton *box, bool panelUsable, bool on, const std::function<void()> &handler,
                   const QString &what);
    void CompareState();

    TForm1 &m_form;
    std::optional<quint8> m_outputs;
    ControlState m_announced;
    bool m_checkPending = false;
};

// Calls changed after everything of the window that may change its state: a click,
// a typed text, a menu choice, a selection, a timer's tick or switch.
void WatchWindowChanges(TForm1 &form, QObject *context, const std::function<void()> &changed);
