#pragma once
// A store as the tests open it, with the reasons its failed callback gave.

#include "history/HistoryStore.h"

#include <QStringList>
#include <memory>
#include <mutex>

// Days enough to keep every entry the tests make, whatever the date they run on.
constexpr int KeepAll = 1'000'000;

struct Opened {
    explicit Opened(const QString &path, int keepDays = KeepAll)
        : store(std::make_unique<HistoryStore>(path, [this](const QString &reason) { Said(reason); }, keepDays))
    {
    }
    // failed runs on the store's thread.
    void Said(const QString &reason)
    {
        std::lock_guard lock(mutex);
        reasons << reason;
    }
    QStringList Reasons()
    {
        std::lock_guard lock(mutex);
        return reasons;
    }
    std::mutex mutex;
    QStringList reasons;
    std::unique_ptr<HistoryStore> store; // last: ends before the reasons it writes to
};
