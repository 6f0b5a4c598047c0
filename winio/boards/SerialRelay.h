#pragma once
// USB serial relay boards through their tty (SerialRelayProtocol.h).

#include "BoardChoice.h"
#include "RelayBoard.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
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

// The time that paces frames on the line; tests put a settable one in its place.
class SerialClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~SerialClock() = default;
    virtual TimePoint now() = 0;
    virtual void sleepUntil(TimePoint when) = 0;
};

class SystemSerialClock final : public SerialClock {
public:
    TimePoint now() override;
    void sleepUntil(TimePoint when) override;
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

class SerialRelay final : public RelayBoard {
public:
    // How long open() waits for the board to report its relays.
    static constexpr std::chrono::milliseconds kReplyLimit{250};

    // The board's channels must be given, as parseBoardChoice makes sure.
    SerialRelay(const BoardChoice &choice, SerialLine &line, SerialClock &clock,
                std::chrono::milliseconds replyLimit = kReplyLimit)
        : m_choice(choice), m_line(line), m_clock(clock), m_replyLimit(replyLimit)
    {
    }
    ~SerialRelay() override { close(); }

    std::string name() const override;
    // Opens the tty and asks the board for its relays; a board that does not answer
    // is used all the same, its relays unknown until the first set().
    bool open(std::optional<Relays> hold, std::string &why) override;
    int channels() const override { return m_choice.channels.value_or(0); }
    // Sends a frame for each relay that changes; for every relay while the board's
    // state is unknown (after open without an answer, or after a failed set()).
    bool set(Relays relays, std::string &why) override;
    // The relays as last set, or as the board reported them at open; nothing when
    // the line has hung up.
    std::optional<Relays> get(std::string &why) override;
    void close() override;

    // Whether the board reported its relays when it was opened.
    bool confirmed() const { return m_confirmed; }

private:
    bool send(std::span<const uint8_t> bytes, std::string &why);
    bool askRelays(std::string &why);

    BoardChoice m_choice;
    SerialLine &m_line;
    SerialClock &m_clock;
    std::chrono::milliseconds m_replyLimit;
    int m_fd = -1;
    bool m_confirmed = false;
    bool m_known = false;   // whether m_relays is what the board's relays are
    Relays m_relays = 0;    // the relays as last set or reported
    SerialClock::TimePoint m_nextSend{}; // when the line may take the next frame
};

} // namespace tolvane::boards
