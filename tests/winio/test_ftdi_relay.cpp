// FTDI bit-bang relay boards against a fake libftdi: which chip a ports.conf line
// opens and why others are refused, the requests that take a chip over without
// switching a relay, switching confirmed by the pins, a board that goes away and
// comes back behind a port, and a listing that leaves the pins alone.

#include "BoardPort.h"
#include "FtdiRelay.h"

#include <QtTest>

#include <algorithm>
#include <functional>

using namespace tolvane::boards;

namespace {

// A chip on the fake bus. Its pins read the latch where they are outputs and the
// input levels (pull-ups, high) elsewhere; a fresh chip has no outputs.
struct FakeChip {
    // Where the chip sits on the bus, and the key by which at(), peekPins() and open() find it.
    // The tests keep paths distinct.
    std::string path;
    std::string serial;
    std::optional<FtdiError> listError; // its strings cannot be read
    // When set, open() gives no handle and passes this error on, though the attempt still shows in
    // the log.
    std::optional<FtdiError> openError;
    uint8_t inputs = 0xFF;
    uint8_t latch = 0;
    uint8_t outputs = 0;
    bool stuck = false;     // its pins ignore what is written
    bool deaf = false;      // reading its pins fails
    bool present = true;
    int plugging = 0;       // counts its comings, so that an old handle stays dead
    // Filled by change() alone. What replug() does to the chip is not recorded here.
    std::vector<uint8_t> seen; // its pins after each request that changed them

    // With outputs 0x0F, latch 0x05 and inputs 0xFF this gives 0x05 | 0xF0 = 0xF5, so a board with
    // four channels has to ignore the upper four bits of a reading.
    uint8_t pins() const { return uint8_t((latch & outputs) | (inputs & ~outputs)); }
    // Compares the pins before and after the request and notes only a difference. A byte that goes
    // into the latch while no pin is an output therefore leaves no trace, which the tests of
    // reopening depend on.
    void change(const std::function<void()> &request)
    {
        const uint8_t before = pins();
        request();
        if (pins() != before)
            seen.push_back(pins());
    }
};

// The flag marks a refusal for lack of permission. Expected messages for this error end in
// kAdvice, while those for errors without the flag do not.
const FtdiError kNoAccess{"libusb_open() failed", true};

// The latch and outputs stay 0, so the pins of such a chip read 0xFF until something makes them
// outputs.
FakeChip chip(std::string path, std::string serial)
{
    FakeChip plain;
    plain.path = std::move(path);
    plain.serial = std::move(serial);
    return plain;
}

FakeChip deniedChip(std::string path)
{
    // The serial is there, but devices() blanks it because listError is set, so code under test
    // cannot see it.
    FakeChip denied = chip(std::move(path), "A9DENIED");
    denied.listError = kNoAccess;
    denied.openError = kNoAccess;
    return denied;
}

// A chip that an earlier run left in bit-bang mode, driving 'outputs' at 'latch'.
FakeChip drivenChip(uint8_t outputs, uint8_t latch, uint8_t inputs = 0xFF)
{
    // Path and serial are fixed, so a test can reach the chip again with at("1-1").
    FakeChip driven = chip("1-1", "A9AAAAAA");
    driven.outputs = outputs;
    driven.latch = latch;
    driven.inputs = inputs;
    return driven;
}

QString hex(uint8_t value)
{
    return QString::asprintf("0x%02X", value);
}

// Logs each request that reaches a chip: "open 1-1", "read", "bitbang 0x0F",
// "write 0x05", "close", "peek 1-1".
class FakeFtdi final : public FtdiLink {
public:
    std::vector<FakeChip> chips;
    QStringList log;

    // The path must belong to one of the chips, because the search result is dereferenced without
    // a check. The reference holds only as long as the vector is neither resized nor replaced.
    FakeChip &at(const std::string &path)
    {
        return *std::ranges::find(chips, path, &FakeChip::path);
    }
    // The chip stays in the vector, so at() still finds it and a test can look at its pins or plug
    // it in again.
    void unplug(const std::string &path) { at(path).present = false; }
    // Back as a fresh chip, enumerated anew: its pins are inputs again, its latch 0.
    void replug(const std::string &path)
    {
        FakeChip &chip = at(path);
        chip.present = true;
        chip.outputs = 0;
        chip.latch = 0;
        // A handle remembers the count it was opened with. Raising it here keeps that handle
        // failing although the chip is present again.
        ++chip.plugging;
    }

    // Writes nothing to the log, so the expected logs show requests to single chips but not the
    // enumeration before them.
    std::vector<FtdiDevice> devices() override
    {
        std::vector<FtdiDevice> found;
        for (const FakeChip &chip : chips) {
            // A chip whose strings cannot be read is still listed, with an empty serial and its
            // error. The last value changes with each replug, 10 at first and 11 after one, so a
            // chip that came back can be told from one that stayed.
            if (chip.present)
                found.push_back({chip.path, chip.listError ? "" : chip.serial, "FT245R USB FIFO", chip.listError,
                                 10 + chip.plugging});
        }
        return found;
    }

    // Reads the pins without a handle and changes neither latch nor outputs. The request is logged
    // even when the chip is gone.
    std::optional<uint8_t> peekPins(const std::string &path, FtdiError &error) override
    {
        log << "peek " + QString::fromStdString(path);
        if (at(path).present)
            return at(path).pins();
        error = {"read pins failed", false};
        return std::nullopt;
    }

    std::unique_ptr<FtdiChip> open(const std::string &path, FtdiError &error) override;
};

// An open handle on one fake chip. It looks the chip up by path for each request instead of
// keeping a pointer, so unplugging and replugging take effect on a handle that is already open.
// The bus must outlive it, since even the destructor writes to the bus log.
class FakeOpenChip final : public FtdiChip {
public:
    FakeOpenChip(FakeFtdi &bus, const std::string &path) : m_bus(bus), m_path(path), m_plugging(bus.at(path).plugging)
    {
    }
    // Only logs. Latch and outputs keep their values, so the relays hold after a close.
    ~FakeOpenChip() override { m_bus.log << "close"; }

    bool setBitbang(uint8_t outputs) override
    {
        // Logged before the check, so a request that fails still appears in the expected logs.
        m_bus.log << "bitbang " + hex(outputs);
        if (!answers("unable to enter bitbang mode"))
            return false;
        // Goes through change() because turning inputs into outputs can move the pins by itself:
        // with latch 0x00 and pull-ups they go from 0xFF to 0x00.
        chip()->change([&] { chip()->outputs = outputs; });
        return true;
    }
    bool write(uint8_t pins) override
    {
        m_bus.log << "write " + hex(pins);
        if (!answers("usb bulk write failed"))
            return false;
        // A stuck chip accepts the byte and reports success, but the latch stays as it was. Only
        // reading the pins afterwards shows it.
        if (!chip()->stuck)
            chip()->change([&] { chip()->latch = pins; });
        return true;
    }
    std::optional<uint8_t> readPins() override
    {
        m_bus.log << "read";
        // chip() is null for an unplugged board, so it is tested before deaf is read. Both cases
        // end in the same error.
        if (!answers("read pins failed", chip() && chip()->deaf))
            return std::nullopt;
        return chip()->pins();
    }
    FtdiError lastError() const override { return m_error; }

private:
    // The chip this handle opened, unless it was unplugged since.
    FakeChip *chip()
    {
        FakeChip &chip = m_bus.at(m_path);
        // Being present is not enough: a handle opened at count 0 gets null once a replug has
        // raised the count to 1.
        return chip.present && chip.plugging == m_plugging ? &chip : nullptr;
    }
    // The common check of the three requests. It leaves the reason in m_error for lastError(), and
    // a later success does not clear that.
    bool answers(const char *failure, bool refused = false)
    {
        if (chip() && !refused)
            return true;
        m_error = {failure, false};
        return false;
    }

    FakeFtdi &m_bus;
    std::string m_path;
    int m_plugging;
    FtdiError m_error;
};

std::unique_ptr<FtdiChip> FakeFtdi::open(const std::string &path, FtdiError &error)
{
    log << "open " + QString::fromStdString(path);
    const FakeChip &chip = at(path);
    if (chip.openError)
        error = *chip.openError;
    // Comes after the check of openError and so replaces its text when both apply: absence is the
    // reason reported.
    if (!chip.present)
        error = {"not plugged in any more", false};
    if (chip.openError || !chip.present)
        return nullptr;
    return std::make_unique<FakeOpenChip>(*this, path);
}

// An empty serial stands for a line that names none. Without channels the tests expect eight, as
// the mask 0xFF in kTakeOver shows.
BoardChoice ftdiLine(const QString &serial = {}, std::optional<int> channels = {})
{
    BoardChoice line;
    line.kind = BoardKind::Ftdi;
    line.serial = serial.toStdString();
    line.channels = channels;
    return line;
}

const QString kAdvice = "; the udev rules of the tolvane package give the logged-in user and group plugdev access "
                        "to relay boards (install them, then plug the board in again)";
// What opening sends when there is no byte to hold and the line gives no number of channels: all
// eight pins become outputs, then every relay goes off.
const QStringList kTakeOver = {"bitbang 0xFF", "write 0x00"};

} // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, which must know both
// types.
Q_DECLARE_METATYPE(FakeChip)
Q_DECLARE_METATYPE(std::vector<FakeChip>)

class TestFtdiRelay : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order they are declared, and calls the matching _data slot
    // first to build the rows.
    void opensTheChipTheLineNames_data();
    void opensTheChipTheLineNames();
    void takesTheChipOverWithEveryRelayOff_data();
    void takesTheChipOverWithEveryRelayOff();
    void setWritesOneByteAndConfirmsIt_data();
    void setWritesOneByteAndConfirmsIt();
    void boardThatStopsAnsweringFails_data();
    void boardThatStopsAnsweringFails();
    void portRestoresTheRelaysOfABoardPluggedInAgain();
    void reopenPassesThroughNoOtherState_data();
    void reopenPassesThroughNoOtherState();
    void listingReadsPinsWithoutTakingChipsOver();
};

void TestFtdiRelay::opensTheChipTheLineNames_data()
{
    QTest::addColumn<std::vector<FakeChip>>("chips");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("result"); // the board's name once open, or why not

    FakeChip claimed = chip("1-1", "A9AAAAAA");
    // Without the permission flag, so the message expected for this chip carries no advice about
    // udev rules.
    claimed.openError = FtdiError{"unable to claim usb device. Make sure the default FTDI driver is not in use"};
    const std::vector<FakeChip> two = {chip("1-1", "A9AAAAAA"), chip("1-2", "A9BBBBBB")};

    QTest::newRow("by serial, among two") << two << "A9BBBBBB" << QStringList{"open 1-2"} + kTakeOver
                                          << "FTDI relay board A9BBBBBB (USB 1-2)";
    QTest::newRow("the only one, without serial")
        << std::vector{two[0]} << "" << QStringList{"open 1-1"} + kTakeOver << "FTDI relay board A9AAAAAA (USB 1-1)";
    // The empty log matters as much as the text: an ambiguous line is refused before any chip is
    // opened.
    QTest::newRow("two without serial")
        << two << "" << QStringList{}
        << "2 FTDI chips (0403:6001) answer to this line: A9AAAAAA at USB 1-1, A9BBBBBB at USB 1-2; choose one "
           "with serial=";
    QTest::newRow("none") << std::vector<FakeChip>{} << "" << QStringList{}
                          << "not plugged in (tolvane-ports lists the boards it finds)";
    QTest::newRow("another serial") << std::vector{two[0]} << "A9CCCCCC" << QStringList{}
                                    << "not plugged in (tolvane-ports lists the boards it finds)";
    // The line names no serial, so an unreadable one is no obstacle to choosing the chip. The
    // refusal comes from the open, which the log shows was tried.
    QTest::newRow("no permission, the only one") << std::vector{deniedChip("1-1")} << "" << QStringList{"open 1-1"}
                                                 << "cannot open the FTDI chip at USB 1-1: libusb_open() failed" + kAdvice;
    // The readable chip does not match, and the other might be the one wanted. The answer
    // therefore names the chip that could not be read instead of saying that the board is not
    // plugged in.
    QTest::newRow("no permission to read a serial")
        << std::vector{two[0], deniedChip("1-2")} << "A9BBBBBB" << QStringList{}
        << "cannot read the serial number of the FTDI chip at USB 1-2: libusb_open() failed" + kAdvice;
    QTest::newRow("held by another program")
        << std::vector{claimed} << "A9AAAAAA" << QStringList{"open 1-1"}
        << "cannot open the FTDI chip at USB 1-1: unable to claim usb device. Make sure the default FTDI driver is "
           "not in use";
}

void TestFtdiRelay::opensTheChipTheLineNames()
{
    QFETCH(std::vector<FakeChip>, chips);
    QFETCH(QString, serial);
    QFETCH(QStringList, log);
    QFETCH(QString, result);
    FakeFtdi bus;
    bus.chips = chips;
    FtdiRelay board(ftdiLine(serial), bus);

    std::string why;
    const bool opened = board.open({}, why);
    // One column serves both outcomes: the name of the board if it opened, the reason if it did
    // not.
    QCOMPARE(QString::fromStdString(opened ? board.name() : why), result);
    QCOMPARE(bus.log, log);
}

void TestFtdiRelay::takesTheChipOverWithEveryRelayOff_data()
{
    QTest::addColumn<FakeChip>("start");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<int>("relays");

    // Making the pins outputs changes nothing here, as they already drive 0xA5. The write of 0x00
    // is what switches the relays off.
    QTest::newRow("8 channels, left switched by an earlier run")
        << drivenChip(0xFF, 0xA5) << 8 << QStringList{"open 1-1", "bitbang 0xFF", "write 0x00"} << 0x00;
    // The mask for four channels is (1 << 4) - 1 = 0x0F. The upper pins remain inputs and read
    // high, yet no relay may be reported as on.
    QTest::newRow("4 channels, fresh: the pins read high")
        << drivenChip(0x00, 0x00, 0xFF) << 4 << QStringList{"open 1-1", "bitbang 0x0F", "write 0x00"} << 0x00;
}

void TestFtdiRelay::takesTheChipOverWithEveryRelayOff()
{
    QFETCH(FakeChip, start);
    QFETCH(int, channels);
    QFETCH(QStringList, log);
    QFETCH(int, relays);
    FakeFtdi bus;
    bus.chips = {start};
    FtdiRelay board(ftdiLine({}, channels), bus);

    std::string why;
    QVERIFY2(board.open({}, why), why.c_str());
    QCOMPARE(bus.log, log);
    // With four channels the chip's pins now read 0xF0, so get() gives 0 only if it drops the bits
    // above the channels. The call also adds a "read" to the log, which is accounted for below.
    QCOMPARE(board.get(why), std::optional<Relays>(relays));

    // Closing leaves the chip in bit-bang mode: the relays hold.
    const uint8_t opened = bus.at("1-1").pins();
    board.close();
    // Skips as many entries as the opening was expected to make. What is left is the read from
    // get() above and the close, with no request that could move a pin.
    QCOMPARE(bus.log.mid(log.size()), (QStringList{"read", "close"}));
    QCOMPARE(bus.at("1-1").pins(), opened);
    QCOMPARE(bus.at("1-1").outputs, uint8_t((1u << channels) - 1));
}

void TestFtdiRelay::setWritesOneByteAndConfirmsIt_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<uint8_t>("inputs");
    QTest::addColumn<bool>("stuck");
    QTest::addColumn<int>("relays");
    QTest::addColumn<QString>("why");

    QTest::newRow("8 channels") << 8 << uint8_t(0xFF) << false << 0x81 << "";
    // After the write the chip's pins read 0xF5. The confirmation must compare the low four bits
    // only, or it would refuse a board that switched correctly.
    QTest::newRow("4 channels, the other pins read high") << 4 << uint8_t(0xFF) << false << 0x05 << "";
    // The latch stays 0x00 from the opening, so the pins show no relay on, while 0x03 asks for
    // relays 1 and 2.
    QTest::newRow("pins that do not follow")
        << 8 << uint8_t(0x00) << true << 0x03 << "did not switch: its pins show relays none, not 1, 2";
}

void TestFtdiRelay::setWritesOneByteAndConfirmsIt()
{
    QFETCH(int, channels);
    QFETCH(uint8_t, inputs);
    QFETCH(bool, stuck);
    QFETCH(int, relays);
    QFETCH(QString, why);
    FakeFtdi bus;
    bus.chips = {drivenChip(0, 0, inputs)};
    FtdiRelay board(ftdiLine({}, channels), bus);
    std::string problem;
    QVERIFY2(board.open({}, problem), problem.c_str());
    // Set only after the open, and the log is emptied as well, so the row tests set() and not the
    // take-over.
    bus.at("1-1").stuck = stuck;
    bus.log.clear();

    QCOMPARE(board.set(Relays(relays), problem), why.isEmpty());
    QCOMPARE(QString::fromStdString(problem), why);
    // Expected for the stuck chip too: one write and one read, without a second try.
    QCOMPARE(bus.log, (QStringList{"write " + hex(uint8_t(relays)), "read"}));
    if (why.isEmpty())
        QCOMPARE(board.get(problem), std::optional<Relays>(relays));
}

void TestFtdiRelay::boardThatStopsAnsweringFails_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("why");

    // The write already fails, so no read follows it.
    QTest::newRow("unplugged") << true << QStringList{"write 0x01"}
                               << "does not answer: usb bulk write failed (unplugged?)";
    // The write succeeds and the latch holds the byte, but set() still has to fail because nothing
    // confirmed it.
    QTest::newRow("takes the byte, then its pins do not answer")
        << false << QStringList{"write 0x01", "read"} << "does not answer: read pins failed (unplugged?)";
}

void TestFtdiRelay::boardThatStopsAnsweringFails()
{
    QFETCH(bool, unplugged);
    QFETCH(QStringList, log);
    QFETCH(QString, why);
    FakeFtdi bus;
    bus.chips = {chip("1-1", "A9AAAAAA")};
    FtdiRelay board(ftdiLine(), bus);
    std::string problem;
    QVERIFY2(board.open({}, problem), problem.c_str());
    if (unplugged)
        bus.unplug("1-1");
    else
        bus.at("1-1").deaf = true;
    bus.log.clear();

    QVERIFY(!board.set(0x01, problem));
    QCOMPARE(QString::fromStdString(problem), why);
    // Compared before the get() below, whose own request would otherwise be in the log.
    QCOMPARE(bus.log, log);
    problem.clear();
    QVERIFY(!board.get(problem));
    QCOMPARE(QString::fromStdString(problem), "does not answer: read pins failed (unplugged?)");
}

void TestFtdiRelay::portRestoresTheRelaysOfABoardPluggedInAgain()
{
    FakeFtdi bus;
    bus.chips = {chip("1-1", "A9AAAAAA")};
    const BoardChoice line = ftdiLine("A9AAAAAA");
    QStringList reports;
    // The port owns the relay board, while the bus is declared earlier and so outlives it. Closing
    // the chip still writes to the bus log.
    BoardPort port(std::make_unique<FtdiRelay>(line, bus), line, 0x378, "ports.conf:1",
                   [&](const std::string &message) { reports << QString::fromStdString(message); });
    port.start();
    QVERIFY(port.write(tolvane::winio::Register::Data, 0x05));

    bus.unplug("1-1");
    // This read finds the board gone and makes the port give it up. The log is emptied only
    // afterwards, so the close is not part of what is compared.
    QVERIFY(!port.read(tolvane::winio::Register::Data));
    bus.replug("1-1");
    bus.log.clear();
    QVERIFY(!port.read(tolvane::winio::Register::Data)); // opens it in the background
    // Waits for the background open to end. Without it the next read could come too early and
    // fail, and the log would be read while another thread writes to it.
    port.settle();
    QCOMPARE(port.read(tolvane::winio::Register::Data), std::optional<uint8_t>(0x05));

    // A fresh chip: the byte from before into its latch while no pin is an output,
    // then the outputs, then the byte confirmed, then the read.
    QCOMPARE(bus.log, (QStringList{"open 1-1", "bitbang 0x00", "write 0x05", "bitbang 0xFF", "write 0x05", "read",
                                   "read"}));
    QCOMPARE(bus.at("1-1").pins(), uint8_t(0x05));
    // Two reads failed, but the loss is reported once.
    QCOMPARE(reports, (QStringList{
                          "FTDI relay board A9AAAAAA (USB 1-1): does not answer: read pins failed (unplugged?); "
                          "accesses to 0x378 fail until it can be used",
                          "FTDI relay board A9AAAAAA (USB 1-1) is back; relays set to 0x05 again",
                      }));
}

// However the board comes back, its pins go from what they show straight to the byte
// it must hold, the last one written before the fault: never through all off, nor to
// the byte of a write that failed meanwhile (the chip's emulated pins, each change).
void TestFtdiRelay::reopenPassesThroughNoOtherState_data()
{
    QTest::addColumn<QString>("fault");
    // The access that fails and opens the board in the background, then the one that
    // takes it up: "read", or "write 0xNN" both.
    QTest::addColumn<QString>("access");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QList<int>>("seen"); // the pins after the fault

    // The chip kept outputs 0xFF and latch 0xA5, so nothing moves. The first 0xA5 belongs to the
    // opening, the second to the port's restoring, then come the confirming read and the test's
    // own.
    QTest::newRow("its pins did not answer, it kept power")
        << "deaf" << "read" << QStringList{"open 1-1", "bitbang 0xFF", "write 0xA5", "write 0xA5", "read", "read"}
        << QList<int>{};
    // The first write of 0x3C fails and starts the open, which holds 0xA5 all the same. The
    // repeated write takes the board straight to 0x3C, so the pins change once.
    QTest::newRow("its pins did not answer, then writes")
        << "deaf" << "write 0x3C" << QStringList{"open 1-1", "bitbang 0xFF", "write 0xA5", "write 0x3C", "read"}
        << QList<int>{0x3C};
    // The latch is loaded while all pins are inputs, which shows no change. Switching on the
    // outputs then takes them from 0xFF to 0xA5 in one step.
    QTest::newRow("unplugged and plugged in again")
        << "replug" << "read"
        << QStringList{"open 1-1", "bitbang 0x00", "write 0xA5", "bitbang 0xFF", "write 0xA5", "read", "read"}
        << QList<int>{0xA5};
    // Two changes: 0xA5 when the outputs come on, and 0x01 only with the write that succeeds.
    QTest::newRow("plugged in again, then writes")
        << "replug" << "write 0x01"
        << QStringList{"open 1-1", "bitbang 0x00", "write 0xA5", "bitbang 0xFF", "write 0x01", "read"}
        << QList<int>{0xA5, 0x01};
}

void TestFtdiRelay::reopenPassesThroughNoOtherState()
{
    QFETCH(QString, fault);
    QFETCH(QString, access);
    QFETCH(QStringList, requests);
    QFETCH(QList<int>, seen);
    FakeFtdi bus;
    bus.chips = {chip("1-1", "A9AAAAAA")};
    const BoardChoice line = ftdiLine("A9AAAAAA");
    BoardPort port(std::make_unique<FtdiRelay>(line, bus), line, 0x378, "ports.conf:1", [](const std::string &) {});
    port.start();
    QVERIFY(port.write(tolvane::winio::Register::Data, 0xA5));

    // Stays valid throughout, because unplug() and replug() alter the element in place and the
    // vector is not touched.
    FakeChip &board = bus.at("1-1");
    if (fault == "deaf")
        board.deaf = true;
    else
        bus.unplug("1-1");
    // Makes the port notice the fault and give the board up. The accesses further down then start
    // from a closed board in every row.
    QVERIFY(!port.read(tolvane::winio::Register::Data));
    board.deaf = false;
    if (fault == "replug")
        bus.replug("1-1");
    // Drops the changes from start() and from the first write, so the list begins after the fault.
    board.seen.clear();
    bus.log.clear();

    if (access == "read") {
        QVERIFY(!port.read(tolvane::winio::Register::Data));
        port.settle();
        QCOMPARE(port.read(tolvane::winio::Register::Data), std::optional<uint8_t>(0xA5));
    } else {
        // Position 6 is where the number starts: "write 0x3C" leaves "0x3C", and base 16 accepts
        // the prefix.
        const auto byte = uint8_t(access.mid(6).toUInt(nullptr, 16));
        QVERIFY(!port.write(tolvane::winio::Register::Data, byte));
        port.settle();
        QVERIFY(port.write(tolvane::winio::Register::Data, byte));
    }
    QCOMPARE(bus.log, requests);
    QCOMPARE(QList<int>(board.seen.begin(), board.seen.end()), seen);
}

void TestFtdiRelay::listingReadsPinsWithoutTakingChipsOver()
{
    FakeFtdi bus;
    bus.chips = {drivenChip(0xFF, 0x05), deniedChip("1-2")};

    const auto found = findFtdiBoards(bus);
    // The chip that refuses access is not even peeked at, and neither chip is opened.
    QCOMPARE(bus.log, QStringList{"peek 1-1"});
    QCOMPARE(found.size(), std::size_t(2));
    QCOMPARE(found[0].serial, std::string("A9AAAAAA"));
    QCOMPARE(found[0].pins, std::optional<uint8_t>(0x05));
    QVERIFY(!found[1].pins);
    QCOMPARE(QString::fromStdString(found[1].error), "libusb_open() failed" + kAdvice);
    // The relays that an earlier run left on are still on after the listing.
    QCOMPARE(bus.at("1-1").pins(), uint8_t(0x05));
}

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestFtdiRelay)
#include "test_ftdi_relay.moc"
