#pragma once
// How often a password (or the login address's token) may be guessed. Each address
// waits after a failed login, 1 s, 2 s, 4 s … up to a minute; and all addresses
// together have a small budget of failures that refills slowly, so that guesses from
// many addresses are as slow as from one. A browser that has logged in before keeps
// a device cookie: it is held up by its own failures only, never by an address's it
// shares or by the budget that others spent, so an attacker cannot lock its owner out.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>

class LoginGuard {
public:
    struct Tuning {
        int delayMs = 1000; // the pause after a failed login, doubled per failure
        int delayMaxMs = 60000;
        int budget = 10;           // failures from all addresses together, at once
        int budgetRefillMs = 3000; // then one more each this long
        int maxDevices = 64;       // browsers remembered, the least recent forgotten
    };

    explicit LoginGuard(const Tuning &tuning) : m_tuning(tuning), m_budget(tuning.budget) {}

    // Milliseconds before this client's next try is taken; 0 when it is taken now.
    // device is the browser's device cookie, or empty.
    qint64 WaitMs(const QHostAddress &peer, const QByteArray &device, qint64 now);
    void Failed(const QHostAddress &peer, const QByteArray &device, qint64 now);
    // A login succeeded: the device is remembered and its failures are forgotten.
    void Succeeded(const QHostAddress &peer, const QByteArray &device, qint64 now);
    bool Known(const QByteArray &device) const { return !device.isEmpty() && m_devices.contains(device); }

private:
    struct Failures {
        int count = 0;
        qint64 notBefore = 0;
    };
    void Refill(qint64 now);
    void Pause(Failures &failures, qint64 now) const;

    Tuning m_tuning;
    QHash<QHostAddress, Failures> m_addresses;
    QHash<QByteArray, Failures> m_deviceFailures;
    QHash<QByteArray, qint64> m_devices; // device → last login
    double m_budget;
    qint64 m_refilledAt = 0;
};
