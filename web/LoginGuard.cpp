/*
 * Makes failed logins cost time: the caller asks WaitMs before checking a password and then
 * reports the result to Failed or Succeeded. Time comes in as now, so one clock must serve all
 * calls. A remembered device is judged by m_deviceFailures alone, other clients by their address
 * and the shared m_budget.
 */
#include "web/LoginGuard.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype MaxAddresses = 4096; // beyond it, addresses whose pause is over are forgotten

} // namespace

void LoginGuard::Refill(qint64 now)
{
    if (now > m_refilledAt)
        m_budget = std::min<double>(m_tuning.budget, m_budget + double(now - m_refilledAt) / m_tuning.budgetRefillMs);
    m_refilledAt = now;
}

void LoginGuard::Pause(Failures &failures, qint64 now) const
{
    ++failures.count;
    // Doubles from delayMs: the 3rd failure waits 1000 << 2 = 4000 ms, the 7th is cut from 64000
    // to 60000.
    failures.notBefore = now + std::min<qint64>(m_tuning.delayMaxMs, qint64(m_tuning.delayMs) << std::min(failures.count - 1, 16));
}

qint64 LoginGuard::WaitMs(const QHostAddress &peer, const QByteArray &device, qint64 now)
{
    if (Known(device))
        return std::max<qint64>(0, m_deviceFailures.value(device).notBefore - now);
    Refill(now);
    const qint64 own = m_addresses.value(peer).notBefore - now;
    // At a budget of 0.25 the wait is 0.75 * 3000 = 2250 ms, rounded up so that nobody returns too
    // early.
    const qint64 shared = m_budget >= 1 ? 0 : qint64(std::ceil((1 - m_budget) * m_tuning.budgetRefillMs));
    return std::max<qint64>({0, own, shared});
}

void LoginGuard::Failed(const QHostAddress &peer, const QByteArray &device, qint64 now)
{
    if (Known(device))
        return Pause(m_deviceFailures[device], now);
    Refill(now);
    m_budget -= 1;
    Pause(m_addresses[peer], now);
    if (m_addresses.size() > MaxAddresses)
        m_addresses.removeIf([now](const auto &entry) { return entry.value().notBefore <= now; });
}

void LoginGuard::Succeeded(const QHostAddress &peer, const QByteArray &device, qint64 now)
{
    m_addresses.remove(peer);
    m_deviceFailures.remove(device);
    if (!m_devices.contains(device) && m_devices.size() >= m_tuning.maxDevices) {
        const auto oldest = std::min_element(m_devices.begin(), m_devices.end());
        // Goes first, while oldest still gives the key.
        m_deviceFailures.remove(oldest.key());
        m_devices.erase(oldest);
    }
    m_devices.insert(device, now);
}
