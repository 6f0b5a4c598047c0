// The hardware libWinIo.so: port discovery and register access against a scratch
// /proc tree and fake devices, the real system calls on files that are no ports, and
// the built library on this machine.

#include "ParportSet.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>

using namespace tolvane::ppdev;

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

QString requestName(unsigned long request)
{
    static const std::map<unsigned long, QString> names = {
        {PPCLAIM, "PPCLAIM"},       {PPRELEASE, "PPRELEASE"},   {PPRDATA, "PPRDATA"},
        {PPWDATA, "PPWDATA"},       {PPRSTATUS, "PPRSTATUS"},   {PPRCONTROL, "PPRCONTROL"},
        {PPWCONTROL, "PPWCONTROL"},
    };
    const auto found = names.find(request);
    return found == names.end() ? QString::number(request, 16) : found->second;
}

bool isWrite(unsigned long request)
{
    return request == PPWDATA || request == PPWCONTROL;
}

// Devices that exist only as descriptors; logs every call as "REQUEST fd [value]".
class FakeDevices : public DeviceIo {
public:
    std::map<std::string, int> descriptors;               // openable paths
    std::set<std::pair<int, unsigned long>> refused;      // calls that fail
    std::map<std::pair<int, unsigned long>, uint8_t> reads; // what read requests return
    QStringList log;

    int open(const std::string &path) override
    {
        const auto found = descriptors.find(path);
        return found == descriptors.end() ? -1 : found->second;
    }
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        auto *byte = static_cast<unsigned char *>(arg);
        QString entry = requestName(request) + ' ' + QString::number(fd);
        if (isWrite(request))
            entry += QStringLiteral(" 0x%1").arg(*byte, 2, 16, QChar('0'));
        log << entry;
        if (refused.contains({fd, request}))
            return -1;
        if (byte && !isWrite(request))
            *byte = reads[{fd, request}];
        return 0;
    }
    void close(int fd) override { log << "close " + QString::number(fd); }
};

int openDescriptorCount()
{
    return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

} // namespace

class TestWinIoPpdev : public QObject {
    Q_OBJECT

private slots:
    void init();

    void parsesBaseAddr_data();
    void parsesBaseAddr();
    void discoversPortsByNumber();
    void missingProcDirectoryGivesNoPorts();
    void openClaimsAndWritesNothing();
    void openSkipsPortsThatCannotBeOpenedOrClaimed();
    void realClaimOnPlainFilesFailsCleanly();
    void readsMapToRegisters_data();
    void readsMapToRegisters();
    void writesMapToRegisters_data();
    void writesMapToRegisters();
    void unknownAddressesFail_data();
    void unknownAddressesFail();
    void multiByteAccesses_data();
    void multiByteAccesses();
    void failingIoctlFailsAccess();
    void closeReleasesEveryPort();
    void reopeningReleasesFirst();
    void libraryFindsNoPortOnThisMachine();

private:
    void addParport(const QString &name, const QByteArray &baseAddr);
    QString procRoot() const { return m_dir->filePath("proc"); }
    // Two claimed ports: 0x378 on descriptor 10, an add-in card at 0xD010 on 11.
    void openTwoPorts(ParportSet &ports);

    std::unique_ptr<QTemporaryDir> m_dir;
    FakeDevices m_devices;
};

void TestWinIoPpdev::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath("proc/default")); // the kernel's settings directory
    m_devices = FakeDevices();
}

void TestWinIoPpdev::addParport(const QString &name, const QByteArray &baseAddr)
{
    QVERIFY(QDir(procRoot()).mkpath(name));
    QFile file(procRoot() + '/' + name + "/base-addr");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(baseAddr);
}

void TestWinIoPpdev::openTwoPorts(ParportSet &ports)
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "53264\t53272\n");
    m_devices.descriptors = {{"/dev/parport0", 10}, {"/dev/parport1", 11}};
    QCOMPARE(ports.open(procRoot().toStdString()), 2u);
    m_devices.log.clear();
}

void TestWinIoPpdev::parsesBaseAddr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base"); // -1: refused

    QTest::newRow("0x378 with its ECP base") << "888\t1912\n" << 0x378;
    QTest::newRow("0x278") << "632\t1656\n" << 0x278;
    QTest::newRow("0x3BC") << "956\t1980\n" << 0x3BC;
    QTest::newRow("add-in card 0xD010") << "53264\t53272\n" << 0xD010;
    QTest::newRow("leading blanks, no newline") << "  888" << 0x378;
    QTest::newRow("highest with room for three registers") << "65533\n" << 0xFFFD;
    QTest::newRow("no room for control") << "65534\n" << -1;
    QTest::newRow("beyond 16 bits") << "70000\n" << -1;
    QTest::newRow("zero") << "0\n" << -1;
    QTest::newRow("negative") << "-888\n" << -1;
    QTest::newRow("hexadecimal") << "0x378\n" << -1;
    QTest::newRow("trailing junk") << "888abc\n" << -1;
    QTest::newRow("words") << "garbage\n" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestWinIoPpdev::parsesBaseAddr()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    const auto parsed = parseBaseAddr(text.toStdString());
    QCOMPARE(parsed ? int(*parsed) : -1, base);
}

void TestWinIoPpdev::discoversPortsByNumber()
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "632\t1656\n");
    addParport("parport2", "956\t1980\n");
    addParport("parport10", "53264\t53272\n");
    addParport("parport3", "garbled\n");
    addParport("parportx", "888\n");
    addParport("lp0", "888\n");
    QVERIFY(QDir(procRoot()).mkpath("parport4"));           // no base-addr
    QVERIFY(QDir(procRoot()).mkpath("parport5/base-addr")); // unreadable base-addr

    QList<QPair<int, int>> found;
    for (const ParportInfo &port : discoverParports(procRoot().toStdString()))
        found.append({port.number, port.base});
    const QList<QPair<int, int>> expected = {{0, 888}, {1, 632}, {2, 956}, {10, 53264}};
    QCOMPARE(found, expected);
}

void TestWinIoPpdev::missingProcDirectoryGivesNoPorts()
{
    QVERIFY(discoverParports(m_dir->filePath("absent").toStdString()).empty());
    ParportSet ports(m_devices);
    QCOMPARE(ports.open(m_dir->filePath("absent").toStdString()), 0u);
    QVERIFY(m_devices.log.isEmpty());
}

void TestWinIoPpdev::openClaimsAndWritesNothing()
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "632\t1656\n");
    addParport("parport2", "956\t1980\n");
    addParport("parport10", "53264\t53272\n");
    m_devices.descriptors = {{"/scratch/pp0", 3}, {"/scratch/pp1", 4}, {"/scratch/pp2", 5}, {"/scratch/pp10", 6}};

    ParportSet ports(m_devices);
    QCOMPARE(ports.open(procRoot().toStdString(), "/scratch/pp"), 4u);
    QCOMPARE(ports.bases(), (std::vector<uint16_t>{0x378, 0x278, 0x3BC, 0xD010}));
    QCOMPARE(m_devices.log, (QStringList{"PPCLAIM 3", "PPCLAIM 4", "PPCLAIM 5", "PPCLAIM 6"}));
}

void TestWinIoPpdev::openSkipsPortsThatCannotBeOpenedOrClaimed()
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "632\t1656\n");
    addParport("parport2", "956\t1980\n");
    m_devices.descriptors = {{"/dev/parport0", 3}, {"/dev/parport1", 4}}; // no /dev/parport2
    m_devices.refused = {{3, PPCLAIM}};

    ParportSet ports(m_devices);
    QCOMPARE(ports.open(procRoot().toStdString()), 1u);
    QCOMPARE(ports.bases(), std::vector<uint16_t>{0x278});
    QCOMPARE(m_devices.log, (QStringList{"PPCLAIM 3", "close 3", "PPCLAIM 4"}));
    uint32_t value = kUntouched;
    QVERIFY(!ports.read(0x378, &value, 1));
    QCOMPARE(value, kUntouched);
}

void TestWinIoPpdev::realClaimOnPlainFilesFailsCleanly()
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "632\t1656\n");
    QFile plain(m_dir->filePath("parport0")); // ioctl on it fails with ENOTTY
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const int descriptorsBefore = openDescriptorCount();

    SystemDeviceIo system;
    ParportSet ports(system);
    QCOMPARE(ports.open(procRoot().toStdString(), m_dir->filePath("parport").toStdString()), 0u);
    QCOMPARE(openDescriptorCount(), descriptorsBefore);
    QVERIFY(!ports.write(0x378, 0xA5, 1));
}

void TestWinIoPpdev::readsMapToRegisters_data()
{
    QTest::addColumn<ushort>("address");
    QTest::addColumn<QString>("call");
    QTest::addColumn<uint>("value");

    QTest::newRow("data") << ushort(0x378) << "PPRDATA 10" << 0xA1u;
    QTest::newRow("status") << ushort(0x379) << "PPRSTATUS 10" << 0x79u;
    QTest::newRow("control") << ushort(0x37A) << "PPRCONTROL 10" << 0x0Cu;
    QTest::newRow("card data") << ushort(0xD010) << "PPRDATA 11" << 0xB2u;
    QTest::newRow("card status") << ushort(0xD011) << "PPRSTATUS 11" << 0x7Fu;
    QTest::newRow("card control") << ushort(0xD012) << "PPRCONTROL 11" << 0x04u;
}

void TestWinIoPpdev::readsMapToRegisters()
{
    QFETCH(ushort, address);
    QFETCH(QString, call);
    QFETCH(uint, value);
    ParportSet ports(m_devices);
    openTwoPorts(ports);
    m_devices.reads = {{{10, PPRDATA}, 0xA1}, {{10, PPRSTATUS}, 0x79}, {{10, PPRCONTROL}, 0x0C},
                       {{11, PPRDATA}, 0xB2}, {{11, PPRSTATUS}, 0x7F}, {{11, PPRCONTROL}, 0x04}};

    uint32_t read = kUntouched;
    QVERIFY(ports.read(address, &read, 1));
    QCOMPARE(read, value);
    QCOMPARE(m_devices.log, QStringList{call});
}

void TestWinIoPpdev::writesMapToRegisters_data()
{
    QTest::addColumn<ushort>("address");
    QTest::addColumn<uint>("value");
    QTest::addColumn<QStringList>("calls"); // empty: refused

    QTest::newRow("data") << ushort(0x378) << 0xA5u << QStringList{"PPWDATA 10 0xa5"};
    QTest::newRow("data, low byte only") << ushort(0x378) << 0x1FFu << QStringList{"PPWDATA 10 0xff"};
    QTest::newRow("control") << ushort(0x37A) << 0x0Cu << QStringList{"PPWCONTROL 10 0x0c"};
    QTest::newRow("card data") << ushort(0xD010) << 0x01u << QStringList{"PPWDATA 11 0x01"};
    QTest::newRow("card control") << ushort(0xD012) << 0x04u << QStringList{"PPWCONTROL 11 0x04"};
    QTest::newRow("status is read-only") << ushort(0x379) << 0x00u << QStringList();
    QTest::newRow("card status is read-only") << ushort(0xD011) << 0x00u << QStringList();
}

void TestWinIoPpdev::writesMapToRegisters()
{
    QFETCH(ushort, address);
    QFETCH(uint, value);
    QFETCH(QStringList, calls);
    ParportSet ports(m_devices);
    openTwoPorts(ports);

    QCOMPARE(ports.write(address, value, 1), !calls.isEmpty());
    QCOMPARE(m_devices.log, calls);
}

void TestWinIoPpdev::unknownAddressesFail_data()
{
    QTest::addColumn<ushort>("address");
    for (ushort address : {0x0000, 0x0377, 0x037B, 0x0278, 0x03BC, 0xD00F, 0xD013, 0xFFFF})
        QTest::addRow("0x%04X", address) << address;
}

void TestWinIoPpdev::unknownAddressesFail()
{
    QFETCH(ushort, address);
    ParportSet ports(m_devices);
    openTwoPorts(ports);

    uint32_t value = kUntouched;
    QVERIFY(!ports.read(address, &value, 1));
    QCOMPARE(value, kUntouched);
    QVERIFY(!ports.write(address, 0xA5, 1));
    QVERIFY(m_devices.log.isEmpty());
}

void TestWinIoPpdev::multiByteAccesses_data()
{
    QTest::addColumn<ushort>("address");
    QTest::addColumn<uchar>("size");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<uint>("expected");

    QTest::newRow("word: data and status") << ushort(0x378) << uchar(2) << true << 0x78A5u;
    QTest::newRow("word: status and control") << ushort(0x379) << uchar(2) << true << 0x0C78u;
    QTest::newRow("word past control") << ushort(0x37A) << uchar(2) << false << 0u;
    QTest::newRow("dword") << ushort(0x378) << uchar(4) << false << 0u;
    QTest::newRow("size 0") << ushort(0x378) << uchar(0) << false << 0u;
    QTest::newRow("size 3") << ushort(0x378) << uchar(3) << false << 0u;
}

void TestWinIoPpdev::multiByteAccesses()
{
    QFETCH(ushort, address);
    QFETCH(uchar, size);
    QFETCH(bool, readable);
    QFETCH(uint, expected);
    ParportSet ports(m_devices);
    openTwoPorts(ports);
    m_devices.reads = {{{10, PPRDATA}, 0xA5}, {{10, PPRSTATUS}, 0x78}, {{10, PPRCONTROL}, 0x0C}};

    uint32_t value = kUntouched;
    QCOMPARE(ports.read(address, &value, size), readable);
    QCOMPARE(value, readable ? expected : kUntouched);
    m_devices.log.clear();
    QVERIFY(!ports.write(address, 0x0101, size));
    QVERIFY(m_devices.log.isEmpty());
}

void TestWinIoPpdev::failingIoctlFailsAccess()
{
    ParportSet ports(m_devices);
    openTwoPorts(ports);
    m_devices.refused = {{10, PPRDATA}, {10, PPRCONTROL}, {10, PPWDATA}};

    uint32_t value = kUntouched;
    QVERIFY(!ports.read(0x378, &value, 1));
    QVERIFY(!ports.read(0x379, &value, 2)); // status reads, control does not
    QCOMPARE(value, kUntouched);
    QVERIFY(!ports.write(0x378, 0xA5, 1));
}

void TestWinIoPpdev::closeReleasesEveryPort()
{
    {
        ParportSet ports(m_devices);
        openTwoPorts(ports);
        ports.close();
        QCOMPARE(m_devices.log, (QStringList{"PPRELEASE 10", "close 10", "PPRELEASE 11", "close 11"}));
        uint32_t value = kUntouched;
        QVERIFY(!ports.read(0x378, &value, 1));
        QVERIFY(!ports.write(0x378, 0xA5, 1));
        QCOMPARE(value, kUntouched);

        openTwoPorts(ports);
    }
    QCOMPARE(m_devices.log, (QStringList{"PPRELEASE 10", "close 10", "PPRELEASE 11", "close 11"}));
}

void TestWinIoPpdev::reopeningReleasesFirst()
{
    ParportSet ports(m_devices);
    openTwoPorts(ports);
    QCOMPARE(ports.open(procRoot().toStdString()), 2u);
    QCOMPARE(m_devices.log, (QStringList{"PPRELEASE 10", "close 10", "PPRELEASE 11", "close 11", "PPCLAIM 10",
                                         "PPCLAIM 11"}));
}

void TestWinIoPpdev::libraryFindsNoPortOnThisMachine()
{
    if (QDir("/proc/sys/dev/parport").exists())
        QSKIP("this machine has printer ports");
    void *library = dlopen(WINIO_PPDEV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(library, dlerror());
    for (const char *name : {"InitializeWinIo", "ShutdownWinIo", "GetPortVal", "SetPortVal", "MapPhysToLin",
                             "UnmapPhysicalMemory", "GetPhysLong", "SetPhysLong", "InstallWinIoDriver",
                             "RemoveWinIoDriver"})
        QVERIFY2(dlsym(library, name), name);
    const auto initialize = reinterpret_cast<bool (*)()>(dlsym(library, "InitializeWinIo"));
    const auto shutdown = reinterpret_cast<void (*)()>(dlsym(library, "ShutdownWinIo"));
    const auto get = reinterpret_cast<bool (*)(uint16_t, uint32_t *, uint8_t)>(dlsym(library, "GetPortVal"));
    const auto set = reinterpret_cast<bool (*)(uint16_t, uint32_t, uint8_t)>(dlsym(library, "SetPortVal"));

    QVERIFY(!initialize());
    uint32_t value = kUntouched;
    QVERIFY(!get(0x378, &value, 1));
    QCOMPARE(value, kUntouched);
    QVERIFY(!set(0x378, 0xA5, 1));
    shutdown();
    dlclose(library);
}

QTEST_GUILESS_MAIN(TestWinIoPpdev)
#include "test_winio_ppdev.moc"
