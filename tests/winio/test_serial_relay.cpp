// USB serial relay boards: the frames, and the pauses between them, that each change
// of relays puts on the line; what the board's answer at open is taken to mean; the
// ttys a listing finds in a scratch sysfs. Then the real line against a
// pseudo-terminal whose other side plays the board, alone and under BoardPort.

#include "BoardPort.h"
#include "SerialRelay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

using namespace tolvane::boards;
using namespace std::chrono_literals;
using TimePoint = SerialClock::TimePoint;

namespace {

QString hex(std::span<const uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex(' ').toUpper();
}

// The board a ports.conf line "serial PATH channels=N gap-ms=G" names.
BoardChoice serialBoard(const QString &path, int channels, int gapMs = 20)
{
    std::string why;
    const auto parsed = parseBoardChoice(QString("serial %1 channels=%2 gap-ms=%3").arg(path).arg(channels).arg(gapMs)
                                         .toStdString(),
                                     why);
    if (!parsed)
        qFatal("%s", why.c_str());
    return *parsed;
}

// Time as the test sets it; sleeping only moves it on.
struct FakeClock final : SerialClock {
    TimePoint time{};
    TimePoint now() override { return time; }
    void sleepUntil(TimePoint when) override { time = std::max(time, when); }
    long long micros() const { return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count(); }
};

// A line that logs each write as "<microseconds>:<bytes>" and answers reads from a
// script; a read with nothing left lets its whole wait pass.
struct FakeLine final : SerialLine {
    explicit FakeLine(FakeClock &clock) : clock(clock) {}

    int open(const std::string &) override
    {
        errno = openError;
        return openError ? -1 : 7;
    }
    bool write(int, std::span<const uint8_t> bytes) override
    {
        if (failWrites > 0) {
            --failWrites;
            errno = EIO;
            return false;
        }
        writes << QString("%1:%2").arg(clock.micros()).arg(hex(bytes));
        return true;
    }
    long read(int, std::span<uint8_t> buffer, std::chrono::milliseconds wait) override
    {
        if (reply.isEmpty()) {
            clock.time += wait;
            return 0;
        }
        QByteArray chunk = reply.takeFirst();
        const auto count = std::min(std::size_t(chunk.size()), buffer.size());
        std::copy_n(chunk.constData(), count, buffer.begin());
        if (count < std::size_t(chunk.size()))
            reply.prepend(chunk.mid(qsizetype(count)));
        return long(count);
    }
    bool hungUp(int) override { return false; }
    void close(int) override {}

    FakeClock &clock;
    int openError = 0;
    int failWrites = 0;
    QList<QByteArray> reply;
    QStringList writes;
};

// A pseudo-terminal: the board's side is the master, the board's tty the slave,
// which the test keeps open to read its settings.
struct Pty {
    Pty()
    {
        char name[64] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            qFatal("openpty: %s", std::strerror(errno));
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        path = name;
    }
    ~Pty()
    {
        closeMaster();
        ::close(slave);
    }
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    // The next 'count' bytes the board receives; fewer if they do not come within a
    // time limit (the pseudo-terminal passes them on asynchronously).
    QString received(std::size_t count)
    {
        std::vector<uint8_t> bytes;
        pollfd entry{master, POLLIN, 0};
        while (bytes.size() < count && ::poll(&entry, 1, 5000) == 1) {
            uint8_t buffer[64];
            const ssize_t got = ::read(master, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        return hex(bytes);
    }
    // Plays a board that answers its first byte with 'reply'; 'heard' gets that byte.
    std::thread answer(QByteArray reply, QString &heard)
    {
        return std::thread([this, reply, &heard] {
            pollfd entry{master, POLLIN, 0};
            if (::poll(&entry, 1, 5000) != 1)
                return;
            uint8_t query = 0;
            if (::read(master, &query, 1) == 1)
                heard = hex(std::span(&query, 1));
            if (::write(master, reply.constData(), std::size_t(reply.size())) != reply.size())
                heard += " (reply not written)";
        });
    }

    int master = -1;
    int slave = -1;
    QString path;
};

} // namespace

class TestSerialRelay : public QObject {
    Q_OBJECT

private slots:
    void framesAndPausesOfEachChange_data();
    void framesAndPausesOfEachChange();
    void answerAtOpen_data();
    void answerAtOpen();
    void openRefusalsSayWhatToDo_data();
    void openRefusalsSayWhatToDo();
    void listsCh340TtysWithTheirStableNames();
    void realLineCarriesQueryReplyAndFrames();
    void realLineHasOneHolder();
    void realLineHangupFailsEveryAccess();
    void unpluggedBoardGetsItsRelaysBackOnReplug();
};

void TestSerialRelay::framesAndPausesOfEachChange_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QByteArray>("reply"); // to the query at open; empty: none
    // What the test does after open: "0x05" sets the relays, "!0x05" sets them with
    // the first frame failing, "+100" lets 100 ms pass.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("writes"); // "<microseconds>:<bytes>"

    // Frames go 4167 us (4 bytes at 9600 baud) plus the gap apart; the query, one
    // byte, takes 1042 us.
    const QByteArray allOff4 = "CH1: OFF\r\nCH2: OFF\r\nCH3: OFF\r\nCH4: OFF\r\n";
    QTest::newRow("no answer: the first set sends every relay") << 4 << 20 << QByteArray() << "0x05"
        << QStringList{"0:FF", "250000:A0 01 01 A2", "274167:A0 02 00 A2", "298334:A0 03 01 A4",
                       "322501:A0 04 00 A4"};
    QTest::newRow("no answer: the next set only the changes") << 4 << 20 << QByteArray() << "0x05 0x0C"
        << QStringList{"0:FF", "250000:A0 01 01 A2", "274167:A0 02 00 A2", "298334:A0 03 01 A4",
                       "322501:A0 04 00 A4", "346668:A0 01 00 A1", "370835:A0 04 01 A5"};
    QTest::newRow("answered: the first set only the changes") << 4 << 20 << allOff4 << "0x05"
        << QStringList{"0:FF", "21042:A0 01 01 A2", "45209:A0 03 01 A4"};
    QTest::newRow("answered with the same relays: nothing sent") << 2 << 20 << QByteArray("CH1: ON\nCH2: OFF\n")
        << "0x01" << QStringList{"0:FF"};
    QTest::newRow("relays beyond the channels never sent") << 2 << 20 << QByteArray() << "0xFF 0xFC"
        << QStringList{"0:FF", "250000:A0 01 01 A2", "274167:A0 02 01 A3", "298334:A0 01 00 A1",
                       "322501:A0 02 00 A2"};
    QTest::newRow("eight channels: relay 8") << 8 << 20
        << QByteArray("CH1: OFF\nCH2: OFF\nCH3: OFF\nCH4: OFF\nCH5: OFF\nCH6: OFF\nCH7: OFF\nCH8: OFF\n") << "0x81"
        << QStringList{"0:FF", "21042:A0 01 01 A2", "45209:A0 08 01 A9"};
    QTest::newRow("gap 0: frames at the line's pace") << 2 << 0 << QByteArray() << "0x03"
        << QStringList{"0:FF", "250000:A0 01 01 A2", "254167:A0 02 01 A3"};
    QTest::newRow("gap 1000") << 2 << 1000 << QByteArray("CH1: OFF\nCH2: OFF\n") << "0x03"
        << QStringList{"0:FF", "1001042:A0 01 01 A2", "2005209:A0 02 01 A3"};
    QTest::newRow("a set long after the last goes at once") << 1 << 20 << QByteArray("CH1: OFF\n") << "0x01 +100 0x00"
        << QStringList{"0:FF", "21042:A0 01 01 A2", "121042:A0 01 00 A1"};
    QTest::newRow("after a failed set every relay again") << 2 << 20 << QByteArray("CH1: OFF\nCH2: OFF\n")
        << "0x01 !0x03 0x03"
        << QStringList{"0:FF", "21042:A0 01 01 A2", "45209:A0 01 01 A2", "69376:A0 02 01 A3"};
}

void TestSerialRelay::framesAndPausesOfEachChange()
{
    QFETCH(int, channels);
    QFETCH(int, gapMs);
    QFETCH(QByteArray, reply);
    QFETCH(QString, steps);
    QFETCH(QStringList, writes);

    FakeClock clock;
    FakeLine line(clock);
    if (!reply.isEmpty())
        line.reply = {reply};
    SerialRelay board(serialBoard("/dev/ttyUSB0", channels, gapMs), line, clock);
    std::string why;
    QVERIFY(board.open({}, why));
    for (const QString &step : steps.split(' ')) {
        if (step.startsWith('+')) {
            clock.time += std::chrono::milliseconds(step.mid(1).toInt());
            continue;
        }
        const bool fails = step.startsWith('!');
        line.failWrites = fails ? 1 : 0;
        const auto relays = Relays(step.mid(fails ? 1 : 0).toUInt(nullptr, 16));
        QCOMPARE(board.set(relays, why), !fails);
        if (fails)
            QVERIFY2(why.find("(unplugged?)") != why.npos, why.c_str());
        else
            QCOMPARE(board.get(why), std::optional<Relays>(relays & allRelays(channels)));
    }
    QCOMPARE(line.writes, writes);
}

void TestSerialRelay::answerAtOpen_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<QByteArray>>("reply"); // what each read gets
    QTest::addColumn<int>("relays");              // as the board reports them; -1: not taken

    const auto many = [](QByteArray text, int times) { return QList<QByteArray>(times, text); };
    QTest::newRow("CRLF") << 4 << QList<QByteArray>{"CH1: OFF\r\nCH2: ON\r\nCH3: OFF\r\nCH4: ON\r\n"} << 0x0A;
    QTest::newRow("LF, in pieces") << 2 << QList<QByteArray>{"CH1: O", "N\nCH", "2: OFF\n"} << 0x01;
    QTest::newRow("any case and spacing") << 2 << QList<QByteArray>{"ch1:on\r\nCh2:  Off \r\n"} << 0x01;
    QTest::newRow("blank lines") << 2 << QList<QByteArray>{"\r\nCH1: ON\r\n\r\nCH2: ON\r\n"} << 0x03;
    QTest::newRow("a bigger board") << 2 << QList<QByteArray>{"CH1: ON\nCH2: OFF\nCH3: ON\nCH4: ON\n"} << 0x01;
    QTest::newRow("a relay twice alike") << 2 << QList<QByteArray>{"CH1: ON\nCH1: ON\nCH2: ON\n"} << 0x03;
    QTest::newRow("a relay twice, two states") << 2 << QList<QByteArray>{"CH1: ON\nCH1: OFF\nCH2: OFF\n"} << -1;
    QTest::newRow("relays missing") << 4 << QList<QByteArray>{"CH1: ON\nCH2: ON\n"} << -1;
    QTest::newRow("last line unfinished") << 2 << QList<QByteArray>{"CH1: ON\nCH2: ON"} << -1;
    QTest::newRow("relay 0") << 2 << QList<QByteArray>{"CH0: ON\nCH1: ON\nCH2: ON\n"} << -1;
    QTest::newRow("relay 9") << 2 << QList<QByteArray>{"CH1: ON\nCH9: ON\nCH2: ON\n"} << -1;
    QTest::newRow("relay 10") << 2 << QList<QByteArray>{"CH1: ON\nCH10: ON\nCH2: ON\n"} << -1;
    QTest::newRow("no state") << 2 << QList<QByteArray>{"CH1:\nCH2: ON\n"} << -1;
    QTest::newRow("another word") << 2 << QList<QByteArray>{"CH1: ONN\nCH2: ON\n"} << -1;
    QTest::newRow("a line of text") << 2 << QList<QByteArray>{"CH1: ON\nhello\nCH2: ON\n"} << -1;
    QTest::newRow("an overlong line") << 2 << QList<QByteArray>{"CH1: ON" + QByteArray(20, ' ') + "\nCH2: ON\n"} << -1;
    QTest::newRow("a frame echoed") << 1 << QList<QByteArray>{QByteArray::fromHex("A00101A2")} << -1;
    QTest::newRow("endless text") << 1 << many(QByteArray(64, 'x'), 1000) << -1;
    QTest::newRow("endless lines") << 1 << many("\r\n", 1000) << -1;
    QTest::newRow("no answer") << 8 << QList<QByteArray>{} << -1;
}

void TestSerialRelay::answerAtOpen()
{
    QFETCH(int, channels);
    QFETCH(QList<QByteArray>, reply);
    QFETCH(int, relays);

    FakeClock clock;
    FakeLine line(clock);
    line.reply = reply;
    SerialRelay board(serialBoard("/dev/ttyUSB0", channels), line, clock);
    std::string why;
    QVERIFY(board.open({}, why));
    QCOMPARE(board.confirmed(), relays >= 0);
    QCOMPARE(board.name().find("does not report its relays") != std::string::npos, relays < 0);
    // Not taken, the relays are as last set: none yet.
    QCOMPARE(board.get(why), std::optional<Relays>(std::max(relays, 0)));
    QVERIFY(line.reply.size() < 1000); // the reading stopped
    QVERIFY(clock.time <= TimePoint(SerialRelay::kReplyLimit));
}

void TestSerialRelay::openRefusalsSayWhatToDo_data()
{
    QTest::addColumn<int>("openError");
    QTest::addColumn<int>("failWrites");
    QTest::addColumn<QString>("why");

    QTest::newRow("permission") << EACCES << 0
        << "cannot open /dev/ttyUSB0: Permission denied; serial boards belong to group dialout: add yourself "
           "to group dialout (sudo usermod -aG dialout $USER), then log in again";
    QTest::newRow("held elsewhere") << EBUSY << 0 << "/dev/ttyUSB0 is in use by another program";
    QTest::newRow("absent") << ENOENT << 0 << "not plugged in: there is no /dev/ttyUSB0";
    QTest::newRow("no tty") << ENOTTY << 0 << "/dev/ttyUSB0 is not a serial device";
    QTest::newRow("query not taken") << 0 << 1 << "does not answer: Input/output error (unplugged?)";
}

void TestSerialRelay::openRefusalsSayWhatToDo()
{
    QFETCH(int, openError);
    QFETCH(int, failWrites);
    QFETCH(QString, why);

    FakeClock clock;
    FakeLine line(clock);
    line.openError = openError;
    line.failWrites = failWrites;
    SerialRelay board(serialBoard("/dev/ttyUSB0", 2), line, clock);
    std::string said;
    QVERIFY(!board.open({}, said));
    QCOMPARE(QString::fromStdString(said), why);
    QCOMPARE(QString::fromStdString(board.name()), "USB serial relay board at /dev/ttyUSB0");
}

void TestSerialRelay::listsCh340TtysWithTheirStableNames()
{
    QTemporaryDir dir;
    const QString sys = dir.filePath("sys"), dev = dir.filePath("dev");
    // A tty whose device sits 'below' the USB device with the given IDs.
    const auto addTty = [&](const QString &name, const QString &device, const QString &ids) {
        QDir().mkpath(sys + "/class/tty/" + name);
        QFile(dev + "/" + name).open(QIODevice::WriteOnly);
        if (device.isEmpty())
            return;
        QDir().mkpath(sys + "/devices/" + device);
        QFile::link(sys + "/devices/" + device, sys + "/class/tty/" + name + "/device");
        if (ids.isEmpty())
            return;
        const QString usb = sys + "/devices/" + device.section('/', 0, -3);
        for (const auto &[file, id] : {std::pair{"/idVendor", ids.left(4)}, std::pair{"/idProduct", ids.mid(5)}}) {
            QFile text(usb + file);
            text.open(QIODevice::WriteOnly);
            text.write(id.toLatin1() + "\n");
        }
    };
    QDir().mkpath(dev + "/serial/by-path");
    addTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "1a86:7523");
    addTty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1", "0403:6001");
    addTty("ttyUSB2", "usb1/1-3/1-3:1.0/ttyUSB2", "1A86:7523");
    addTty("ttyS0", "platform/serial8250/ttyS0", "");
    addTty("tty0", "", "");
    const QString stable = dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
    QFile::link("../../ttyUSB0", stable);
    QFile::link("../../ttyUSB1", dev + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");

    const auto found = findSerialBoards(sys.toStdString(), dev.toStdString());
    QStringList listed;
    for (const FoundSerialBoard &board : found)
        listed << QString::fromStdString(board.path + " " + board.byPath);
    QCOMPARE(listed, (QStringList{dev + "/ttyUSB0 " + stable, dev + "/ttyUSB2 "}));
    for (const char *tty : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyS0"})
        QCOMPARE(QFileInfo(dev + "/" + tty).size(), 0); // nothing written to any
}

void TestSerialRelay::realLineCarriesQueryReplyAndFrames()
{
    Pty pty;
    SystemSerial serial;
    FakeClock clock;
    SerialRelay board(serialBoard(pty.path, 2), serial, clock, 5000ms);
    QString heard;
    std::thread playing = pty.answer("CH1: ON\r\nCH2: OFF\r\n", heard);
    std::string why;
    const bool opened = board.open({}, why);
    playing.join();
    QVERIFY2(opened, why.c_str());
    QCOMPARE(heard, "FF");
    QVERIFY(board.confirmed());
    QCOMPARE(board.get(why), std::optional<Relays>(0x01));

    termios line{};
    QCOMPARE(::tcgetattr(pty.slave, &line), 0);
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD), tcflag_t(CS8 | CLOCAL | CREAD));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), tcflag_t(0));
    QCOMPARE(line.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));

    QVERIFY(board.set(0x02, why));
    QCOMPARE(pty.received(8), "A0 01 00 A1 A0 02 01 A3");
}

void TestSerialRelay::realLineHasOneHolder()
{
    Pty pty;
    SystemSerial serial;
    FakeClock clock;
    SerialRelay first(serialBoard(pty.path, 1), serial, clock, 10ms);
    SerialRelay second(serialBoard(pty.path, 1), serial, clock, 10ms);
    std::string why;
    QVERIFY2(first.open({}, why), why.c_str());
    QVERIFY(!second.open({}, why));
    QCOMPARE(QString::fromStdString(why), pty.path + " is in use by another program");
    first.close();
    QVERIFY2(second.open({}, why), why.c_str());
}

void TestSerialRelay::realLineHangupFailsEveryAccess()
{
    Pty pty;
    SystemSerial serial;
    FakeClock clock;
    SerialRelay board(serialBoard(pty.path, 1), serial, clock, 10ms);
    std::string why;
    QVERIFY2(board.open({}, why), why.c_str());
    QVERIFY(board.set(0x01, why));
    pty.closeMaster();
    QCOMPARE(board.get(why), std::nullopt);
    QCOMPARE(QString::fromStdString(why), "does not answer: its line has hung up (unplugged?)");
    why.clear();
    QVERIFY(!board.set(0x01, why)); // even with nothing to send
    QVERIFY(!why.empty());
}

void TestSerialRelay::unpluggedBoardGetsItsRelaysBackOnReplug()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("relays");
    auto pty = std::make_unique<Pty>();
    QVERIFY(QFile::link(pty->path, link));
    SystemSerial serial;
    FakeClock clock;
    const BoardChoice conf = serialBoard(link, 4);
    QStringList reports;
    BoardPort port(std::make_unique<SerialRelay>(conf, serial, clock, 20ms), conf, 0x378, "ports.conf:1",
                   [&](const std::string &message) { reports << QString::fromStdString(message); });
    const QString allFrames = "A0 01 01 A2 A0 02 00 A2 A0 03 01 A4 A0 04 00 A4";

    port.start();
    QVERIFY(port.write(tolvane::winio::Register::Data, 0x05));
    QCOMPARE(pty->received(17), "FF " + allFrames);

    pty.reset();
    QCOMPARE(port.read(tolvane::winio::Register::Data), std::nullopt);
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.last().contains("hung up (unplugged?)"), qPrintable(reports.last()));

    pty = std::make_unique<Pty>();
    QVERIFY(QFile::remove(link) && QFile::link(pty->path, link));
    QCOMPARE(port.read(tolvane::winio::Register::Data), std::optional<uint8_t>(0x05));
    QCOMPARE(pty->received(17), "FF " + allFrames);
    QCOMPARE(reports.last(), "USB serial relay board at " + link
                                 + " (it does not report its relays) is back; relays set to 0x05 again");
}

QTEST_GUILESS_MAIN(TestSerialRelay)
#include "test_serial_relay.moc"
