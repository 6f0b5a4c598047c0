#include "platform/Timer.h"

#include "platform/Services.h"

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
    // A handler's error box runs a nested event loop; the same timer must not
    // re-enter its handler from there.
    if (!Enabled() || m_running)
        return;
    m_running = true;
    try {
        m_onTimer();
        m_lastError.clear();
    } catch (const std::exception &error) {
        const QString message = QString::fromUtf8(error.what());
        if (!m_reportRepeatsOnce || message != m_lastError)
            ReportError(message);
        m_lastError = message;
    }
    m_running = false;
    emit Ticked();
}
