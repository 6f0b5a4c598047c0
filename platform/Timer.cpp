#include "platform/Timer.h"

#include "platform/Services.h"

#include <optional>

TTimer::TTimer(QObject *parent, const char *name, int intervalMs, bool enabled,
               std::function<void()> onTimer)
    : QObject(parent), m_interval(intervalMs), m_onTimer(std::move(onTimer))
{
    setObjectName(QLatin1String(name));
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &TTimer::Fire);
    if (enabled)
        m_timer.start();
}

void TTimer::SetInterval(int ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    m_timer.setInterval(ms); // restarts the period when running
    if (Enabled())
        emit PeriodStarted();
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == Enabled())
        return;
    if (enabled)
        m_timer.start();
    else
        m_timer.stop();
    emit Switched(enabled);
    if (enabled)
        emit PeriodStarted();
}

void TTimer::Fire()
{
    // A handler that opens a modal dialog runs a nested event loop; the same timer
    // must not re-enter its handler from there.
    if (!Enabled() || m_running)
        return;
    m_running = true;
    std::optional<QString> error;
    try {
        m_onTimer();
    } catch (const std::exception &raised) {
        error = QString::fromUtf8(raised.what());
    }
    m_running = false;
    // Reported once the handler has returned, in a box that does not wait: the next
    // tick comes on time while the operator has not yet read this one's error.
    if (!error) {
        m_lastError.clear();
    } else if (!m_reportRepeatsOnce || *error != m_lastError) {
        // Only an error really shown counts as reported: one dropped because
        // another box is open is shown by a later tick.
        if (ReportErrorWithoutWaiting(*error)) {
            m_lastError = *error;
            emit ErrorReported(*error);
        }
    }
    emit Ticked();
}
