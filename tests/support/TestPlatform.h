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
    char kind; // 'R' or 'W'
    uint16_t port;
    uint32_t value;
    bool operator==(const PortAccessRecord &) const = default;
};

// Every byte access goes into a list; a register reads back what was last written
// (or what the test put there). Installed into PortAccess for its lifetime.
class RecordingPort {
public:
    RecordingPort();
    ~RecordingPort();

    std::vector<PortAccessRecord> accesses;
    std::map<uint16_t, uint8_t> registers;
    bool failWrites = false;           // every write raises the port error
    std::set<uint16_t> failingPorts; // writes to these raise it
    bool failReads = false;

    void Clear() { accesses.clear(); }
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
    void Sleep1ms() override { ++pauses; }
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
