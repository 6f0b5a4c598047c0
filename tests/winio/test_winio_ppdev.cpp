// The hardware libWinIo.so: port discovery, ports.conf, claiming and register access
// against a scratch /proc tree and fake devices; the bounded wait and the lock with
// the real system calls on files that are no ports; the built library and
// tolvane-ports on this machine. The port contract's cases, run against every
// library, are in test_winio_contract.

#include "PortSet.h"
#include "PpdevFakes.h"
#include "StderrCapture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <set>
#include <sstream>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>

using namespace tolvane::ppdev;
using tolvane::winio::baseText;

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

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
    void portsThatCannotBeClaimedFailTheirAccesses_data();
    void portsThatCannotBeClaimedFailTheirAccesses();
    void realClaimOnPlainFilesFailsCleanly();
    void timeLimitInterruptsABlockedCall();
    void lockAdmitsOneHolder();
    void parsesPortsConfig_data();
    void parsesPortsConfig();
    void readsConfigNamedByEnvironment();
    void plansTheBaseEachPortIsSeenAt_data();
    void plansTheBaseEachPortIsSeenAt();
    void listsPorts();
    void readsMapToRegisters_data();
    void readsMapToRegisters();
    void writesMapToRegisters_data();
    void writesMapToRegisters();
    void unseenAddressesFail_data();
    void unseenAddressesFail();
    void failingIoctlFailsAccess();
    void closeReleasesEveryPort();
    void reopeningReleasesFirst();
    void libraryFindsNoPortOnThisMachine();
    void portsToolOnThisMachine();

private:
    void addParport(const QString &name, const QByteArray &baseAddr);
    void setHolder(const QString &name, const QByteArray &active);
    QString procRoot() const { return m_dir->filePath("proc"); }
    // Two claimed ports: 0x378 on descriptor 10, and an add-in card at 0xD010 on 11
    // that ports.conf puts at 0x278.
    void openTwoPorts(PortSet &ports);
    Reporter recorder()
    {
        return [this](const std::string &message) { m_reports << QString::fromStdString(message); };
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    FakeDevices m_devices;
    QStringList m_reports;
};

void TestWinIoPpdev::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath("proc/default")); // the kernel's settings directory
    m_devices = FakeDevices();
    m_reports.clear();
}

void TestWinIoPpdev::addParport(const QString &name, const QByteArray &baseAddr)
{
    QVERIFY(::addParport(procRoot(), name, baseAddr));
}

void TestWinIoPpdev::setHolder(const QString &name, const QByteArray &active)
{
    QVERIFY(QDir(procRoot()).mkpath(name + "/devices"));
    QFile file(procRoot() + '/' + name + "/devices/active");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(active);
}

void TestWinIoPpdev::openTwoPorts(PortSet &ports)
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "53264\t53272\n");
    m_devices.descriptors = {{"/dev/parport0", 10}, {"/dev/parport1", 11}};
    ports.setConfig({{{0x278, 1, std::nullopt, std::nullopt, {}}}});
    QCOMPARE(ports.open(procRoot().toStdString()), 2u);
    QCOMPARE(ports.bases(), (std::vector<uint16_t>{0x378, 0x278}));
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
    PortSet ports(m_devices);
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

    PortSet ports(m_devices, recorder());
    QCOMPARE(ports.open(procRoot().toStdString(), "/scratch/pp"), 3u);
    QCOMPARE(ports.bases(), (std::vector<uint16_t>{0x378, 0x278, 0x3BC}));
    QCOMPARE(m_devices.log, (QStringList{"PPCLAIM 3", "PPCLAIM 4", "PPCLAIM 5"})); // the card is left alone
    QCOMPARE(m_devices.claimLimits, std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(2)));
    QVERIFY(m_reports.isEmpty());
}

void TestWinIoPpdev::portsThatCannotBeClaimedFailTheirAccesses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("active"); // the holder the kernel names; empty: no file
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("report");

    const QString fails = "; accesses to 0x378 fail";
    QTest::newRow("busy, held by lp")
        << "busy" << QByteArray("lp0\n") << QStringList{"PPCLAIM 3", "close 3"}
        << "parport0 at 0x378: busy, held by lp0; not claimed within 2 s" + fails;
    QTest::newRow("busy, the kernel names nobody")
        << "busy" << QByteArray("none\n") << QStringList{"PPCLAIM 3", "close 3"}
        << "parport0 at 0x378: busy, held by another driver; not claimed within 2 s" + fails;
    QTest::newRow("busy, no devices directory")
        << "busy" << QByteArray() << QStringList{"PPCLAIM 3", "close 3"}
        << "parport0 at 0x378: busy, held by another driver; not claimed within 2 s" + fails;
    QTest::newRow("another Tolvane") << "locked" << QByteArray("ppdev0\n") << QStringList{"close 3"}
                                     << "parport0 at 0x378: in use by another Tolvane" + fails;
    QTest::newRow("claim refused") << "refused" << QByteArray() << QStringList{"PPCLAIM 3", "close 3"}
                                   << "parport0 at 0x378: cannot claim the port: Input/output error" + fails;
    QTest::newRow("device vanished")
        << "vanished" << QByteArray() << QStringList{}
        << "parport0 at 0x378: cannot open /dev/parport0: No such file or directory" + fails;
}

// Each fault makes the port fail its accesses at once, with the reason reported; the
// other port is claimed and works.
void TestWinIoPpdev::portsThatCannotBeClaimedFailTheirAccesses()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, active);
    QFETCH(QStringList, calls);
    QFETCH(QString, report);
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "632\t1656\n");
    if (!active.isEmpty())
        setHolder("parport0", active);
    m_devices.descriptors = {{"/dev/parport0", 3}, {"/dev/parport1", 4}};
    if (fault == "busy")
        m_devices.busy = {3};
    if (fault == "locked")
        m_devices.locked = {3};
    if (fault == "refused")
        m_devices.refused = {{3, PPCLAIM}};
    if (fault == "vanished")
        m_devices.descriptors.erase("/dev/parport0");

    PortSet ports(m_devices, recorder());
    QCOMPARE(ports.open(procRoot().toStdString()), 2u);
    QCOMPARE(ports.bases(), (std::vector<uint16_t>{0x378, 0x278}));
    QCOMPARE(m_devices.log, calls + QStringList{"PPCLAIM 4"});
    QCOMPARE(m_reports, QStringList{report});

    m_devices.log.clear();
    uint32_t value = kUntouched;
    QVERIFY(!ports.read(0x378, &value, 1));
    QVERIFY(!ports.write(0x378, 0xA5, 1));
    QCOMPARE(value, kUntouched);
    QVERIFY(ports.write(0x278, 0xA5, 1));
    ports.close();
    QCOMPARE(m_devices.log, (QStringList{"PPWDATA 4 0xa5", "PPRELEASE 4", "close 4"}));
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
    PortSet ports(system, recorder());
    QCOMPARE(ports.open(procRoot().toStdString(), m_dir->filePath("parport").toStdString()), 2u);
    QCOMPARE(openDescriptorCount(), descriptorsBefore);
    QVERIFY(!ports.write(0x378, 0xA5, 1));
    QCOMPARE(m_reports.size(), 2);
    QVERIFY2(m_reports[0].startsWith("parport0 at 0x378: cannot claim the port: "), qPrintable(m_reports[0]));
    QVERIFY2(m_reports[1].contains("cannot open"), qPrintable(m_reports[1]));
}

// A read from an empty pipe blocks like a claim of a held port; the limit ends it
// with EINTR, and the signal's handling is as it was before.
void TestWinIoPpdev::timeLimitInterruptsABlockedCall()
{
    int pipe[2];
    QCOMPARE(::pipe(pipe), 0);
    struct sigaction before = {};
    sigaction(SIGALRM, nullptr, &before);
    QElapsedTimer clock;
    clock.start();
    char byte;
    QCOMPARE(callWithTimeLimit(std::chrono::milliseconds(50), [&] { return int(::read(pipe[0], &byte, 1)); }), -1);
    QCOMPARE(errno, EINTR);
    QVERIFY(clock.elapsed() >= 45 && clock.elapsed() < 2000);

    QCOMPARE(::write(pipe[1], "x", 1), 1);
    QCOMPARE(callWithTimeLimit(std::chrono::seconds(5), [&] { return int(::read(pipe[0], &byte, 1)); }), 1);
    QVERIFY(clock.elapsed() < 2000);
    struct sigaction after = {};
    sigaction(SIGALRM, nullptr, &after);
    QVERIFY(after.sa_handler == before.sa_handler);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// The lock a running Tolvane holds on its port's device: a second descriptor is
// refused at once, and closing the first gives it back.
void TestWinIoPpdev::lockAdmitsOneHolder()
{
    const std::string path = m_dir->filePath("parport0").toStdString();
    QFile device(QString::fromStdString(path));
    QVERIFY(device.open(QIODevice::WriteOnly));
    device.close();
    SystemDeviceIo system;
    const int first = system.open(path);
    const int second = system.open(path);
    QVERIFY(first >= 0 && second >= 0);
    QVERIFY(system.lockExclusive(first));
    QVERIFY(!system.lockExclusive(second));
    system.close(first);
    QVERIFY(system.lockExclusive(second));
    system.close(second);
}

void TestWinIoPpdev::parsesPortsConfig_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("mappings"); // "0x378 = parport1", "0x278 = 0xD010"
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
    QTest::newRow("by device and by base, comments and blanks")
        << "# two cards\n\n  0x378 = parport1  # the PCIe card\n0X3bc=0xd010\n\t0x278 =\t0xE000\n"
        << QStringList{"0x378 = parport1", "0x3BC = 0xD010", "0x278 = 0xE000"} << QStringList{};
    QTest::newRow("malformed lines are ignored, the others kept")
        << "0x378 parport1\n0x378 = parport1\n0x379 = parport2\n888 = parport2\n0x278 = lp0\n"
           "0x278 = parport\n0x278 = parport-1\n0x278 = 53264\n0x278 = 0xFFFE\n0x278 = 0x0\n"
           "0x278 = parport2 = x\n= parport2\n0x278 = 0xD010\n"
        << QStringList{"0x378 = parport1", "0x278 = 0xD010"}
        << QStringList{"ports.conf:1: expected a line such as \"0x378 = parport1\", \"0x378 = 0xD010\" or \"0x378 = hid\"; line ignored",
                       "ports.conf:3: \"0x379\" is not one of the bases 0x278, 0x378 or 0x3BC; line ignored",
                       "ports.conf:4: \"888\" is not one of the bases 0x278, 0x378 or 0x3BC; line ignored",
                       "ports.conf:5: \"lp0\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid; line ignored",
                       "ports.conf:6: \"parport\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid; line ignored",
                       "ports.conf:7: \"parport-1\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid; line ignored",
                       "ports.conf:8: \"53264\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid; line ignored",
                       "ports.conf:9: \"0xFFFE\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid; line ignored",
                       "ports.conf:10: \"0x0\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid; line ignored",
                       "ports.conf:11: expected a line such as \"0x378 = parport1\", \"0x378 = 0xD010\" or \"0x378 = hid\"; line ignored",
                       "ports.conf:12: \"\" is not one of the bases 0x278, 0x378 or 0x3BC; line ignored"};
    QTest::newRow("a base or a port mapped twice: the first line holds")
        << "0x378 = parport1\n0x378 = parport2\n0x278 = parport1\n0x3BC = 0xd010\n0x278 = 0xD010\n"
        << QStringList{"0x378 = parport1", "0x3BC = 0xD010"}
        << QStringList{"ports.conf:2: 0x378 is mapped on line 1 already; line ignored",
                       "ports.conf:3: parport1 is mapped on line 1 already; line ignored",
                       "ports.conf:5: 0xD010 is mapped on line 4 already; line ignored"};
    QTest::newRow("boards, each kind with its options")
        << "0x378 = hid\n0x278 = serial /dev/serial/by-path/x channels=4 gap-ms=50 reverse\n"
           "0x3BC =  ftdi   serial=A9XYZ channels=4\n"
        << QStringList{"0x378 = hid", "0x278 = serial /dev/serial/by-path/x channels=4 gap-ms=50 reverse",
                       "0x3BC = ftdi serial=A9XYZ channels=4"}
        << QStringList{};
    QTest::newRow("GPIO lines")
        << "0x378 = gpio chip=pinctrl-bcm2711 lines=GPIO5,6,GPIO13 active-low on-exit=off\n"
           "0x278 = gpio chip=/dev/gpiochip1 lines=0 on-exit=keep\n"
           "0x3BC = gpio chip=cp2112_gpio lines=0,1,2,3,4,5,6,7,8\n0x3BC = gpio chip=x lines=1,,2\n"
           "0x3BC = gpio lines=1\n0x3BC = gpio chip=x lines=1 on-exit=never\n0x3BC = gpio chip=x lines=1 channels=1\n"
        << QStringList{"0x378 = gpio chip=pinctrl-bcm2711 lines=GPIO5,6,GPIO13 active-low on-exit=off",
                       "0x278 = gpio chip=/dev/gpiochip1 lines=0"}
        << QStringList{"ports.conf:3: lines must be 1 to 8 line offsets or names, separated by commas, such as "
                       "lines=5,6,GPIO13; line ignored",
                       "ports.conf:4: lines must be 1 to 8 line offsets or names, separated by commas, such as "
                       "lines=5,6,GPIO13; line ignored",
                       "ports.conf:5: GPIO lines need their chip and lines, such as gpio chip=gpiochip0 "
                       "lines=5,6,13,16,19,20,21,26; line ignored",
                       "ports.conf:6: on-exit must be keep or off; line ignored",
                       "ports.conf:7: \"channels=1\" is not an option of a gpio board; line ignored"};
    QTest::newRow("boards chosen otherwise; one board named twice")
        << "0x378 = hid id=QWERT\n0x278 = hid path=/dev/hidraw3 channels=2\n0x3BC = hid id=QWERT\n"
        << QStringList{"0x378 = hid id=QWERT", "0x278 = hid path=/dev/hidraw3 channels=2"}
        << QStringList{"ports.conf:3: hid id=QWERT is mapped on line 1 already; line ignored"};
    QTest::newRow("malformed board lines")
        << "0x378 = hid id=TOOLONG\n0x378 = hid id=AB path=/dev/hidraw1\n0x378 = hid gap-ms=5\n"
           "0x378 = serial channels=4\n0x378 = serial /dev/ttyUSB0\n0x378 = serial ttyUSB0 channels=4\n"
           "0x378 = ftdi channels=9\n0x378 = ftdi serial=\n0x378 = serial /dev/ttyS0 channels=2 gap-ms=-1\n"
           "0x378 = hid path=hidraw0\n0x378 = ftdi reversed\n"
        << QStringList{}
        << QStringList{"ports.conf:1: an ID is 1 to 5 letters or digits, as tolvane-ports lists it; line ignored",
                       "ports.conf:2: a HID board is chosen by its id or by its path, not both; line ignored",
                       "ports.conf:3: \"gap-ms=5\" is not an option of a hid board; line ignored",
                       "ports.conf:4: a serial board needs its device, such as serial /dev/ttyUSB0 channels=8; line ignored",
                       "ports.conf:5: a serial board cannot tell its size: give channels=N; line ignored",
                       "ports.conf:6: a serial board's device must be a full path such as /dev/ttyUSB0; line ignored",
                       "ports.conf:7: channels must be 1 to 8; line ignored",
                       "ports.conf:8: serial must be the chip's serial number, as tolvane-ports lists it; line ignored",
                       "ports.conf:9: gap-ms must be 0 to 1000; line ignored",
                       "ports.conf:10: path must be a full path such as /dev/hidraw3; line ignored",
                       "ports.conf:11: \"reversed\" is not an option of a ftdi board; line ignored"};
}

void TestWinIoPpdev::parsesPortsConfig()
{
    QFETCH(QString, text);
    QFETCH(QStringList, mappings);
    QFETCH(QStringList, reports);
    std::istringstream lines(text.toStdString());
    QStringList parsed;
    for (const PortMapping &mapping : parsePortsConfig(lines, "ports.conf", recorder()).mappings) {
        const std::string port = mapping.board  ? tolvane::boards::choiceText(*mapping.board)
                               : mapping.number ? "parport" + std::to_string(*mapping.number)
                                                : baseText(*mapping.base);
        parsed << QString::fromStdString(baseText(mapping.programBase) + " = " + port);
    }
    QCOMPARE(parsed, mappings);
    QCOMPARE(m_reports, reports);
}

void TestWinIoPpdev::readsConfigNamedByEnvironment()
{
    const QString path = m_dir->filePath("ports.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0x378 = parport1\nnonsense\n");
    file.close();
    qputenv("TOLVANE_PORTS_CONF", path.toLocal8Bit());
    const auto restore = qScopeGuard([] { qunsetenv("TOLVANE_PORTS_CONF"); });

    QCOMPARE(QString::fromStdString(portsConfigPath()), path);
    QCOMPARE(readPortsConfig(recorder()).mappings.size(), 1u);
    QCOMPARE(m_reports, QStringList{path + ":2: expected a line such as \"0x378 = parport1\", \"0x378 = 0xD010\" or \"0x378 = hid\"; "
                                           "line ignored"});

    qputenv("TOLVANE_PORTS_CONF", m_dir->filePath("absent.conf").toLocal8Bit());
    QVERIFY(readPortsConfig(recorder()).mappings.empty()); // no file, no mappings, nothing said
    QCOMPARE(m_reports.size(), 1);
    qunsetenv("TOLVANE_PORTS_CONF");
    QCOMPARE(portsConfigPath(), std::string("/etc/tolvane/ports.conf"));
}

void TestWinIoPpdev::plansTheBaseEachPortIsSeenAt_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QStringList>("plan"); // "parportN: seen base or why not"

    // parport0 at 0x378, parport1 a card at 0xD010, parport2 a card at 0xE000.
    QTest::newRow("no configuration")
        << "" << QStringList{"parport0: 0x378",
                             "parport1: 0xD010 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf",
                             "parport2: 0xE000 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf"};
    QTest::newRow("a card by device, the other by base")
        << "0x278 = parport1\n0x3BC = 0xE000\n"
        << QStringList{"parport0: 0x378", "parport1: 0x278", "parport2: 0x3BC"};
    QTest::newRow("a card in place of the board's port")
        << "0x378 = 0xD010\n" << QStringList{"parport0: 0x378 is given to parport1 in ports.conf", "parport1: 0x378",
                                            "parport2: 0xE000 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf"};
    QTest::newRow("the board's port moved, a card in its place")
        << "0x278 = parport0\n0x378 = parport2\n" << QStringList{"parport0: 0x278",
                            "parport1: 0xD010 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf",
                            "parport2: 0x378"};
    QTest::newRow("one port named twice, the first line holds")
        << "0x278 = parport1\n0x3BC = 0xD010\n"
        << QStringList{"parport0: 0x378", "parport1: 0x278",
                       "parport2: 0xE000 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf"};
    QTest::newRow("a relay board in place of the board's port")
        << "0x378 = hid\n" << QStringList{"parport0: 0x378 is given to hid in ports.conf",
                                          "parport1: 0xD010 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf",
                                          "parport2: 0xE000 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf"};
    QTest::newRow("ports that are not here")
        << "0x278 = parport7\n0x3BC = 0xC000\n"
        << QStringList{"parport0: 0x378",
                       "parport1: 0xD010 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf",
                       "parport2: 0xE000 is not one of the bases 0x278, 0x378 or 0x3BC; map it in ports.conf"};
}

void TestWinIoPpdev::plansTheBaseEachPortIsSeenAt()
{
    QFETCH(QString, config);
    QFETCH(QStringList, plan);
    std::istringstream lines(config.toStdString());
    const auto parsed = parsePortsConfig(lines, "ports.conf", recorder());
    QStringList planned;
    for (const PlannedPort &p : planPorts({{0, 0x378}, {1, 0xD010}, {2, 0xE000}}, parsed))
        planned << QString::fromStdString("parport" + std::to_string(p.port.number) + ": "
                                          + (p.seenBase ? baseText(*p.seenBase) : p.why));
    QCOMPARE(planned, plan);
    QVERIFY(m_reports.isEmpty());
}

// Each state tolvane-ports tells, without a claim.
void TestWinIoPpdev::listsPorts()
{
    addParport("parport0", "888\t1912\n");
    addParport("parport1", "53264\t53272\n");
    addParport("parport2", "632\t1656\n");
    addParport("parport3", "956\t1980\n");
    addParport("parport4", "57344\t57352\n");
    addParport("parport5", "61440\t61448\n");
    setHolder("parport1", "lp1\n");
    setHolder("parport2", "ppdev2\n");
    m_devices.descriptors = {{"/dev/parport0", 10}, {"/dev/parport1", 11}, {"/dev/parport2", 12}, {"/dev/parport5", 15}};
    m_devices.locked = {12};
    std::istringstream config("0x278 = parport1\n0x378 = 0xF000\n");

    std::ostringstream out;
    QCOMPARE(listPorts(out, m_devices, parsePortsConfig(config, "ports.conf", recorder()), procRoot().toStdString()),
             6u);
    QCOMPARE(QString::fromStdString(out.str()).split('\n'),
             (QStringList{"device     base     seen at  state",
                          "parport0   0x378    -        not reachable: 0x378 is given to parport5 in ports.conf",
                          "parport1   0xD010   0x278    busy: held by lp1",
                          "parport2   0x278    -        not reachable: 0x278 is given to parport1 in ports.conf",
                          "parport3   0x3BC    0x3BC    cannot open /dev/parport3: No such file or directory",
                          "parport4   0xE000   -        not reachable: 0xE000 is not one of the bases 0x278, 0x378 or "
                          "0x3BC; map it in ports.conf",
                          "parport5   0xF000   0x378    free: can be claimed now",
                          ""}));
    QCOMPARE(m_devices.log, (QStringList{"close 11", "close 15"}));
}

void TestWinIoPpdev::readsMapToRegisters_data()
{
    QTest::addColumn<ushort>("address");
    QTest::addColumn<QString>("call");
    QTest::addColumn<uint>("value");

    QTest::newRow("data") << ushort(0x378) << "PPRDATA 10" << 0xA1u;
    QTest::newRow("status") << ushort(0x379) << "PPRSTATUS 10" << 0x79u;
    QTest::newRow("control") << ushort(0x37A) << "PPRCONTROL 10" << 0x0Cu;
    QTest::newRow("card data") << ushort(0x278) << "PPRDATA 11" << 0xB2u;
    QTest::newRow("card status") << ushort(0x279) << "PPRSTATUS 11" << 0x7Fu;
    QTest::newRow("card control") << ushort(0x27A) << "PPRCONTROL 11" << 0x04u;
}

void TestWinIoPpdev::readsMapToRegisters()
{
    QFETCH(ushort, address);
    QFETCH(QString, call);
    QFETCH(uint, value);
    PortSet ports(m_devices);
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
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("data") << ushort(0x378) << 0xA5u << QStringList{"PPWDATA 10 0xa5"};
    QTest::newRow("control") << ushort(0x37A) << 0x0Cu << QStringList{"PPWCONTROL 10 0x0c"};
    QTest::newRow("card data") << ushort(0x278) << 0x01u << QStringList{"PPWDATA 11 0x01"};
    QTest::newRow("card control") << ushort(0x27A) << 0x04u << QStringList{"PPWCONTROL 11 0x04"};
}

void TestWinIoPpdev::writesMapToRegisters()
{
    QFETCH(ushort, address);
    QFETCH(uint, value);
    QFETCH(QStringList, calls);
    PortSet ports(m_devices);
    openTwoPorts(ports);

    QVERIFY(ports.write(address, value, 1));
    QCOMPARE(m_devices.log, calls);
}

// Beyond the contract's unknown addresses: a base with no port seen at it, and the
// real addresses of a port that ports.conf moved.
void TestWinIoPpdev::unseenAddressesFail_data()
{
    QTest::addColumn<ushort>("address");
    QTest::newRow("0x3BC: no port there") << ushort(0x3BC);
    QTest::newRow("0xD010: the card's own data") << ushort(0xD010);
    QTest::newRow("0xD012: the card's own control") << ushort(0xD012);
}

void TestWinIoPpdev::unseenAddressesFail()
{
    QFETCH(ushort, address);
    PortSet ports(m_devices);
    openTwoPorts(ports);

    uint32_t value = kUntouched;
    QVERIFY(!ports.read(address, &value, 1));
    QCOMPARE(value, kUntouched);
    QVERIFY(!ports.write(address, 0xA5, 1));
    QVERIFY(m_devices.log.isEmpty());
}

void TestWinIoPpdev::failingIoctlFailsAccess()
{
    PortSet ports(m_devices);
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
        PortSet ports(m_devices);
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
    PortSet ports(m_devices);
    openTwoPorts(ports);
    QCOMPARE(ports.open(procRoot().toStdString()), 2u);
    QCOMPARE(m_devices.log, (QStringList{"PPRELEASE 10", "close 10", "PPRELEASE 11", "close 11", "PPCLAIM 10",
                                         "PPCLAIM 11"}));
}

void TestWinIoPpdev::libraryFindsNoPortOnThisMachine()
{
    if (QDir("/proc/sys/dev/parport").exists() || !QDir("/sys/class/hidraw").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot))
        QSKIP("this machine has printer ports or HID devices");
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

    StderrCapture errors;
    QVERIFY(!initialize());
    // In the voice of the program that bound the library.
    QCOMPARE(errors.text(), "test_winio_ppdev: libWinIo.so (ppdev): no printer port at 0x278, 0x378 or 0x3BC; "
                            "tolvane-ports lists the ports the kernel knows\n");
    uint32_t value = kUntouched;
    QVERIFY(!get(0x378, &value, 1));
    QCOMPARE(value, kUntouched);
    QVERIFY(!set(0x378, 0xA5, 1));
    shutdown();
    dlclose(library);
}

void TestWinIoPpdev::portsToolOnThisMachine()
{
    QProcess help;
    help.start(PORTS_TOOL, {"--help"});
    QVERIFY(help.waitForFinished());
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *needed : {"/etc/tolvane/ports.conf", "TOLVANE_PORTS_CONF", "0x378 = parport1", "0x278 = 0xD010",
                               "0x3BC = hid id=QWERT", "--suggest"})
        QVERIFY2(text.contains(needed), needed);

    QProcess wrong;
    wrong.start(PORTS_TOOL, {"--list"});
    QVERIFY(wrong.waitForFinished());
    QCOMPARE(wrong.exitCode(), 2);
    QCOMPARE(wrong.readAllStandardError(), "tolvane-ports: usage: tolvane-ports [--suggest | --help]\n");

    if (QDir("/proc/sys/dev/parport").exists() || !QDir("/sys/class/hidraw").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot))
        QSKIP("this machine has printer ports or HID devices");
    QProcess list;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOLVANE_PORTS_CONF", m_dir->filePath("none.conf")); // no board lines of this machine's
    list.setProcessEnvironment(environment);
    list.start(PORTS_TOOL);
    QVERIFY(list.waitForFinished());
    QCOMPARE(list.exitCode(), 1);
    QVERIFY(list.readAllStandardOutput().isEmpty());
    QCOMPARE(list.readAllStandardError(), "tolvane-ports: the kernel lists no printer port; load its drivers with "
                                          "\"sudo modprobe -a parport_pc ppdev\"\n"
                                          "tolvane-ports: and no relay board is plugged in\n");
}

QTEST_GUILESS_MAIN(TestWinIoPpdev)
#include "test_winio_ppdev.moc"
