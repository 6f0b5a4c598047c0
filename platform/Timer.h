#pragma once
// A window timer with the behaviour the handlers rely on: setting the interval or the
// enabled state to the value it already has changes nothing, any other change
// restarts the period, and the first tick comes one full interval after enabling.
// (QTimer::setInterval and start() restart a running timer even with the same value.)

#include <QObject>
#include <QTimer>
#include <functional>

class TTimer : public QObject {
    Q_OBJECT
public:
    TTimer(QObject *parent, const char *name, int intervalMs, bool enabled,
           std::function<void()> onTimer);

    int Interval() const { return m_interval; }
    bool Enabled() const { return m_timer.isActive(); }
    void SetInterval(int ms);
    void SetEnabled(bool enabled);
    // Milliseconds until the next tick; -1 while disabled.
    int RemainingTime() const { return m_timer.remainingTime(); }

    // From now on an error that repeats tick after tick is shown only the first
    // time; once a tick succeeds, the next error is shown again.
    void ReportRepeatedErrorsOnce() { m_reportRepeatsOnce = true; }

    // One tick, as the event loop delivers it: nothing while disabled. An error raised
    // by the handler is shown after the handler has returned, in a default error box
    // that does not wait for the operator, so the timer keeps its ticks while the box
    // is open; an error that comes while a box is open is not shown.
    void Fire();

signals:
    // The handler of a tick has run; lets a measurement see the ticks as they come.
    void Ticked();
    // The timer was switched on or off.
    void Switched(bool enabled);
    // A new period began: the timer was switched on, or its interval changed while on.
    void PeriodStarted();
    // A tick's handler raised this error and it was reported (once, for a timer that
    // reports repeated errors once).
    void ErrorReported(const QString &message);

private:
    QTimer m_timer;
    int m_interval;
    std::function<void()> m_onTimer;
    bool m_running = false;
    bool m_reportRepeatsOnce = false;
    QString m_lastError;
};
