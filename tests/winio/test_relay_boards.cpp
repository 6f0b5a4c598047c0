// Relay boards as printer ports: the register mapping and the unplug rule of
// BoardPort on a fake board, and the USB HID relay board on fake hidraw nodes that
// answer as the boards do.

#include "BoardPort.h"
#include "GpioRelay.h"
#include "HidRelay.h"
#include "PortSet.h"

#include <QStringList>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace tolvane;
using namespace tolvane::boards;
using namespace std::chrono_literals;

namespace {

// Where a fake board's open stops while the test keeps it shut. A caller that waited
// for the open would hang there, so the stop ends after 5 s, and says so.
class Gate {
public:
    // Has to come before the access that starts the open to be held, since pass() looks at the
    // flag when it arrives.
    void shut()
    {
        const std::lock_guard lock(m_mutex);
        m_shut = true;
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_shut = false;
        m_changed.notify_all();
    }
    // Called by FakeBoard::open, on whichever thread runs it. With the gate open the condition
    // already holds, so the wait returns at once and no overrun is noted.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // True only for an open that really stops, so waitForOpen() is not satisfied by one that
        // walks straight through.
        m_waiting = m_shut;
        // Wakes a test that is already in waitForOpen(). The wait below releases the mutex, so
        // that test can then look at the flag.
        m_changed.notify_all();
        // wait_for returns the value of its condition when it ends, so false means that the gate
        // was still shut after 5 s.
        m_overrun = !m_changed.wait_for(lock, 5s, [this] { return !m_shut; });
        m_waiting = false;
    }
    // Whether an open comes to stop here within 5 s.
    bool waitForOpen()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [this] { return m_waiting; });
    }
    // Tells about the latest pass() only, because each one overwrites the flag.
    bool overrun()
    {
        const std::lock_guard lock(m_mutex);
        return m_overrun;
    }

private:
    std::mutex m_mutex;
    // Serves both directions, the open waiting for the gate and the test waiting for the open.
    // Each waiter therefore checks its own condition after a notification.
    std::condition_variable m_changed;
    bool m_shut = false;
    bool m_waiting = false;
    bool m_overrun = false;
};

// A board whose operations are logged ("open", "set 0x05", "get"); unplugged, each
// fails. Its open passes the gate, if it has one, once logged.
struct FakeBoard final : RelayBoard {
    int size = 8;
    // Has no lock of its own. The tests change it only while no background open is running.
    bool present = true;
    Relays relays = 0;
    // Not owned: the list must outlive the board, which still logs when its port ends.
    QStringList *log;
    Gate *gate;

    explicit FakeBoard(QStringList *log, Gate *gate = nullptr) : log(log), gate(gate) {}
    std::string name() const override { return "fake board"; }
    // The byte to hold is logged but not put into relays. A test that finds the relays restored
    // has thus seen the port's own set() do it.
    bool open(std::optional<Relays> hold, std::string &why) override
    {
        const bool opened = step(
            hold ? QStringLiteral("open holding 0x%1").arg(*hold, 2, 16, QChar('0')) : QStringLiteral("open"), why);
        // Comes after the step, so the log entry is already there once waitForOpen() returns, and
        // the result no longer depends on what the test does meanwhile.
        if (gate)
            gate->pass();
        return opened;
    }
    int channels() const override { return size; }
    bool set(Relays wanted, std::string &why) override
    {
        // A failed set leaves relays alone. The number is padded to two digits, so 5 is logged as
        // "set 0x05".
        if (!step(QStringLiteral("set 0x%1").arg(wanted, 2, 16, QChar('0')), why))
            return false;
        relays = wanted;
        return true;
    }
    std::optional<Relays> get(std::string &why) override
    {
        return step("get", why) ? std::optional(relays) : std::nullopt;
    }
    // Logged whether the board is present or not, as is close(), so the logs show these calls even
    // after an unplug.
    void finish() override { *log << "finish"; }
    void close() override { *log << "close"; }

    bool step(const QString &what, std::string &why)
    {
        *log << what;
        // Filled in on success as well, so the text means something only when the step returns
        // false.
        why = "unplugged";
        return present;
    }
};

// The returned function keeps a reference to the list, so the list has to be declared before the
// port that reports into it.
winio::Reporter recorderFor(QStringList &reports)
{
    return [&reports](const std::string &message) { reports << QString::fromStdString(message); };
}

// A HID relay board behind a hidraw node, answering feature reports as the boards do.
struct EmulatedHid {
    // The number at the end is the number of relays: the tests expect 8 channels from this name
    // and 2 from one ending in USBRelay2.
    std::string name = "www.dcttech.com USBRelay8";
    // The same for each board made with defaults, so two of them differ only by node path unless a
    // test sets another ID.
    std::string id = "QWERT";
    uint8_t state = 0;
    uint16_t product = hidrelay::kProduct;
    int openError = 0; // errno of open, 0: opens
    bool present = true;
    // Commands are accepted and logged, but state does not change, as with a board whose relays do
    // not follow.
    bool ignoresCommands = false;
};

class FakeHidraw final : public Hidraw {
public:
    // The map keeps the paths sorted, which fixes the order in which boards are named in the
    // expected messages.
    std::map<std::string, EmulatedHid> boards; // by node path
    QStringList commands;                      // "/dev/hidraw1 FF 01"

    // Also lists a board whose open is refused, so missing permission comes to light only when the
    // node is opened.
    std::vector<HidrawNode> nodes() override
    {
        std::vector<HidrawNode> found;
        for (const auto &[path, board] : boards) {
            if (board.present)
                found.push_back({path, hidrelay::kVendor, board.product, board.name});
        }
        return found;
    }
    int open(const std::string &path) override
    {
        const auto board = boards.find(path);
        // An unknown path gives ENOENT, a known one its own openError, and 0 lets the open go on.
        errno = board == boards.end() ? ENOENT : board->second.openError;
        if (errno)
            return -1;
        // Numbers count up from 101 and are not used twice, so a descriptor that was closed cannot
        // be taken for a newer one.
        m_open[++m_lastFd] = path;
        return m_lastFd;
    }
    bool getFeature(int fd, hidrelay::Report &report) override
    {
        EmulatedHid *board = reach(fd);
        if (!board)
            return false;
        // Byte 0 stays 0 and the ID starts at byte 1, which is why the index of the state byte is
        // shifted by one as well.
        report = {0};
        std::copy(board->id.begin(), board->id.end(), report.begin() + 1);
        report[1 + hidrelay::kStateByte] = board->state;
        return true;
    }
    bool setFeature(int fd, const hidrelay::Report &report) override
    {
        EmulatedHid *board = reach(fd);
        if (!board)
            return false;
        // Upper case is applied to the whole text, path included, so the path is put back
        // afterwards. An entry then reads "/dev/hidraw1 FF 01": node, command, relay number.
        commands << QStringLiteral("%1 %2 %3").arg(QString::fromStdString(m_open[fd])).arg(report[1], 2, 16, QChar('0'))
                        .arg(report[2], 2, 16, QChar('0')).toUpper().replace("/DEV/HIDRAW", "/dev/hidraw");
        // Reports success all the same, so the code under test can notice only by reading the
        // state again.
        if (board->ignoresCommands)
            return true;
        // Relay numbers start at 1, so relay 3 is 1 << 2 = 0x04. A number outside 1 to 8 gives an
        // empty mask, and the command then changes nothing.
        const uint8_t bit = report[2] >= 1 && report[2] <= 8 ? uint8_t(1u << (report[2] - 1)) : 0;
        switch (report[1]) {
        case hidrelay::kRelayOn: board->state |= bit; break;
        case hidrelay::kRelayOff: board->state &= uint8_t(~bit); break;
        case hidrelay::kAllOn: board->state = 0xFF; break; // the boards set all eight bits
        case hidrelay::kAllOff: board->state = 0; break;
        }
        return true;
    }
    void close(int fd) override { m_open.erase(fd); }
    // Lets a test check that boards opened only to read their ID were closed again.
    std::size_t openCount() const { return m_open.size(); }

private:
    // Finds the board behind a descriptor, or null with ENODEV if the descriptor is closed, the
    // node is gone or the board is unplugged. A replugged board at another path is thus out of
    // reach for an old descriptor.
    EmulatedHid *reach(int fd)
    {
        const auto path = m_open.find(fd);
        errno = ENODEV;
        // contains() is asked first because operator[] would add a default board for a missing
        // path.
        if (path == m_open.end() || !boards.contains(path->second) || !boards[path->second].present)
            return nullptr;
        return &boards[path->second];
    }

    std::map<int, std::string> m_open;
    int m_lastFd = 100;
};

// A line that does not parse is a mistake in the test itself, so it ends the whole program instead
// of failing one row.
BoardChoice choiceOf(const std::string &text)
{
    std::string why;
    const auto choice = parseBoardChoice(text, why);
    if (!choice)
        qFatal("%s: %s", text.c_str(), why.c_str());
    return *choice;
}

// GPIO chips that log every request and bulk set: "request /dev/gpiochip1 5,6
// active-low 0,0", "set 1,0".
class FakeGpioChips final : public GpioChips {
public:
    std::vector<GpioChipInfo> all;
    QStringList log;
    // The values as the caller gives them, 1 for on. Active-low shows only in the log and does not
    // invert anything here.
    std::vector<int> values;
    // While set, setting and reading lines fail with ENODEV. request() does not look at it.
    bool gone = false;

    std::vector<GpioChipInfo> chips() override { return all; }
    // The lines take the initial values as part of the request, with no state in between. The
    // returned request refers to this object, which has to outlive it.
    std::unique_ptr<GpioRequest> request(const std::string &path, const std::vector<unsigned> &offsets,
                                         bool activeLow, const std::vector<int> &initial) override
    {
        log << QStringLiteral("request %1 %2%3 %4").arg(QString::fromStdString(path), join(offsets),
                                                       activeLow ? " active-low" : "", join(initial));
        values = initial;
        return std::make_unique<Request>(*this);
    }

private:
    template <class Numbers> static QString join(const Numbers &numbers)
    {
        QStringList text;
        for (const auto n : numbers)
            text << QString::number(n);
        return text.join(',');
    }
    struct Request final : GpioRequest {
        FakeGpioChips &chips;
        explicit Request(FakeGpioChips &chips) : chips(chips) {}
        // Ending the request is what gives the lines up, so "release" in the log shows that the
        // board let go of them.
        ~Request() override { chips.log << "release"; }
        bool set(const std::vector<int> &values) override
        {
            chips.log << "set " + join(values);
            // Set before the outcome is known. It counts only when the result is false.
            errno = ENODEV;
            if (!chips.gone)
                chips.values = values;
            return !chips.gone;
        }
        bool get(std::vector<int> &values) override
        {
            // Filled even when the chip is gone, so only the result tells whether the values
            // count.
            values = chips.values;
            errno = ENODEV;
            return !chips.gone;
        }
    };
};

// A header's chip with named lines (GPIO0..GPIO7, line 3 unnamed, two named LED),
// line 6 held by a driver, and an expander.
std::vector<GpioChipInfo> gpioChips()
{
    // The last value is the errno of opening the chip, 0 here. Tests add a chip with EACCES for
    // one that cannot be opened.
    GpioChipInfo header{"/dev/gpiochip0", "gpiochip0", "pinctrl-bcm2711", {}, 0};
    for (unsigned offset = 0; offset < 10; ++offset)
        header.lines.push_back({offset, offset == 3 ? "" : "GPIO" + std::to_string(offset), false, {}});
    // A name on two lines cannot be resolved, which the tests of names rely on.
    header.lines[8].name = header.lines[9].name = "LED";
    // Replaces the entry made in the loop: same offset and name, but now in use, with the
    // consumer's name.
    header.lines[6] = {6, "GPIO6", true, "onewire"};
    GpioChipInfo expander{"/dev/gpiochip1", "gpiochip1", "cp2112_gpio", {}, 0};
    // The lines have no names, so a wiring on this chip can be given by offsets only.
    for (unsigned offset = 0; offset < 8; ++offset)
        expander.lines.push_back({offset, "", false, {}});
    return {header, expander};
}

} // namespace

class TestRelayBoards : public QObject {
    Q_OBJECT

private slots:
    void dataBitsDriveRelays_data();
    void dataBitsDriveRelays();
    void controlIsALatchAndStatusIdle();
    void unpluggedBoardFailsThenComesBackAsLeft();
    void boardAbsentAtStartIsFoundLater();
    void slowOpenHoldsNoAccessUp_data();
    void slowOpenHoldsNoAccessUp();
    void portSetPutsABoardAtItsBase();
    void parsesHidUevent_data();
    void parsesHidUevent();
    void choosesTheHidBoard_data();
    void choosesTheHidBoard();
    void hidCommandsPerChange_data();
    void hidCommandsPerChange();
    void hidBoardThatDoesNotSwitchFails();
    void hidBoardUnpluggedAndBack();
    void listsBoardsAndTheirBases();
    void suggestsLinesForBoardsWithout_data();
    void suggestsLinesForBoardsWithout();
    void resolvesGpioLines_data();
    void resolvesGpioLines();
    void opensGpioLines_data();
    void opensGpioLines();
    void gpioLinesFollowTheDataByte();
    void listsGpioChipsAndSuggestsWirings();
};

namespace {

// Anything the parser reports ends the program, so the lines given here must be free of mistakes.
ppdev::PortsConfig configFrom(const std::string &text)
{
    std::istringstream lines(text);
    return ppdev::parsePortsConfig(lines, "ports.conf", [](const std::string &message) { qFatal("%s", message.c_str()); });
}

// Two HID boards, a serial board and an FTDI board that cannot be opened.
const std::vector<FoundBoard> kFound = {
    {BoardKind::Hid, "QWERT", "/dev/hidraw2", 8, 0x05, {}},
    {BoardKind::Hid, "ZXCVB", "/dev/hidraw3", 2, 0x00, {}},
    {BoardKind::Serial, "", "/dev/serial/by-path/pci-0:2:1.0-port0", std::nullopt, std::nullopt, {}},
    {BoardKind::Ftdi, "A9XYZ", "usb 1-4", 8, std::nullopt, "cannot open: permission denied"},
};

} // namespace

void TestRelayBoards::dataBitsDriveRelays_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("relays"); // set on the board
    QTest::addColumn<int>("readBack");

    QTest::newRow("8 channels: D0 drives relay 1") << 8 << false << 0xA5 << 0xA5 << 0xA5;
    // Only D0 to D3 have a relay: 0xFF becomes 0x0F, and the same reads back rather than the byte
    // written.
    QTest::newRow("4 channels: bits above ignored, read back 0") << 4 << false << 0xFF << 0x0F << 0x0F;
    // 0x81 is its own mirror image, so this row alone would pass without any reversal. The next
    // one tells the difference.
    QTest::newRow("8 channels reversed: D7 drives relay 1") << 8 << true << 0x81 << 0x81 << 0x81;
    // D6 is the second bit from the top and drives relay 2: 0x40 becomes 0x02 on the board and
    // reads back as 0x40.
    QTest::newRow("8 channels reversed, one bit") << 8 << true << 0x40 << 0x02 << 0x40;
    // The upper half of 0x9F is 1001: D7 turns on relay 1 and D4 relay 4, which is 0x09. The lower
    // half has no relays, so 0x90 reads back.
    QTest::newRow("4 channels reversed: D7..D4 are relays 1..4") << 4 << true << 0x9F << 0x09 << 0x90;
    // Relays 1 and 2 hang on D7 and D6, and both bits are 0 in 0x3F.
    QTest::newRow("2 channels reversed, only low bits: nothing on") << 2 << true << 0x3F << 0x00 << 0x00;
}

void TestRelayBoards::dataBitsDriveRelays()
{
    QFETCH(int, channels);
    QFETCH(bool, reverse);
    QFETCH(int, written);
    QFETCH(int, relays);
    QFETCH(int, readBack);
    QStringList log, reports;
    auto board = std::make_unique<FakeBoard>(&log);
    board->size = channels;
    // Taken before the pointer moves into the port. The board itself stays where it is, so the
    // reference remains good while the port lives.
    FakeBoard &fake = *board;
    BoardChoice choice;
    choice.reverse = reverse;
    BoardPort port(std::move(board), choice, 0x378, "ports.conf:1", recorderFor(reports));
    port.start();
    QVERIFY(port.write(winio::Register::Data, uint8_t(written)));
    QCOMPARE(int(fake.relays), relays);
    QCOMPARE(port.read(winio::Register::Data), std::optional<uint8_t>(uint8_t(readBack)));
    QVERIFY(reports.isEmpty());
}

void TestRelayBoards::controlIsALatchAndStatusIdle()
{
    QStringList log, reports;
    BoardPort port(std::make_unique<FakeBoard>(&log), {}, 0x378, "ports.conf:1", recorderFor(reports));
    port.start();
    // The control byte is kept by the port, and status is a fixed value. Neither access may reach
    // the board, as the log at the end proves.
    QVERIFY(port.write(winio::Register::Control, 0x0B));
    QCOMPARE(port.read(winio::Register::Control), std::optional<uint8_t>(0x0B));
    QCOMPARE(port.read(winio::Register::Status), std::optional<uint8_t>(winio::kIdleStatus));
    QCOMPARE(log, QStringList{"open"}); // the board saw none of it
}

void TestRelayBoards::unpluggedBoardFailsThenComesBackAsLeft()
{
    QStringList log, reports;
    auto board = std::make_unique<FakeBoard>(&log);
    FakeBoard &fake = *board;
    BoardPort port(std::move(board), {}, 0x278, "ports.conf:2", recorderFor(reports));
    port.start();
    // This write succeeds, so 0x05 is the byte that later opens hold and the port restores.
    QVERIFY(port.write(winio::Register::Data, 0x05));
    fake.present = false;
    fake.relays = 0; // a board powers up with every relay off
    log.clear();
    // The access that finds it gone gives it up; each later one starts an open in the
    // background, which holds the byte before it went, not the failed one.
    QVERIFY(!port.read(winio::Register::Data));
    // Fails because the board has been given up, and starts the first background open. Its 0x07 is
    // dropped: both opens below still hold 0x05.
    QVERIFY(!port.write(winio::Register::Data, 0x07));
    // An access during a running open starts no other. Waiting here makes sure that the next
    // access starts the second one, so the log is the same on every run.
    port.settle();
    // The control register never reaches the board, yet it fails too while the board is away.
    QVERIFY(!port.read(winio::Register::Control));
    port.settle();
    QCOMPARE(log, (QStringList{"get", "close", "open holding 0x05", "open holding 0x05"}));
    // Three accesses failed and two opens found nothing, but there is only one message.
    QCOMPARE(reports, QStringList{"fake board: unplugged; accesses to 0x278 fail until it can be used"});

    fake.present = true;
    log.clear();
    // Fails although the board is back: the access that starts the open does not wait for it. The
    // next one finds the board ready.
    QVERIFY(!port.read(winio::Register::Data));
    port.settle();
    QCOMPARE(port.read(winio::Register::Data), std::optional<uint8_t>(0x05));
    // Held at that byte from the moment it is open, then set to it again for a board
    // whose opening switches nothing.
    QCOMPARE(log, (QStringList{"open holding 0x05", "set 0x05", "get"}));
    QCOMPARE(reports.last(), "fake board is back; relays set to 0x05 again");
    QCOMPARE(reports.size(), 2);
}

void TestRelayBoards::boardAbsentAtStartIsFoundLater()
{
    QStringList log, reports;
    auto board = std::make_unique<FakeBoard>(&log);
    FakeBoard &fake = *board;
    // Set before start(), so the very first open fails and there is no earlier byte.
    fake.present = false;
    BoardPort port(std::move(board), {}, 0x3BC, "/etc/tolvane/ports.conf:4", recorderFor(reports));
    port.start();
    QVERIFY(!port.read(winio::Register::Data));
    port.settle();
    // The message starts with the place of the line in the configuration. For a board lost after
    // it was open, the messages in the other tests start with the board's name.
    QCOMPARE(reports, QStringList{"/etc/tolvane/ports.conf:4: fake board: unplugged; accesses to 0x3BC fail until "
                                  "it can be used"});
    fake.present = true;
    log.clear();
    // Fails, but starts the open. Its byte is not kept for later, so the caller has to write it
    // again.
    QVERIFY(!port.write(winio::Register::Data, 0x01));
    port.settle();
    QVERIFY(port.write(winio::Register::Data, 0x01));
    // Nothing to hold or restore: its relays stay as they are until the write.
    QCOMPARE(log, (QStringList{"open", "set 0x01"}));
    // A board that was never open is "found", not "is back", and no restored byte is mentioned.
    QCOMPARE(reports.last(), "fake board found");
}

// Opening a board again may take long (a USB bus scan, a board's answer awaited): it
// runs in the background, and meanwhile every access fails at once and starts no
// other open. What ends the port waits for it. The open holds the byte from before the
// board went, whatever the failed writes meanwhile asked for.
void TestRelayBoards::slowOpenHoldsNoAccessUp_data()
{
    QTest::addColumn<QString>("then"); // once the open may go on
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("back"); // the port says the board is back

    // Whichever call takes the opened board up first sets the old byte, here before the read's own
    // "get".
    QTest::newRow("the next access takes the board up")
        << "access" << QStringList{"open holding 0x05", "set 0x05", "get"} << true;
    // finish() waits for the open, restores 0x05 and only then finishes the board, so the exit
    // handling starts from the right relays.
    QTest::newRow("finish() takes it up and finishes it")
        << "finish" << QStringList{"open holding 0x05", "set 0x05", "finish"} << true;
    // The destructor waits but does not take the board up: nothing is set and no return is
    // reported.
    QTest::newRow("destroying the port waits for it") << "destroy" << QStringList{"open holding 0x05"} << false;
}

void TestRelayBoards::slowOpenHoldsNoAccessUp()
{
    QFETCH(QString, then);
    QFETCH(QStringList, log);
    QFETCH(bool, back);
    const auto data = winio::Register::Data;
    Gate gate;
    QStringList logged, reports;
    // start() passes this gate as well, which is still open at that point.
    auto board = std::make_unique<FakeBoard>(&logged, &gate);
    FakeBoard &fake = *board;
    auto port = std::make_unique<BoardPort>(std::move(board), BoardChoice{}, 0x378, "ports.conf:1",
                                            recorderFor(reports));
    port->start();
    QVERIFY(port->write(data, 0x05));
    fake.present = false;
    QVERIFY(!port->read(data));
    // Present again before the next access, so the open started there succeeds once the gate lets
    // it through.
    fake.present = true;
    logged.clear();

    gate.shut();
    // Starts the background open and has to return while that open is held at the gate.
    QVERIFY(!port->write(data, 0x07));
    // Makes sure the open has really begun, so the next two accesses meet a running open and not
    // one about to start.
    QVERIFY(gate.waitForOpen());
    QVERIFY(!port->read(data));
    QVERIFY(!port->write(data, 0x09));
    if (then == "access") {
        gate.open();
        // Waits for the open to finish after the gate is released, so the read is sure to find the
        // board.
        port->settle();
        QCOMPARE(port->read(data), std::optional<uint8_t>(0x05));
    } else {
        // Let go while this thread waits in finish() or the destructor.
        std::thread letGo([&gate] { gate.open(); });
        if (then == "finish")
            port->finish();
        else
            port.reset();
        letGo.join();
    }
    // If one of the accesses had waited for the open, this thread could not have reached the
    // release in time, and pass() would have run out its 5 s.
    QVERIFY(!gate.overrun());
    QCOMPARE(logged, log);
    // The loss is the first message. A second one appears only if the board was taken up again.
    QCOMPARE(reports.size(), back ? 2 : 1);
    QCOMPARE(reports.last(), back ? "fake board is back; relays set to 0x05 again"
                                  : "fake board: unplugged; accesses to 0x378 fail until it can be used");
}

void TestRelayBoards::portSetPutsABoardAtItsBase()
{
    QStringList log, reports;
    ppdev::SystemDeviceIo io; // no port is discovered in the empty scratch tree
    ppdev::PortSet ports(io, recorderFor(reports));
    std::istringstream config("0x3BC = hid\n");
    // Problems go into reports here instead of ending the program, and the empty list at the end
    // shows there were none.
    ports.setConfig(ppdev::parsePortsConfig(config, "ports.conf", recorderFor(reports)));
    FakeBoard *made = nullptr;
    // Takes the place of the code that would open a real HID board. The raw pointer is kept to
    // look at the relays, and the port set owns the board.
    ports.setBoardMaker([&](const BoardChoice &) {
        auto board = std::make_unique<FakeBoard>(&log);
        made = board.get();
        return board;
    });
    // The directory does not exist, so the one port opened is the board.
    QCOMPARE(ports.open("/nonexistent"), 1u);
    QCOMPARE(ports.bases(), std::vector<uint16_t>{0x3BC});
    QVERIFY(ports.write(0x3BC, 0x42, 1));
    uint32_t value = 0;
    // Two bytes from the base on: data 0x42 in the low byte and the idle status 0x78 in the high
    // one, together 0x7842.
    QVERIFY(ports.read(0x3BC, &value, 2)); // data and status
    QCOMPARE(value, 0x7842u);
    // No port sits at this base, so the write fails. The relays checked next still show the
    // earlier byte.
    QVERIFY(!ports.write(0x378, 0x42, 1));
    QCOMPARE(int(made->relays), 0x42);
    QVERIFY(reports.isEmpty());
}

void TestRelayBoards::parsesHidUevent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed"); // "vendor:product name", or empty

    // The IDs are eight hexadecimal digits in the text and are printed without leading zeros:
    // 000005DF becomes 5df.
    QTest::newRow("a relay board") << "DRIVER=hid-generic\nHID_ID=0003:000016C0:000005DF\n"
                                      "HID_NAME=www.dcttech.com USBRelay2\nHID_UNIQ=\n"
                                   << "16c0:5df www.dcttech.com USBRelay2";
    QTest::newRow("another device") << "HID_ID=0003:0000046D:0000C52B\nHID_NAME=Logitech USB Receiver\n"
                                    << "46d:c52b Logitech USB Receiver";
    QTest::newRow("no HID_ID") << "HID_NAME=USBRelay8\n" << "";
    QTest::newRow("IDs not hexadecimal") << "HID_ID=0003:XYZ:000005DF\n" << "";
    // Cut to 16 bits this would be 16C0, the vendor of the relay boards, so the value has to be
    // refused instead of shortened.
    QTest::newRow("vendor beyond 16 bits") << "HID_ID=0003:000116C0:000005DF\n" << "";
    QTest::newRow("two fields only") << "HID_ID=0003:000016C0\n" << "";
}

void TestRelayBoards::parsesHidUevent()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    const auto node = parseHidUevent(text.toStdString());
    // A text that does not parse gives an empty string, which the rows for refused input expect.
    const QString got = node ? QStringLiteral("%1:%2 %3").arg(node->vendor, 0, 16).arg(node->product, 0, 16)
                                   .arg(QString::fromStdString(node->name))
                             : QString();
    QCOMPARE(got, parsed);
}

void TestRelayBoards::choosesTheHidBoard_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("result"); // the board's path and channels, or why not

    QTest::newRow("the only board") << "hid" << "/dev/hidraw2, 8 channels";
    QTest::newRow("by ID among two") << "hid id=ZXCVB" << "/dev/hidraw3, 2 channels";
    QTest::newRow("by path") << "hid path=/dev/hidraw3" << "/dev/hidraw3, 2 channels";
    QTest::newRow("two boards, no ID") << "hid"
                                       << "2 boards answer to this line: QWERT at /dev/hidraw2, ZXCVB at /dev/hidraw3; "
                                          "choose one with id=ID";
    // Naming the ID cannot help when both boards have the same one, so the advice changes from id=
    // to path=.
    QTest::newRow("two boards with one ID") << "hid id=SAME"
                                            << "2 boards answer to this line: SAME at /dev/hidraw5, SAME at "
                                               "/dev/hidraw6; boards with one ID can be chosen only by path=";
    QTest::newRow("no board with that ID") << "hid id=NONE"
                                           << "not plugged in (tolvane-ports lists the boards it finds)";
    // The size known from the board wins over the line: a mismatch refuses the board instead of
    // driving relays that are not there.
    QTest::newRow("of another size") << "hid id=ZXCVB channels=8"
                                     << "the board at /dev/hidraw3 has 2 channels, not 8 as ports.conf says";
    QTest::newRow("no permission") << "hid id=LOCKD"
                                   << "cannot open /dev/hidraw7: Permission denied; the udev rules of the tolvane "
                                      "package give the logged-in user and group plugdev access to relay boards "
                                      "(install them, then plug the board in again)";
}

void TestRelayBoards::choosesTheHidBoard()
{
    QFETCH(QString, line);
    QFETCH(QString, result);
    FakeHidraw hidraw;
    // Two boards that must not be taken for relay boards: this one has a fitting name but another
    // product number, the next has the right numbers and even a known ID but a name without
    // USBRelay.
    hidraw.boards["/dev/hidraw1"] = {.name = "Some Keyboard USBRelay8", .product = 0x05DE}; // shares the maker
    hidraw.boards["/dev/hidraw4"] = {.name = "www.dcttech.com Thermometer", .id = "QWERT"}; // shares the IDs
    hidraw.boards["/dev/hidraw2"] = {};
    hidraw.boards["/dev/hidraw3"] = {.name = "www.dcttech.com USBRelay2", .id = "ZXCVB"};
    // Extra boards are added by row name, so renaming a row means changing it here too. Adding
    // them for every row would change the list in the "2 boards answer" message.
    if (QTest::currentDataTag() == QLatin1String("two boards with one ID")) {
        hidraw.boards["/dev/hidraw5"] = {.id = "SAME"};
        hidraw.boards["/dev/hidraw6"] = {.id = "SAME"};
    }
    if (QTest::currentDataTag() == QLatin1String("no permission"))
        hidraw.boards["/dev/hidraw7"] = {.id = "LOCKD", .openError = EACCES};
    // The plain line "hid" needs a single relay board. With this one removed, only /dev/hidraw2 is
    // left to answer.
    if (QTest::currentDataTag() == QLatin1String("the only board"))
        hidraw.boards.erase("/dev/hidraw3");

    HidRelay board(choiceOf(line.toStdString()), hidraw);
    std::string why;
    const bool opened = board.open({}, why);
    // Reading an ID takes an open node, so the boards that were looked at and not chosen have to
    // be closed again.
    QCOMPARE(hidraw.openCount(), std::size_t(opened ? 1 : 0)); // only the chosen board stays open
    QVERIFY(hidraw.commands.isEmpty());                         // choosing switches nothing
    QString got = QString::fromStdString(why);
    if (opened) { // the board driven is the one chosen
        // Switches one relay and takes the node path from the logged command, which shows the
        // board that is really driven and not merely the one named.
        QVERIFY(board.set(0x01, why));
        got = QStringLiteral("%1, %2 channels").arg(hidraw.commands.last().section(' ', 0, 0)).arg(board.channels());
    }
    QCOMPARE(got, result);
}

void TestRelayBoards::hidCommandsPerChange_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QStringList>("commands");

    // 0x04 is bit 2, and relays are numbered from 1, so the command names relay 3.
    QTest::newRow("one relay on") << 8 << 0x00 << 0x04 << QStringList{"FF 03"};
    // From 0x03 to 0x06 relay 1 goes off and relay 3 comes on. Relay 2 is on in both and gets no
    // command.
    QTest::newRow("changed relays only") << 8 << 0x03 << 0x06 << QStringList{"FD 01", "FF 03"};
    // Seven relays change here, but a single command for the whole board covers them.
    QTest::newRow("all on") << 8 << 0x01 << 0xFF << QStringList{"FE 00"};
    QTest::newRow("all off") << 8 << 0x81 << 0x00 << QStringList{"FC 00"};
    QTest::newRow("unchanged: nothing sent") << 8 << 0x42 << 0x42 << QStringList{};
    // The emulated board sets all eight bits of its state. get() must still give 0x03, so bits
    // beyond the board's channels have to be dropped.
    QTest::newRow("all of a 2-channel board") << 2 << 0x00 << 0x03 << QStringList{"FE 00"};
    QTest::newRow("relay 8") << 8 << 0x00 << 0x80 << QStringList{"FF 08"};
}

void TestRelayBoards::hidCommandsPerChange()
{
    QFETCH(int, channels);
    QFETCH(int, before);
    QFETCH(int, wanted);
    QFETCH(QStringList, commands);
    FakeHidraw hidraw;
    // The state is set on the emulated board and never written by the test, so the relay code has
    // to learn it from the board to send only the changes.
    hidraw.boards["/dev/hidraw0"] = {.name = "USBRelay" + std::to_string(channels), .state = uint8_t(before)};
    HidRelay board(choiceOf("hid"), hidraw);
    std::string why;
    QVERIFY(board.open({}, why));
    QVERIFY2(board.set(Relays(wanted), why), why.c_str());
    QStringList sent;
    // Drops the node path: "/dev/hidraw0 FF 03" leaves "FF 03".
    for (const QString &command : hidraw.commands)
        sent << command.section(' ', 1);
    QCOMPARE(sent, commands);
    QCOMPARE(board.get(why), std::optional<Relays>(Relays(wanted)));
}

void TestRelayBoards::hidBoardThatDoesNotSwitchFails()
{
    FakeHidraw hidraw;
    // Every command is accepted without an error, so the failure must come from reading the state
    // again. 0x05 asks for relays 1 and 3, and the board still reports none.
    hidraw.boards["/dev/hidraw0"] = {.ignoresCommands = true};
    HidRelay board(choiceOf("hid"), hidraw);
    std::string why;
    QVERIFY(board.open({}, why));
    QVERIFY(!board.set(0x05, why));
    QCOMPARE(why, "did not switch: it reports relays none, not 1, 3");
}

// The whole path a unplugged and replugged board takes, on the hidraw layer: the
// board comes back at another node, every relay off, is opened there in the
// background, and the access after that gives it the last byte again.
void TestRelayBoards::hidBoardUnpluggedAndBack()
{
    FakeHidraw hidraw;
    hidraw.boards["/dev/hidraw0"] = {};
    QStringList reports;
    BoardPort port(std::make_unique<HidRelay>(choiceOf("hid id=QWERT"), hidraw), choiceOf("hid id=QWERT"), 0x378,
                   "ports.conf:1", recorderFor(reports));
    port.start();
    QVERIFY(port.write(winio::Register::Data, 0x81));
    hidraw.boards["/dev/hidraw0"].present = false;
    // The first read finds the board gone and closes it, the second starts an open that finds no
    // board.
    QVERIFY(!port.read(winio::Register::Data));
    QVERIFY(!port.read(winio::Register::Data));
    port.settle();
    // Moves the board to another node. It has the same ID but state 0, as after losing power, and
    // the line finds it because it names the ID and not the path.
    hidraw.boards.erase("/dev/hidraw0");
    hidraw.boards["/dev/hidraw1"] = {};
    hidraw.commands.clear();
    QVERIFY(!port.read(winio::Register::Data));
    port.settle();
    QCOMPARE(port.read(winio::Register::Data), std::optional<uint8_t>(0x81));
    // 0x81 is relays 1 and 8. Going there from all off takes one command each, sent to the new
    // node.
    QCOMPARE(hidraw.commands, (QStringList{"/dev/hidraw1 FF 01", "/dev/hidraw1 FF 08"}));
    // The name in each message has the path of that moment, so the loss names the old node and the
    // return the new one. The open that found nothing in between adds no message.
    QCOMPARE(reports, (QStringList{
        "USB HID relay board QWERT (/dev/hidraw0): does not answer: No such device (unplugged?); accesses to 0x378 "
        "fail until it "
        "can be used",
        "USB HID relay board QWERT (/dev/hidraw1) is back; relays set to 0x81 again"}));
}

void TestRelayBoards::listsBoardsAndTheirBases()
{
    std::ostringstream out;
    const auto config = configFrom("0x378 = hid id=ZXCVB\n0x278 = serial /dev/serial/by-path/pci-0:2:1.0-port0 "
                                   "channels=4\n0x3BC = hid id=GONE\n");
    // Four rows for the boards found and one for the line that names a board nobody found.
    QCOMPARE(ppdev::listBoards(out, kFound, config), 5u);
    // The serial board cannot tell its size, so its row takes the 4 from the line that names it.
    // The other boards show the number found with them.
    QCOMPARE(QString::fromStdString(out.str()).split('\n'), (QStringList{
        "board   ID/serial  channels seen at  path                                  state",
        "hid     QWERT      8        -        /dev/hidraw2                          relays on: 1, 3",
        "hid     ZXCVB      2        0x378    /dev/hidraw3                          relays on: none",
        "serial  -          4        0x278    /dev/serial/by-path/pci-0:2:1.0-port0 relays not confirmed (the board does not say)",
        "ftdi    A9XYZ      8        -        usb 1-4                               cannot open: permission denied",
        "hid     -          -        0x3BC    -                                     not found: ports.conf:3 names hid id=GONE",
        ""}));
    // Any tty a line names is a serial board, found or not.
    std::ostringstream tty;
    // No boards are passed in at all. /dev/null exists and is listed as the line describes it,
    // while the missing device gets a row saying so.
    QCOMPARE(ppdev::listBoards(tty, {}, configFrom("0x3BC = serial /dev/null channels=2\n0x378 = serial /dev/nonexistent channels=2\n")), 2u);
    QCOMPARE(QString::fromStdString(tty.str()).split('\n').mid(1), (QStringList{
        "serial  -          2        0x3BC    /dev/null relays not confirmed (a tty that is not a CH340: used as named)",
        "serial  -          -        0x378    -         not found: ports.conf:2 names serial /dev/nonexistent",
        ""}));
}

void TestRelayBoards::suggestsLinesForBoardsWithout_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("printerPort"); // the kernel's port at 0x378
    QTest::addColumn<QStringList>("lines");

    // Bases are handed out as 0x278, 0x378, 0x3BC. The fourth board gets none, so its line is
    // commented out. The serial board's size is unknown, so 8 is filled in with a note to correct
    // it.
    QTest::newRow("every board, the free bases in order")
        << "" << false
        << QStringList{"# hid board at /dev/hidraw2", "0x278 = hid id=QWERT", "# hid board at /dev/hidraw3",
                       "0x378 = hid id=ZXCVB",
                       "# serial board at /dev/serial/by-path/pci-0:2:1.0-port0; set channels= to the board's number "
                       "of relays",
                       "0x3BC = serial /dev/serial/by-path/pci-0:2:1.0-port0 channels=8",
                       "# ftdi board at usb 1-4; every base is taken: replace a line with this one",
                       "# 0x378 = ftdi serial=A9XYZ", ""};
    // Two bases are taken by lines and the third by the kernel's port, so both remaining boards
    // get commented lines only. Boards that the lines already name are not suggested again.
    QTest::newRow("boards named already, a printer port's base")
        << "0x3BC = hid id=QWERT\n0x278 = serial /dev/serial/by-path/pci-0:2:1.0-port0 channels=2\n" << true
        << QStringList{"# hid board at /dev/hidraw3; every base is taken: replace a line with this one",
                       "# 0x378 = hid id=ZXCVB", "# ftdi board at usb 1-4; every base is taken: replace a line with "
                       "this one", "# 0x378 = ftdi serial=A9XYZ", ""};
}

void TestRelayBoards::suggestsLinesForBoardsWithout()
{
    QFETCH(QString, config);
    QFETCH(bool, printerPort);
    QFETCH(QStringList, lines);
    std::ostringstream out;
    std::vector<ppdev::ParportInfo> ports;
    // The second value is the base, which must then count as taken although no line in the
    // configuration mentions it.
    if (printerPort)
        ports.push_back({0, 0x378});
    ppdev::suggestLines(out, kFound, configFrom(config.toStdString()), ports);
    QCOMPARE(QString::fromStdString(out.str()).split('\n'), lines);
}

void TestRelayBoards::resolvesGpioLines_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("result"); // offsets, or why not

    // The order is kept as written, since the place in the list decides which data bit drives a
    // line.
    QTest::newRow("offsets") << "5,0,9" << "5,0,9";
    QTest::newRow("names and offsets") << "GPIO5,3,GPIO7" << "5,3,7";
    QTest::newRow("an unknown name") << "GPIO5,GPIO99" << "no line is named GPIO99 on gpiochip0";
    QTest::newRow("a name given twice on the chip") << "LED" << "2 lines are named LED on gpiochip0: give its offset instead";
    QTest::newRow("beyond the chip") << "10" << "gpiochip0 has no line 10: its lines are 0 to 9";
    // A number and a name can mean the same line. The check therefore has to compare the resolved
    // offsets, 5 in both cases, and not the texts.
    QTest::newRow("one line twice") << "5,GPIO5" << "line GPIO5 is named twice";
    // Eight lines have names that begin this way, but only a full match counts.
    QTest::newRow("a name is not a prefix") << "GPIO" << "no line is named GPIO on gpiochip0";
}

void TestRelayBoards::resolvesGpioLines()
{
    QFETCH(QString, lines);
    QFETCH(QString, result);
    std::vector<std::string> names;
    for (const QString &line : lines.split(','))
        names.push_back(line.toStdString());
    std::string why;
    const auto offsets = resolveLines(gpioChips().front(), names, why);
    QStringList got;
    // Without a result the loop runs over an empty list, and the reason in why is compared
    // instead.
    for (const unsigned offset : offsets.value_or(std::vector<unsigned>()))
        got << QString::number(offset);
    QCOMPARE(offsets ? got.join(',') : QString::fromStdString(why), result);
}

void TestRelayBoards::opensGpioLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("result"); // the request, or why not

    // Active-low is passed on with the request, while the initial values stay 0 for off. Inverting
    // them is left to the GPIO side.
    QTest::newRow("by label and names, active low")
        << "gpio chip=pinctrl-bcm2711 lines=GPIO5,GPIO7 active-low" << "request /dev/gpiochip0 5,7 active-low 0,0";
    QTest::newRow("by chip name and offsets") << "gpio chip=gpiochip1 lines=0,1,2,3,4,5,6,7"
                                              << "request /dev/gpiochip1 0,1,2,3,4,5,6,7 0,0,0,0,0,0,0,0";
    QTest::newRow("by device") << "gpio chip=/dev/gpiochip1 lines=7" << "request /dev/gpiochip1 7 0";
    // GPIO5 is free, but one busy line refuses the whole wiring, and no request is made for part
    // of it.
    QTest::newRow("a line held by another consumer") << "gpio chip=pinctrl-bcm2711 lines=GPIO5,GPIO6"
                                                     << "GPIO6 (line 6) is busy, held by \"onewire\"";
    QTest::newRow("no such chip") << "gpio chip=pinctrl-rp1 lines=5"
                                  << "no such GPIO chip (tolvane-ports lists the chips)";
    // A label need not be unique, so the message lists the devices, which are. The next row uses
    // one of them.
    QTest::newRow("two chips share the label") << "gpio chip=cp2112_gpio lines=0"
                                               << "2 chips are labelled cp2112_gpio: /dev/gpiochip1, /dev/gpiochip3; "
                                                  "name one by its device";
    QTest::newRow("one of them by its device") << "gpio chip=/dev/gpiochip3 lines=0" << "request /dev/gpiochip3 0 0";
    QTest::newRow("a chip root's only") << "gpio chip=gpiochip2 lines=0"
                                        << "cannot open /dev/gpiochip2: Permission denied; a GPIO chip is root's only "
                                           "unless a udev rule gives a group access (see the README)";
}

void TestRelayBoards::opensGpioLines()
{
    QFETCH(QString, line);
    QFETCH(QString, result);
    FakeGpioChips chips;
    chips.all = gpioChips();
    // A chip that cannot be opened: no label and no lines are known, only the errno. It is there
    // in every row and must not disturb the choice of another chip.
    chips.all.push_back({"/dev/gpiochip2", "gpiochip2", "", {}, EACCES});
    // The second chip with the label is added just for the two rows about it, which are recognized
    // by words in their names.
    if (QByteArray(QTest::currentDataTag()).contains("two chips") || QByteArray(QTest::currentDataTag()).contains("them"))
        chips.all.push_back({"/dev/gpiochip3", "gpiochip3", "cp2112_gpio", chips.all[1].lines, 0});
    GpioRelay board(choiceOf(line.toStdString()), chips);
    std::string why;
    // On success the log holds the single request, on failure the reason is compared.
    QCOMPARE(board.open({}, why) ? chips.log.join(';') : QString::fromStdString(why), result);
}

// Data bit i drives the i-th line listed; at exit the lines stay, or go off.
void TestRelayBoards::gpioLinesFollowTheDataByte()
{
    // Both settings go through the same steps, so the part after finish() is checked with the
    // lines left on and with the lines switched off.
    for (const bool offAtExit : {false, true}) {
        FakeGpioChips chips;
        chips.all = gpioChips();
        const auto choice = choiceOf(std::string("gpio chip=cp2112_gpio lines=2,0,1") + (offAtExit ? " on-exit=off" : ""));
        QStringList reports;
        BoardPort port(std::make_unique<GpioRelay>(choice, chips), choice, 0x378, "ports.conf:1", recorderFor(reports));
        port.start();
        QVERIFY(port.write(winio::Register::Data, 0xFD)); // bits above the three lines ignored
        QCOMPARE(port.read(winio::Register::Data), std::optional<uint8_t>(0x05));
        // Adds "set 0,0,0" only with on-exit=off. Otherwise the lines are left as they are and
        // nothing is logged.
        port.finish();
        QCOMPARE(chips.log, (QStringList{"request /dev/gpiochip1 2,0,1 0,0,0", "set 1,0,1"}
                             + (offAtExit ? QStringList{"set 0,0,0"} : QStringList{})));

        chips.gone = true; // the chip's device is removed, then back
        QVERIFY(!port.read(winio::Register::Data));
        QCOMPARE(chips.log.last(), "release"); // the lines are given up with the chip
        chips.gone = false;
        chips.log.clear();
        // Starts the open in the background and fails. The read after settle() finds the lines
        // held again.
        QVERIFY(!port.read(winio::Register::Data));
        port.settle();
        // 0x05 is expected even where finish() has switched the lines off: the byte restored is
        // the last one written to the port.
        QCOMPARE(port.read(winio::Register::Data), std::optional<uint8_t>(0x05));
        // Requested at the values they had: no line passes through off.
        QCOMPARE(chips.log, (QStringList{"request /dev/gpiochip1 2,0,1 1,0,1", "set 1,0,1"}));
        // One message for the loss and one for the return.
        QCOMPARE(reports.size(), 2);
    }
}

void TestRelayBoards::listsGpioChipsAndSuggestsWirings()
{
    auto chips = gpioChips();
    chips.push_back({"/dev/gpiochip2", "gpiochip2", "", {}, EACCES});
    std::ostringstream list;
    const ppdev::PortsConfig config = configFrom("0x278 = gpio chip=cp2112_gpio lines=0,1\n"
                                                 "0x3BC = gpio chip=pinctrl-rp1 lines=GPIO5 active-low\n");
    // Three chips, and one row for the line whose chip does not exist. The other line finds its
    // chip by label and shows as 0x278 in that row.
    QCOMPARE(ppdev::listGpioChips(list, chips, config), 4u);
    const QString missing =
        "-           -                    -      0x3BC    not found: ports.conf:2 names gpio chip=pinctrl-rp1 lines=GPIO5";
    QCOMPARE(QString::fromStdString(list.str()).split('\n'), (QStringList{
        "GPIO chip   label                lines  seen at  lines in use",
        "gpiochip0   pinctrl-bcm2711      10     -        GPIO6/6 by onewire",
        "gpiochip1   cp2112_gpio          8      0x278    none: every line is free",
        "gpiochip2   -                    0      -        cannot open /dev/gpiochip2: Permission denied",
        missing,
        ""}));
    // Without any chip, a line that names one is still listed.
    std::ostringstream none;
    // With no chips both lines are listed as not found. Index 2 is the second of them, after the
    // heading, and value() gives an empty string instead of failing if the row is missing.
    QCOMPARE(ppdev::listGpioChips(none, {}, config), 2u);
    QCOMPARE(QString::fromStdString(none.str()).split('\n').value(2), missing);
    std::ostringstream examples;
    ppdev::suggestGpioExamples(examples, chips);
    // Takes the second and third line of the text. The example uses the label of the header's chip
    // but names lines up to GPIO26, which the fake chip lacks, so it is a pattern and not a wiring
    // checked against the chip.
    QCOMPARE(QString::fromStdString(examples.str()).split('\n').mid(1, 2), (QStringList{
        "# an 8-relay HAT on GPIO 5, 6, 13, 16, 19, 20, 21, 26, active low",
        "# 0x378 = gpio chip=pinctrl-bcm2711 lines=GPIO5,GPIO6,GPIO13,GPIO16,GPIO19,GPIO20,GPIO21,GPIO26 active-low"}));
}

// No graphical application is needed, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestRelayBoards)
#include "test_relay_boards.moc"
