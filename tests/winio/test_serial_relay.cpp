// USB serial relay boards: the frames, and the pauses between them, that each change
// of relays puts on the line, sent by the board's thread while the caller goes on;
// what the board's answer at open, and to the status request of an idle line, is
// taken to mean; the ttys a listing finds in a scratch sysfs. Then the real line
// against a pseudo-terminal whose other side plays the board, alone and under
// BoardPort.

#include "BoardPort.h"
#include "SerialRelay.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <type_traits>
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

// Time as the test sets it, the same for the board's thread as for the test.
// Sleeping moves it on at once, so the thread sends its frames at their exact times in
// no time at all. A wait lasts until the waiter is notified or the time passes the
// wait's end, as the test or a sleep moves it.
class FakeClock final : public SerialClock {
public:
    TimePoint now() override
    {
        const std::lock_guard own(m_mutex);
        return m_time;
    }
    void sleepUntil(TimePoint when) override { moveTo(when); }
    void waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint when) override
    {
        std::list<Waiter>::iterator waiter;
        {
            const std::lock_guard own(m_mutex);
            if (m_time >= when)
                return;
            waiter = m_waiters.insert(m_waiters.end(), {&wake, lock.mutex(), when});
        }
        m_waiting.notify_all();
        wake.wait(lock);
        const std::lock_guard own(m_mutex);
        m_waiters.erase(waiter);
    }
    void advance(std::chrono::microseconds by) { moveTo(now() + by); }
    // Moves the time on without waking a wait it ends, as for a thread slow to wake.
    void passUnnoticed(std::chrono::microseconds by)
    {
        const std::lock_guard own(m_mutex);
        m_time += by;
    }
    long long micros() { return std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count(); }
    // Whether a thread comes to wait on the clock within 5 s.
    bool waitForWaiter()
    {
        std::unique_lock own(m_mutex);
        return m_waiting.wait_for(own, 5s, [this] { return !m_waiters.empty(); });
    }

private:
    struct Waiter {
        std::condition_variable *wake;
        std::mutex *mutex;
        TimePoint when;
    };

    // Moves the time on, never back, waking the waits it ends: under the waiter's
    // lock, which it holds from reading the time until it waits.
    void moveTo(TimePoint when)
    {
        std::vector<Waiter> ended;
        {
            const std::lock_guard own(m_mutex);
            m_time = std::max(m_time, when);
            std::ranges::copy_if(m_waiters, std::back_inserter(ended),
                                 [this](const Waiter &waiter) { return waiter.when <= m_time; });
        }
        for (const Waiter &waiter : ended) {
            const std::lock_guard held(*waiter.mutex);
            waiter.wake->notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_waiting;
    TimePoint m_time{};
    std::list<Waiter> m_waiters;
};

// A line that logs each write as "<microseconds>:<bytes>", and its closing, and
// answers reads from a script; a read with nothing left lets its whole wait pass.
// Held, it stops the board's thread in its next write or read until let go.
class FakeLine final : public SerialLine {
public:
    explicit FakeLine(FakeClock &clock) : m_clock(clock) {}

    int open(const std::string &) override
    {
        const std::lock_guard lock(m_mutex);
        errno = m_openError;
        return m_openError ? -1 : 7;
    }
    bool write(int, std::span<const uint8_t> bytes) override
    {
        std::unique_lock lock(m_mutex);
        passGate(lock);
        if (m_failWrites > 0) {
            --m_failWrites;
            errno = EIO;
            return false;
        }
        m_writes << QString("%1:%2").arg(m_clock.micros()).arg(hex(bytes));
        return true;
    }
    long read(int, std::span<uint8_t> buffer, std::chrono::milliseconds wait) override
    {
        std::unique_lock lock(m_mutex);
        passGate(lock);
        if (m_reply.isEmpty()) {
            lock.unlock();
            m_clock.advance(wait);
            return 0;
        }
        QByteArray chunk = m_reply.takeFirst();
        const auto count = std::min(std::size_t(chunk.size()), buffer.size());
        std::copy_n(chunk.constData(), count, buffer.begin());
        if (count < std::size_t(chunk.size()))
            m_reply.prepend(chunk.mid(qsizetype(count)));
        return long(count);
    }
    bool hungUp(int) override { return false; }
    void close(int) override
    {
        const std::lock_guard lock(m_mutex);
        m_writes << "closed";
    }

    void refuseOpen(int error) { locked([&] { m_openError = error; }); }
    void failWrites(int count) { locked([&] { m_failWrites = count; }); }
    void answer(const QList<QByteArray> &reply) { locked([&] { m_reply = reply; }); }
    qsizetype unread() { return locked([&] { return m_reply.size(); }); }
    QStringList writes() { return locked([&] { return m_writes; }); }
    void hold() { locked([&] { m_held = true; }); }
    // Whether the board's thread comes to a stop at the held line within 5 s.
    bool waitHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_gate.wait_for(lock, 5s, [this] { return m_stopped; });
    }
    void letGo()
    {
        locked([&] { m_held = false; });
        m_gate.notify_all();
    }

private:
    template <class F> std::invoke_result_t<F &> locked(F f)
    {
        const std::lock_guard lock(m_mutex);
        return f();
    }
    // Stops while the line is held; a board whose caller waits on its thread would
    // hang here, so the stop ends after 5 s.
    void passGate(std::unique_lock<std::mutex> &lock)
    {
        m_stopped = m_held;
        m_gate.notify_all();
        m_gate.wait_for(lock, 5s, [this] { return !m_held; });
        m_stopped = false;
    }

    FakeClock &m_clock;
    std::mutex m_mutex;
    std::condition_variable m_gate;
    int m_openError = 0;
    int m_failWrites = 0;
    QList<QByteArray> m_reply;
    QStringList m_writes;
    bool m_held = false;
    bool m_stopped = false;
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

// Replies to the status request.
const QList<QByteArray> noAnswer;
const QByteArray allOff2 = "CH1: OFF\nCH2: OFF\n";
const QByteArray allOff4 = "CH1: OFF\r\nCH2: OFF\r\nCH3: OFF\r\nCH4: OFF\r\n";

// A two-relay board on the fake line behind a port, with the port's reports.
struct PortOnLine {
    FakeClock clock;
    FakeLine line{clock};
    SerialRelay &board;
    QStringList reports;
    BoardPort port;

    PortOnLine() : PortOnLine(serialBoard("/dev/ttyUSB0", 2)) {}

private:
    explicit PortOnLine(const BoardChoice &conf) : PortOnLine(conf, std::make_unique<SerialRelay>(conf, line, clock)) {}
    PortOnLine(const BoardChoice &conf, std::unique_ptr<SerialRelay> made)
        : board(*made),
          port(std::move(made), conf, 0x378, "ports.conf:1",
               [this](const std::string &message) { reports << QString::fromStdString(message); })
    {
    }
};

} // namespace

class TestSerialRelay : public QObject {
    Q_OBJECT

private slots:
    void framesAndPausesOfEachChange_data();
    void framesAndPausesOfEachChange();
    void setQueuesAndALaterSetSupersedes_data();
    void setQueuesAndALaterSetSupersedes();
    void endingSendsWhatIsQueued_data();
    void endingSendsWhatIsQueued();
    void failedFrameFailsTheNextAccess();
    void idleBoardIsAskedForItsRelays_data();
    void idleBoardIsAskedForItsRelays();
    void framesGoBeforeARequestDueMeanwhile();
    void quietBoardIsBackWhenItAnswers_data();
    void quietBoardIsBackWhenItAnswers();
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
    // What the test does after open: "0x05" sets the relays and lets the board's
    // thread send them, "+100" lets 100 ms pass.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("writes"); // "<microseconds>:<bytes>"

    // Frames go 4167 us (4 bytes at 9600 baud) plus the gap apart; the query, one
    // byte, takes 1042 us.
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
    QTest::newRow("gap 1000") << 2 << 1000 << allOff2 << "0x03"
        << QStringList{"0:FF", "1001042:A0 01 01 A2", "2005209:A0 02 01 A3"};
    QTest::newRow("a set long after the last goes at once") << 1 << 20 << QByteArray("CH1: OFF\n") << "0x01 +100 0x00"
        << QStringList{"0:FF", "21042:A0 01 01 A2", "121042:A0 01 00 A1"};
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
        line.answer({reply});
    SerialRelay board(serialBoard("/dev/ttyUSB0", channels, gapMs), line, clock);
    std::string why;
    QVERIFY(board.open({}, why));
    for (const QString &step : steps.split(' ')) {
        if (step.startsWith('+')) {
            clock.advance(std::chrono::milliseconds(step.mid(1).toInt()));
            continue;
        }
        const auto relays = Relays(step.toUInt(nullptr, 16));
        QVERIFY(board.set(relays, why));
        QVERIFY(board.drain());
        QCOMPARE(board.get(why), std::optional<Relays>(relays & allRelays(channels)));
    }
    QCOMPARE(line.writes(), writes);
}

void TestSerialRelay::setQueuesAndALaterSetSupersedes_data()
{
    QTest::addColumn<QList<QByteArray>>("reply"); // to the query at open
    // The first set's first frame is held on the line while the others are made.
    QTest::addColumn<QString>("sets");
    QTest::addColumn<QStringList>("writes");

    // Four relays; the frames start 100 ms after the open.
    QTest::newRow("on then off again before it went: nothing for it") << QList{allOff4} << "0x01 0x03 0x01"
        << QStringList{"0:FF", "100000:A0 01 01 A2"};
    QTest::newRow("the relay under way set again: its turn after the others") << QList{allOff4} << "0x0F 0x0E"
        << QStringList{"0:FF", "100000:A0 01 01 A2", "124167:A0 02 01 A3", "148334:A0 03 01 A4",
                       "172501:A0 04 01 A5", "196668:A0 01 00 A1"};
    QTest::newRow("relays of unknown state: the state set last") << noAnswer << "0x0F 0x00"
        << QStringList{"0:FF", "350000:A0 01 01 A2", "374167:A0 01 00 A1", "398334:A0 02 00 A2",
                       "422501:A0 03 00 A3", "446668:A0 04 00 A4"};
    QTest::newRow("changes in the order they were made") << QList{allOff4} << "0x08 0x0C 0x0E 0x0F"
        << QStringList{"0:FF", "100000:A0 04 01 A5", "124167:A0 03 01 A4", "148334:A0 02 01 A3",
                       "172501:A0 01 01 A2"};
}

void TestSerialRelay::setQueuesAndALaterSetSupersedes()
{
    QFETCH(QList<QByteArray>, reply);
    QFETCH(QString, sets);
    QFETCH(QStringList, writes);

    FakeClock clock;
    FakeLine line(clock);
    line.answer(reply);
    SerialRelay board(serialBoard("/dev/ttyUSB0", 4), line, clock);
    std::string why;
    QVERIFY(board.open({}, why));
    clock.advance(100ms);
    const TimePoint setAt = clock.now();
    const QStringList opened = line.writes();

    line.hold();
    const QStringList relays = sets.split(' ');
    for (const QString &set : relays) {
        QVERIFY(board.set(Relays(set.toUInt(nullptr, 16)), why));
        if (&set == &relays.first())
            QVERIFY(line.waitHeld());
    }
    // Every set has returned while the first frame is still on its way: no time
    // passed, nothing went.
    QCOMPARE(clock.now(), setAt);
    QCOMPARE(line.writes(), opened);
    QCOMPARE(board.get(why), std::optional<Relays>(relays.last().toUInt(nullptr, 16)));
    line.letGo();
    QVERIFY(board.drain());
    QCOMPARE(line.writes(), writes);
}

void TestSerialRelay::endingSendsWhatIsQueued_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("writes");

    const QStringList frames{"0:FF", "100000:A0 01 01 A2", "124167:A0 02 01 A3", "148334:A0 03 01 A4",
                             "172501:A0 04 01 A5"};
    QTest::newRow("finish") << "finish" << frames;
    QTest::newRow("close") << "close" << frames + QStringList{"closed"};
    QTest::newRow("destruction") << "destruction" << frames + QStringList{"closed"};
}

void TestSerialRelay::endingSendsWhatIsQueued()
{
    QFETCH(QString, ending);
    QFETCH(QStringList, writes);

    FakeClock clock;
    FakeLine line(clock);
    line.answer({allOff4});
    auto board = std::make_unique<SerialRelay>(serialBoard("/dev/ttyUSB0", 4), line, clock);
    std::string why;
    QVERIFY(board->open({}, why));
    clock.advance(100ms);
    line.hold();
    QVERIFY(board->set(0x0F, why));
    QVERIFY(line.waitHeld());

    std::thread ends([&] {
        if (ending == "finish")
            board->finish();
        else if (ending == "close")
            board->close();
        else
            board.reset();
    });
    // The ending waits for the queue before the first frame is let go.
    const bool waits = clock.waitForWaiter();
    line.letGo();
    ends.join();
    QVERIFY(waits);
    QCOMPARE(line.writes(), writes);
}

void TestSerialRelay::failedFrameFailsTheNextAccess()
{
    PortOnLine fixture;
    auto &[clock, line, board, reports, port] = fixture;
    const auto data = tolvane::winio::Register::Data;

    port.start(); // a board that does not answer
    QVERIFY(port.write(data, 0x01));
    QVERIFY(board.drain());
    line.failWrites(1);
    QVERIFY(port.write(data, 0x03)); // queued: the frame fails afterwards
    QVERIFY(board.drain());
    QVERIFY(!port.write(data, 0x02));
    QCOMPARE(reports, QStringList{"USB serial relay board at /dev/ttyUSB0 (it does not report its relays): does "
                                  "not answer: Input/output error (unplugged?); accesses to 0x378 fail until it "
                                  "can be used"});

    // Opened again, it gets every relay: what the failed frame left is unknown.
    QCOMPARE(port.read(data), std::nullopt);
    port.settle();
    QCOMPARE(port.read(data), std::optional<uint8_t>(0x03));
    QVERIFY(board.drain());
    QCOMPARE(line.writes(), (QStringList{"0:FF", "250000:A0 01 01 A2", "274167:A0 02 00 A2", "closed",
                                         "298334:FF", "548334:A0 01 01 A2", "572501:A0 02 01 A3"}));
    QCOMPARE(reports.last(), "USB serial relay board at /dev/ttyUSB0 (it does not report its relays) is back; "
                             "relays set to 0x03 again");
}

void TestSerialRelay::idleBoardIsAskedForItsRelays_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QList<QByteArray>>("opened"); // the reply at open
    QTest::addColumn<int>("relays");               // set after open
    QTest::addColumn<QList<QByteArray>>("asked");  // the reply a second after the last frame
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QString>("why"); // of the next access; empty: it gets the relays

    const QStringList set1{"0:FF", "21042:A0 01 01 A2"};
    const QString quiet = "does not answer: it stopped answering its status request (unplugged?)";
    QTest::newRow("the relays as set: in use") << 2 << 20 << QList{allOff2} << 0x01
        << QList<QByteArray>{"CH1: ON\r\n", "CH2: OFF\r\n"} << set1 + QStringList{"1021042:FF"} << "";
    QTest::newRow("quiet") << 2 << 20 << QList{allOff2} << 0x01 << noAnswer << set1 + QStringList{"1021042:FF"}
        << quiet;
    QTest::newRow("half an answer") << 2 << 20 << QList{allOff2} << 0x01 << QList<QByteArray>{"CH1: ON\n"}
        << set1 + QStringList{"1021042:FF"} << quiet;
    QTest::newRow("other relays: it lost them") << 2 << 20 << QList{allOff2} << 0x01 << QList{allOff2}
        << set1 + QStringList{"1021042:FF"}
        << "its relays changed by themselves: it reports relays none, not 1 (power lost?)";
    QTest::newRow("a board that never answered is not asked") << 2 << 20 << noAnswer << 0x01 << noAnswer
        << QStringList{"0:FF", "250000:A0 01 01 A2", "274167:A0 02 00 A2"} << "";
    // Eight seconds of frames: the board is asked only a second after the last, its
    // request paced like a frame.
    QTest::newRow("never between frames") << 8 << 1000
        << QList<QByteArray>{"CH1: OFF\nCH2: OFF\nCH3: OFF\nCH4: OFF\nCH5: OFF\nCH6: OFF\nCH7: OFF\nCH8: OFF\n"}
        << 0xFF << QList<QByteArray>{"CH1: ON\nCH2: ON\nCH3: ON\nCH4: ON\nCH5: ON\nCH6: ON\nCH7: ON\nCH8: ON\n"}
        << QStringList{"0:FF", "1001042:A0 01 01 A2", "2005209:A0 02 01 A3", "3009376:A0 03 01 A4",
                       "4013543:A0 04 01 A5", "5017710:A0 05 01 A6", "6021877:A0 06 01 A7", "7026044:A0 07 01 A8",
                       "8030211:A0 08 01 A9", "9034378:FF"}
        << "";
}

void TestSerialRelay::idleBoardIsAskedForItsRelays()
{
    QFETCH(int, channels);
    QFETCH(int, gapMs);
    QFETCH(QList<QByteArray>, opened);
    QFETCH(int, relays);
    QFETCH(QList<QByteArray>, asked);
    QFETCH(QStringList, writes);
    QFETCH(QString, why);

    FakeClock clock;
    FakeLine line(clock);
    line.answer(opened);
    SerialRelay board(serialBoard("/dev/ttyUSB0", channels, gapMs), line, clock);
    std::string said;
    QVERIFY(board.open({}, said));
    QVERIFY(board.set(Relays(relays), said));
    QVERIFY(board.drain());
    const QStringList sent = line.writes();
    clock.advance(SerialRelay::kCheckAfter - 1ms);
    QVERIFY(board.drain());
    QCOMPARE(line.writes(), sent);

    line.answer(asked);
    clock.advance(1ms);
    QVERIFY(board.drain());
    QCOMPARE(line.writes(), writes);
    const auto now = board.get(said);
    QCOMPARE(now, why.isEmpty() ? std::optional<Relays>(relays) : std::nullopt);
    QCOMPARE(QString::fromStdString(now ? std::string() : said), why);
}

void TestSerialRelay::framesGoBeforeARequestDueMeanwhile()
{
    FakeClock clock;
    FakeLine line(clock);
    line.answer({allOff2});
    SerialRelay board(serialBoard("/dev/ttyUSB0", 2), line, clock);
    std::string why;
    QVERIFY(board.open({}, why));
    QVERIFY(clock.waitForWaiter()); // the thread, idle, waits for the request's time
    clock.passUnnoticed(SerialRelay::kCheckAfter);
    QVERIFY(board.set(0x03, why));
    QVERIFY(board.drain());
    // The request is put off a second after the last frame.
    QCOMPARE(line.writes(), (QStringList{"0:FF", "1000000:A0 01 01 A2", "1024167:A0 02 01 A3"}));
}

void TestSerialRelay::quietBoardIsBackWhenItAnswers_data()
{
    QTest::addColumn<QByteArray>("reply"); // when it answers again
    QTest::addColumn<QStringList>("frames"); // that put its relays right

    QTest::newRow("it kept its relays") << QByteArray("CH1: ON\nCH2: OFF\n") << QStringList{};
    QTest::newRow("it lost them") << allOff2 << QStringList{"3542084:A0 01 01 A2"};
}

void TestSerialRelay::quietBoardIsBackWhenItAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, frames);

    PortOnLine fixture;
    auto &[clock, line, board, reports, port] = fixture;
    const auto data = tolvane::winio::Register::Data;

    line.answer({allOff2});
    port.start();
    QVERIFY(port.write(data, 0x01));
    QVERIFY(board.drain());
    clock.advance(SerialRelay::kCheckAfter); // asked, it does not answer
    QVERIFY(board.drain());
    QCOMPARE(port.read(data), std::nullopt);
    QCOMPARE(port.read(data), std::nullopt); // opened again: not asked within a second
    port.settle();
    clock.advance(SerialRelay::kCheckAfter);
    QCOMPARE(port.read(data), std::nullopt); // asked at reopen, still quiet
    port.settle();
    clock.advance(SerialRelay::kCheckAfter);
    line.answer({reply});
    QCOMPARE(port.read(data), std::nullopt); // asked, it answers
    port.settle();
    QCOMPARE(port.read(data), std::optional<uint8_t>(0x01));
    QVERIFY(board.drain());

    QCOMPARE(line.writes(), QStringList({"0:FF", "21042:A0 01 01 A2", "1021042:FF", "closed", "2271042:FF",
                                         "closed", "3521042:FF"}) + frames);
    QCOMPARE(reports, QStringList({"USB serial relay board at /dev/ttyUSB0: does not answer: it stopped answering "
                                   "its status request (unplugged?); accesses to 0x378 fail until it can be used",
                                   "USB serial relay board at /dev/ttyUSB0 is back; relays set to 0x01 again"}));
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
    line.answer(reply);
    SerialRelay board(serialBoard("/dev/ttyUSB0", channels), line, clock);
    std::string why;
    QVERIFY(board.open({}, why));
    QCOMPARE(board.confirmed(), relays >= 0);
    QCOMPARE(board.name().find("does not report its relays") != std::string::npos, relays < 0);
    // Not taken, the relays are as last set: none yet.
    QCOMPARE(board.get(why), std::optional<Relays>(std::max(relays, 0)));
    QVERIFY(line.unread() < 1000); // the reading stopped
    QVERIFY(clock.now() <= TimePoint(SerialRelay::kReplyLimit));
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
    line.refuseOpen(openError);
    line.failWrites(failWrites);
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
    QVERIFY(board.drain());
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
    QCOMPARE(port.read(tolvane::winio::Register::Data), std::nullopt); // opens it in the background
    port.settle();
    QCOMPARE(port.read(tolvane::winio::Register::Data), std::optional<uint8_t>(0x05));
    QCOMPARE(pty->received(17), "FF " + allFrames);
    QCOMPARE(reports.last(), "USB serial relay board at " + link
                                 + " (it does not report its relays) is back; relays set to 0x05 again");
}

QTEST_GUILESS_MAIN(TestSerialRelay)
#include "test_serial_relay.moc"
