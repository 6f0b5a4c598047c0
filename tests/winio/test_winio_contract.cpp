// The printer port every libWinIo.so presents (winio/PortContract.h), one table of
// cases run against each library: the ppdev one through its register class on fake
// devices and a scratch /proc tree, and with relay boards in place of the ports; the
// virtual one bound with dlopen as the
// program binds it, on a state file of its own.
//
// Another library is one more line in kLibraries, with a fixture that opens it with
// ports at 0x278, 0x378 and 0x3BC, data and control 0 and status reading 0x78.

#include "PortSet.h"
#include "PpdevFakes.h"
#include "VirtualPortState.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <sstream>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;
// What each fixture's status registers read: a relay box drives no status line.
constexpr uint32_t kStatus = 0x78;

// One library with its three ports, fresh.
class PortUnderTest {
public:
    virtual ~PortUnderTest() = default;
    // Empty once the library is ready; else why it is not.
    QString error;
    virtual bool read(uint16_t address, uint32_t *value, uint8_t size) = 0;
    virtual bool write(uint16_t address, uint32_t value, uint8_t size) = 0;
    // Register accesses that reached the device so far: for ppdev every register
    // ioctl, for the virtual port every write the state file counts.
    virtual int deviceAccesses() = 0;
};

// parport0 at 0x378, parport1 an add-in card at 0xD010 that ports.conf puts at
// 0x278, parport2 at 0x3BC: decoding goes by the bases the ports are seen at.
class PpdevPort final : public PortUnderTest {
public:
    explicit PpdevPort(const QString &scratch)
    {
        const QString proc = scratch + "/proc";
        if (!addParport(proc, "parport0", "888\t1912\n") || !addParport(proc, "parport1", "53264\t53272\n")
            || !addParport(proc, "parport2", "956\t1980\n")) {
            error = "cannot write the scratch /proc tree";
            return;
        }
        m_devices.descriptors = {{"/dev/parport0", 10}, {"/dev/parport1", 11}, {"/dev/parport2", 12}};
        for (const int fd : {10, 11, 12})
            m_devices.reads[{fd, PPRSTATUS}] = kStatus;
        m_ports.setConfig({{{0x278, 1, std::nullopt, std::nullopt, {}}}});
        if (m_ports.open(proc.toStdString()) != 3 || !m_reports.isEmpty())
            error = "ports not claimed: " + m_reports.join("; ");
        m_devices.log.clear();
    }
    bool read(uint16_t address, uint32_t *value, uint8_t size) override { return m_ports.read(address, value, size); }
    bool write(uint16_t address, uint32_t value, uint8_t size) override { return m_ports.write(address, value, size); }
    int deviceAccesses() override { return int(m_devices.log.size()); }

private:
    FakeDevices m_devices;
    QStringList m_reports;
    tolvane::ppdev::PortSet m_ports{m_devices,
                                       [this](const std::string &message) { m_reports << QString::fromStdString(message); }};
};

// The hardware library with a relay board at each base instead of a printer port:
// boards answer as ports, whatever kind they are.
class BoardsPort final : public PortUnderTest {
public:
    explicit BoardsPort(const QString &scratch)
    {
        std::istringstream config("0x278 = hid id=AAAAA\n0x378 = hid id=BBBBB\n0x3BC = hid id=CCCCC\n");
        m_ports.setConfig(tolvane::ppdev::parsePortsConfig(config, "ports.conf", m_report));
        m_ports.setBoardMaker([this](const tolvane::boards::BoardChoice &) { return std::make_unique<Board>(m_accesses); });
        if (m_ports.open((scratch + "/proc").toStdString()) != 3 || !m_reports.isEmpty())
            error = "boards not opened: " + m_reports.join("; ");
        m_accesses = 0;
    }
    bool read(uint16_t address, uint32_t *value, uint8_t size) override { return m_ports.read(address, value, size); }
    bool write(uint16_t address, uint32_t value, uint8_t size) override { return m_ports.write(address, value, size); }
    int deviceAccesses() override { return m_accesses; }

private:
    // Eight relays, all off; every operation on it counts.
    struct Board final : tolvane::boards::RelayBoard {
        int &accesses;
        tolvane::boards::Relays relays = 0;
        explicit Board(int &accesses) : accesses(accesses) {}
        std::string name() const override { return "board"; }
        bool open(std::optional<tolvane::boards::Relays>, std::string &) override { return ++accesses; }
        int channels() const override { return 8; }
        bool set(tolvane::boards::Relays wanted, std::string &) override { relays = wanted; return ++accesses; }
        std::optional<tolvane::boards::Relays> get(std::string &) override { ++accesses; return relays; }
        void close() override {}
    };

    int m_accesses = 0;
    QStringList m_reports;
    tolvane::winio::Reporter m_report = [this](const std::string &message) { m_reports << QString::fromStdString(message); };
    tolvane::ppdev::SystemDeviceIo m_io; // no printer port in the empty scratch tree
    tolvane::ppdev::PortSet m_ports{m_io, m_report};
};

// A libWinIo.so bound with dlopen, initialised by the fixture that knows its setting.
class BoundPort : public PortUnderTest {
public:
    explicit BoundPort(const char *file) : m_library(dlopen(file, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_library) {
            error = dlerror();
            return;
        }
        m_initialize = reinterpret_cast<bool (*)()>(dlsym(m_library, "InitializeWinIo"));
        m_shutdown = reinterpret_cast<void (*)()>(dlsym(m_library, "ShutdownWinIo"));
        m_get = reinterpret_cast<bool (*)(uint16_t, uint32_t *, uint8_t)>(dlsym(m_library, "GetPortVal"));
        m_set = reinterpret_cast<bool (*)(uint16_t, uint32_t, uint8_t)>(dlsym(m_library, "SetPortVal"));
        if (!m_initialize || !m_shutdown || !m_get || !m_set)
            error = "entry points missing";
    }
    ~BoundPort() override
    {
        if (m_shutdown)
            m_shutdown();
        if (m_library)
            dlclose(m_library);
    }
    bool read(uint16_t address, uint32_t *value, uint8_t size) override { return m_get(address, value, size); }
    bool write(uint16_t address, uint32_t value, uint8_t size) override { return m_set(address, value, size); }

protected:
    void initialize()
    {
        if (error.isEmpty() && !m_initialize())
            error = "InitializeWinIo failed";
    }

private:
    void *m_library;
    bool (*m_initialize)() = nullptr;
    void (*m_shutdown)() = nullptr;
    bool (*m_get)(uint16_t, uint32_t *, uint8_t) = nullptr;
    bool (*m_set)(uint16_t, uint32_t, uint8_t) = nullptr;
};

// A fresh state file in the scratch directory, no trace and no faults.
class VirtualPort final : public BoundPort {
public:
    explicit VirtualPort(const QString &scratch) : BoundPort(WINIO_VIRTUAL_LIBRARY), m_state(scratch + "/vport.state")
    {
        qputenv("TOLVANE_VPORT_STATE", QFile::encodeName(m_state));
        qunsetenv("TOLVANE_VPORT_TRACE");
        qunsetenv("TOLVANE_VPORT_FAIL");
        initialize();
    }
    int deviceAccesses() override
    {
        const int fd = ::open(QFile::encodeName(m_state).constData(), O_RDONLY | O_CLOEXEC);
        TolvaneVPortState state{};
        const bool read = fd >= 0 && tolvane_vport_read_snapshot(fd, &state) == 1;
        if (fd >= 0)
            ::close(fd);
        return read ? int(state.writeCount) : -1;
    }

private:
    QString m_state;
};

struct Library {
    const char *name;
    const char *file; // the built libWinIo.so
    std::function<std::unique_ptr<PortUnderTest>(const QString &scratch)> open;
};

template <class Port>
std::unique_ptr<PortUnderTest> openPort(const QString &scratch)
{
    return std::make_unique<Port>(scratch);
}

const Library kLibraries[] = {
    {"ppdev", WINIO_PPDEV_LIBRARY, openPort<PpdevPort>},
    {"ppdev with relay boards", WINIO_PPDEV_LIBRARY, openPort<BoardsPort>},
    {"virtual", WINIO_VIRTUAL_LIBRARY, openPort<VirtualPort>},
};

// Starts a row of the case for one library.
QTestData &row(int library, const char *name)
{
    return QTest::addRow("%s: %s", kLibraries[library].name, name) << library;
}

} // namespace

class TestWinIoContract : public QObject {
    Q_OBJECT

private slots:
    void init();

    void exportsExactlyTheEntryPoints_data();
    void exportsExactlyTheEntryPoints();
    void writtenRegistersReadBack_data();
    void writtenRegistersReadBack();
    void statusIsReadOnly_data();
    void statusIsReadOnly();
    void unknownAddressesFail_data();
    void unknownAddressesFail();
    void multiByteAccesses_data();
    void multiByteAccesses();
    void readWithoutValueFails_data();
    void readWithoutValueFails();

private:
    // The ports of the row's library, or null with the test failed.
    std::unique_ptr<PortUnderTest> open();
    // Each library once, for a case without columns of its own.
    static void addLibraries();

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWinIoContract::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::unique_ptr<PortUnderTest> TestWinIoContract::open()
{
    QFETCH(int, library);
    auto port = kLibraries[library].open(m_dir->path());
    if (!port->error.isEmpty()) {
        QTest::qFail(qPrintable("the library is not ready: " + port->error), __FILE__, __LINE__);
        return nullptr;
    }
    return port;
}

void TestWinIoContract::addLibraries()
{
    QTest::addColumn<int>("library");
    for (int library = 0; library < int(std::size(kLibraries)); ++library)
        row(library, "all");
}

// The ten WinIo entry points the program looks up, and not one symbol more.
void TestWinIoContract::exportsExactlyTheEntryPoints_data()
{
    addLibraries();
}

void TestWinIoContract::exportsExactlyTheEntryPoints()
{
    QFETCH(int, library);
    QProcess nm;
    nm.start("nm", {"--dynamic", "--defined-only", "--format=posix", kLibraries[library].file});
    QVERIFY(nm.waitForFinished());
    QCOMPARE(nm.exitCode(), 0);
    QStringList names;
    for (const QString &line : QString::fromLatin1(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        names << line.section(' ', 0, 0);
    names.sort();
    QCOMPARE(names, (QStringList{"GetPhysLong", "GetPortVal", "InitializeWinIo", "InstallWinIoDriver", "MapPhysToLin",
                                 "RemoveWinIoDriver", "SetPhysLong", "SetPortVal", "ShutdownWinIo",
                                 "UnmapPhysicalMemory"}));
}

void TestWinIoContract::writtenRegistersReadBack_data()
{
    QTest::addColumn<int>("library");
    QTest::addColumn<ushort>("address");
    QTest::addColumn<uint>("written");
    QTest::addColumn<uint>("expected");

    for (int library = 0; library < int(std::size(kLibraries)); ++library) {
        row(library, "0x278 data") << ushort(0x278) << 0xA5u << 0xA5u;
        row(library, "0x27A control") << ushort(0x27A) << 0x0Bu << 0x0Bu;
        row(library, "0x378 data") << ushort(0x378) << 0xFFu << 0xFFu;
        row(library, "0x37A control") << ushort(0x37A) << 0xE4u << 0xE4u;
        row(library, "0x3BC data") << ushort(0x3BC) << 0x01u << 0x01u;
        row(library, "0x3BE control") << ushort(0x3BE) << 0x80u << 0x80u;
        row(library, "only the low byte counts") << ushort(0x378) << 0x1234u << 0x34u;
        row(library, "only the low byte counts, 9 bits") << ushort(0x378) << 0x1FFu << 0xFFu;
    }
}

void TestWinIoContract::writtenRegistersReadBack()
{
    QFETCH(ushort, address);
    QFETCH(uint, written);
    QFETCH(uint, expected);
    const auto port = open();
    if (!port)
        return;
    QVERIFY(port->write(address, written, 1));
    uint32_t value = kUntouched;
    QVERIFY(port->read(address, &value, 1));
    QCOMPARE(value, expected);

    // Every other register keeps its fresh value.
    for (uint16_t base : {0x278, 0x378, 0x3BC}) {
        for (uint16_t other = base; other <= base + 2; ++other) {
            if (other == address)
                continue;
            value = kUntouched;
            QVERIFY(port->read(other, &value, 1));
            QCOMPARE(value, other == base + 1 ? kStatus : 0u);
        }
    }
}

void TestWinIoContract::statusIsReadOnly_data()
{
    QTest::addColumn<int>("library");
    QTest::addColumn<ushort>("address");
    for (int library = 0; library < int(std::size(kLibraries)); ++library) {
        row(library, "0x279") << ushort(0x279);
        row(library, "0x379") << ushort(0x379);
        row(library, "0x3BD") << ushort(0x3BD);
    }
}

void TestWinIoContract::statusIsReadOnly()
{
    QFETCH(ushort, address);
    const auto port = open();
    if (!port)
        return;
    QVERIFY(!port->write(address, 0x00, 1));
    QCOMPARE(port->deviceAccesses(), 0);
    uint32_t value = kUntouched;
    QVERIFY(port->read(address, &value, 1));
    QCOMPARE(value, kStatus);
}

void TestWinIoContract::unknownAddressesFail_data()
{
    QTest::addColumn<int>("library");
    QTest::addColumn<ushort>("address");
    for (int library = 0; library < int(std::size(kLibraries)); ++library) {
        for (ushort address : {0x0000, 0x0277, 0x027B, 0x0377, 0x037B, 0x03BB, 0x03BF, 0xFFFF})
            QTest::addRow("%s: 0x%04X", kLibraries[library].name, address) << library << address;
    }
}

void TestWinIoContract::unknownAddressesFail()
{
    QFETCH(ushort, address);
    const auto port = open();
    if (!port)
        return;
    uint32_t value = kUntouched;
    QVERIFY(!port->read(address, &value, 1));
    QCOMPARE(value, kUntouched);
    QVERIFY(!port->write(address, 0xA5, 1));
    QCOMPARE(port->deviceAccesses(), 0);
}

void TestWinIoContract::multiByteAccesses_data()
{
    QTest::addColumn<int>("library");
    QTest::addColumn<ushort>("address");
    QTest::addColumn<uchar>("size");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<uint>("expected");

    for (int library = 0; library < int(std::size(kLibraries)); ++library) {
        row(library, "word: data and status") << ushort(0x378) << uchar(2) << true << 0x78A5u;
        row(library, "word: status and control") << ushort(0x379) << uchar(2) << true << 0x0C78u;
        row(library, "word past control") << ushort(0x37A) << uchar(2) << false << 0u;
        row(library, "dword") << ushort(0x378) << uchar(4) << false << 0u;
        row(library, "size 0") << ushort(0x378) << uchar(0) << false << 0u;
        row(library, "size 3") << ushort(0x378) << uchar(3) << false << 0u;
    }
}

// Reads of 2 and 4 bytes take consecutive registers, lowest address in the low
// byte, or fail whole; every write but a byte's fails and touches nothing.
void TestWinIoContract::multiByteAccesses()
{
    QFETCH(ushort, address);
    QFETCH(uchar, size);
    QFETCH(bool, readable);
    QFETCH(uint, expected);
    const auto port = open();
    if (!port)
        return;
    QVERIFY(port->write(0x378, 0xA5, 1));
    QVERIFY(port->write(0x37A, 0x0C, 1));

    uint32_t value = kUntouched;
    QCOMPARE(port->read(address, &value, size), readable);
    QCOMPARE(value, readable ? expected : kUntouched);
    const int accesses = port->deviceAccesses();
    QVERIFY(!port->write(address, 0x0101, size));
    QCOMPARE(port->deviceAccesses(), accesses);
    for (const auto &[register_, held] : {std::pair{0x378, 0xA5u}, std::pair{0x37A, 0x0Cu}}) {
        QVERIFY(port->read(register_, &value, 1));
        QCOMPARE(value, held);
    }
}

void TestWinIoContract::readWithoutValueFails_data()
{
    addLibraries();
}

void TestWinIoContract::readWithoutValueFails()
{
    const auto port = open();
    if (!port)
        return;
    QVERIFY(!port->read(0x378, nullptr, 1));
}

QTEST_GUILESS_MAIN(TestWinIoContract)
#include "test_winio_contract.moc"
