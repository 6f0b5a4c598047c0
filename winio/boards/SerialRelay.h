#pragma once
// USB serial relay boards through their tty (SerialRelayProtocol.h).

#include "BoardChoice.h"
#include "RelayBoard.h"
#include "SerialRelayProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::boards {

// The system calls on a serial line; tests put a fake in their place.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Opens the tty raw at 9600 baud 8N1 without flow control, held by this process
    // alone, its input emptied. The descriptor, or -1 and errno (EBUSY when another
    // holder has it, ENOTTY when it is no tty).
    virtual int open(const std::string &path) = 0;
    // Writes all of 'bytes' within a short time limit: false and errno otherwise
    // (ETIMEDOUT when the line took no data in time, EIO for a short write).
    virtual bool write(int fd, std::span<const uint8_t> bytes) = 0;
    // Waits up to 'wait' for bytes and reads those there: their count, 0 when none
    // came, -1 and errno.
    virtual long read(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds wait) = 0;
    // Whether the line has been hung up (its device is gone), without waiting.
    virtual bool hungUp(int fd) = 0;
    virtual void close(int fd) = 0;
};

class SystemSerial final : public SerialLine {
public:
    int open(const std::string &path) override;
    bool write(int fd, std::span<const uint8_t> bytes) override;
    long read(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds wait) override;
    bool hungUp(int fd) override;
    void close(int fd) override;
};

// The time that paces frames on the line and bounds the board's waits; tests put a
// settable one in its place.
class SerialClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~SerialClock() = default;
    virtual TimePoint now() = 0;
    virtual void sleepUntil(TimePoint when) = 0;
    // Waits on 'wake', 'lock' released meanwhile, until it is notified or 'when' has
    // come (TimePoint::max(): no limit). It may return early, as condition variables do.
    virtual void waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint when) = 0;
};

class SystemSerialClock final : public SerialClock {
public:
    TimePoint now() override;
    void sleepUntil(TimePoint when) override;
    void waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint when) override;
};

// A tty of a CH340 chip, as sysfs and /dev describe it, for listings. Nothing is
// written to it: a CH340 may be some other device.
struct FoundSerialBoard {
    std::string path;   // /dev/ttyUSB0
    std::string byPath; // its /dev/serial/by-path name, the one that stays; empty if none
};
// The ttys of USB 1a86:7523 under 'sysRoot' (/sys) with their nodes under 'devRoot'
// (/dev), by path.
std::vector<FoundSerialBoard> findSerialBoards(const std::string &sysRoot = "/sys",
                                               const std::string &devRoot = "/dev");

// The caller never waits for the line: set() queues a frame for each relay that
// changes and returns, and a thread of the board's own sends them, paced. While the
// line is idle, that thread also asks a board that answers its status request
// whether it still does and still shows the relays it was given.
class SerialRelay final : public RelayBoard {
public:
    // How long a status request waits for the board to report its relays.
    static constexpr std::chrono::milliseconds kReplyLimit{250};
    // How long the line stays idle before a board that answers is asked again.
    static constexpr std::chrono::seconds kCheckAfter{1};

    // The board's channels must be given, as parseBoardChoice makes sure.
    SerialRelay(const BoardChoice &choice, SerialLine &line, SerialClock &clock,
                std::chrono::milliseconds replyLimit = kReplyLimit)
        : m_choice(choice), m_line(line), m_clock(clock), m_replyLimit(replyLimit)
    {
    }
    ~SerialRelay() override { close(); }

    std::string name() const override;
    // Opens the tty and asks the board for its relays. A board that does not answer
    // is used all the same, its relays unknown until the first set(); unless it has
    // answered before: then it is still gone, and is asked again a while later.
    bool open(std::optional<Relays> hold, std::string &why) override;
    int channels() const override { return m_choice.channels.value_or(0); }
    // Queues a frame for each relay that changes; for every relay while the board's
    // state is unknown (after open without an answer). The frames go in the order of
    // the changes, those of one set() by relay. A relay still queued goes with the
    // state set last, or not at all when the board shows that already. False when the
    // line has hung up or the thread found the board gone: then every access fails
    // until the board is opened again.
    bool set(Relays relays, std::string &why) override;
    // The relays as last set, or as the board reported them at open; nothing when
    // set() would fail.
    std::optional<Relays> get(std::string &why) override;
    // Waits for the queued frames to go out.
    void finish() override { drain(); }
    // Waits for the queued frames to go out, then stops the thread and closes the tty.
    void close() override;

    // Whether the board answers its status request: it reported its relays at open.
    bool confirmed() const { return m_answers; }
    // Waits until the thread has nothing to do now: every queued frame sent (or a
    // failure stopped it) and no status request due. At most the time the queue
    // needs at the line's slowest: false when that passed first.
    bool drain();

private:
    void work();
    bool sending() const;
    SerialClock::TimePoint checkTime() const;
    bool checkDue(SerialClock::TimePoint now) const;
    bool settled(SerialClock::TimePoint now) const;
    bool usable(std::string &why) const;
    serialrelay::Frame takeFrame();
    void requeue(int relay, bool owed, bool changed);
    std::chrono::microseconds drainTime() const;
    bool send(std::span<const uint8_t> bytes, std::string &why);
    bool ask(serialrelay::Reply &reply, std::string &why);
    bool takeAnswer(const serialrelay::Reply &reply, std::string &why);
    bool stillAnswers(Relays given, std::string &why);
    std::string wentQuiet();

    BoardChoice m_choice;
    SerialLine &m_line;
    SerialClock &m_clock;
    std::chrono::milliseconds m_replyLimit;
    // Set by open(), read by the thread.
    int m_fd = -1;
    bool m_answers = false; // once the board has answered, for as long as this object lives
    // The thread's while it runs; open()'s while none does.
    SerialClock::TimePoint m_nextSend{}; // when the line may take the next frame
    SerialClock::TimePoint m_askAgain{}; // before it, a board gone quiet is not asked again
    std::thread m_thread;                // started by open(), joined by close()

    // Shared by the callers and the thread: what follows, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake; // the thread: frames queued, or stop
    std::condition_variable m_done; // drain(): the thread finished an exchange
    Relays m_wanted = 0;  // the relays as last set or reported
    Relays m_onBoard = 0; // the board's relays once the frames sent so far arrive
    Relays m_unsure = 0;  // relays whose state on the board is unknown
    std::vector<int> m_queue; // relays with a frame to send (0 is relay 1), in the order to send them
    bool m_busy = false;  // the thread is sending or asking, the lock released
    bool m_stopping = false;
    std::string m_failure;                // why the board is gone, as the thread found it
    SerialClock::TimePoint m_nextCheck{}; // when a board that answers is asked again
};

} // namespace tolvane::boards
