#pragma once
// Stand-ins for the platform in tests: a recording printer port behind the port
// table, a settable clock, recorded dialogs and links, and a pause that does not sleep.

#include "platform/Services.h"
#include "port/WinIo.h"

#include <QDateTime>
#include <QStringList>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

struct PortAccessRecord {
    char kind; // 'R' or 'W'; in the trace also 'P', a pause, and 'T', the lamp timer off (0) or on (1)
    uint16_t port;
    uint32_t value;
    bool operator==(const PortAccessRecord &) const = default;
};

// Every byte access goes into a list; a register reads back what was last written
// (or what the test put there). Installed into PortAccess for its lifetime. The trace
// holds the same accesses with the pauses and the lamp timer's switches between them.
class RecordingPort {
public:
    RecordingPort();
    ~RecordingPort();

    std::vector<PortAccessRecord> accesses;
    std::vector<PortAccessRecord> trace;
    std::map<uint16_t, uint8_t> registers;
    bool failWrites = false;           // every write raises the port error
    std::set<uint16_t> failingPorts; // writes to these raise it
    int writesBeforeFailure = -1;      // from 0 on: this many writes succeed, then all raise it
    bool failReads = false;

    void Clear()
    {
        accesses.clear();
        trace.clear();
    }
    // A pause ('P') or a switch of the lamp timer ('T') into the trace.
    void Note(char kind, uint32_t value = 0) { trace.push_back({kind, 0, value}); }
    // The values written to one register, in order.
    std::vector<int> WritesTo(uint16_t port) const;
    // The output bytes written to the data register at the default base 0x378.
    std::vector<int> OutputWrites() const { return WritesTo(0x378); }
    int ReadsOf(uint16_t port) const;

    static RecordingPort *current;

private:
    TPortAccess m_saved;
};

class FakeClock : public Clock {
public:
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(17, 0, 0)); // a Wednesday
    QDateTime Now() const override { return now; }
};

// A clock that moves on by one millisecond with every reading, and counts them.
class SteppingClock : public Clock {
public:
    explicit SteppingClock(QDateTime start) : m_next(std::move(start)) {}
    QDateTime Now() const override
    {
        ++readings;
        const QDateTime reading = m_next;
        m_next = m_next.addMSecs(1);
        return reading;
    }
    mutable int readings = 0;

private:
    mutable QDateTime m_next;
};

// Puts another platform service in place of the current one for its lifetime.
template <class Service>
class Replaced {
public:
    Replaced(Service *&slot, Service *replacement) : m_slot(slot), m_saved(slot) { slot = replacement; }
    ~Replaced() { m_slot = m_saved; }

private:
    Service *&m_slot;
    Service *m_saved;
};

// Every box is recorded with its text. A box opened without waiting is closed at once,
// as by a quick operator, unless keepErrorBoxOpen says the operator is away: then it
// stays on screen until CloseErrorBox().
class RecordedDialogs : public Dialogs {
public:
    ~RecordedDialogs() override { CloseErrorBox(); }

    QStringList messages;
    QStringList errors; // in the order they were shown, waiting or not
    int driverErrors = 0;
    bool keepErrorBoxOpen = false;

    void ShowMessage(const QString &text) override { messages << text; }
    void ShowError(const QString &message) override { errors << ErrorBoxText(message); }
    void OpenError(const QString &message, std::function<void()> closed) override
    {
        errors << ErrorBoxText(message);
        m_close = std::move(closed);
        if (!keepErrorBoxOpen)
            CloseErrorBox();
    }
    void ShowDriverError() override { ++driverErrors; }

    bool ErrorBoxOpen() const { return bool(m_close); }
    void CloseErrorBox()
    {
        if (auto close = std::exchange(m_close, nullptr))
            close();
    }

private:
    std::function<void()> m_close;
};

class CountingPause : public Pause {
public:
    int pauses = 0;
    void Sleep1ms() override
    {
        ++pauses;
        if (RecordingPort::current)
            RecordingPort::current->Note('P');
    }
};

class RecordedLinks : public LinkOpener {
public:
    QList<QUrl> opened;
    void Open(const QUrl &url) override { opened << url; }
};

// Puts the fakes in place of the platform services for its lifetime.
class TestPlatform {
public:
    TestPlatform();
    ~TestPlatform();

    FakeClock clock;
    RecordedDialogs dialogs;
    CountingPause pause;
    RecordedLinks links;

private:
    Services m_saved;
};

// Binds the program's driver to the stand-in library, so the box's driver check
// passes. Comes first in a fixture: binding reselects the port table.
struct BoundDriver {
    BoundDriver();
};
