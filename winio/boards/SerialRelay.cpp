#include "SerialRelay.h"

#include "SerialRelayProtocol.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tolvane::boards {

namespace {

using namespace serialrelay;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// How long a write may wait for the line to take data before the board counts as gone.
constexpr milliseconds kWriteLimit{100};

milliseconds timeLeft(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now)
{
    return std::max(std::chrono::ceil<milliseconds>(deadline - now), milliseconds(0));
}

// Waits until 'fd' is ready for 'events' or 'wait' has passed: 1, 0 when the time ran
// out, -1 and errno (EIO when the line hung up).
int waitFor(int fd, short events, milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    pollfd entry{fd, events, 0};
    int result;
    do
        result = ::poll(&entry, 1, int(timeLeft(deadline, std::chrono::steady_clock::now()).count()));
    while (result < 0 && errno == EINTR);
    if (result <= 0)
        return result;
    if (entry.revents & events)
        return 1;
    errno = EIO;
    return -1;
}

bool setRaw9600(int fd)
{
    termios line{};
    if (::tcgetattr(fd, &line) != 0)
        return false;
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    line.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &line) == 0;
}

std::string openError(const std::string &path, int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "cannot open " + path + ": " + std::strerror(error)
            + "; serial boards belong to group dialout: add yourself to group dialout "
              "(sudo usermod -aG dialout $USER), then log in again";
    case EBUSY:
        return path + " is in use by another program";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "not plugged in: there is no " + path;
    case ENOTTY:
        return path + " is not a serial device";
    default:
        return "cannot open " + path + ": " + std::strerror(error);
    }
}

constexpr const char *kStoppedAnswering = "it stopped answering its status request";

std::string lostError(int error)
{
    const std::string what = error == ETIMEDOUT ? "it takes no data" : std::strerror(error);
    return notAnswering(what);
}

std::optional<uint16_t> hexFile(const fs::path &file)
{
    std::ifstream in(file);
    std::string text;
    in >> text;
    uint16_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Whether the USB device a tty belongs to, found by walking up from the tty's device
// to the first folder with USB IDs, is a CH340.
bool onCh340(const fs::path &ttyDevice)
{
    std::error_code error;
    fs::path device = fs::canonical(ttyDevice, error);
    for (int level = 0; !error && level < 4 && device.has_relative_path(); ++level, device = device.parent_path()) {
        if (fs::exists(device / "idVendor", error))
            return hexFile(device / "idVendor") == kVendor && hexFile(device / "idProduct") == kProduct;
    }
    return false;
}

// Each node the by-path links point at, with the link.
std::map<fs::path, std::string> byPathLinks(const fs::path &devRoot)
{
    std::map<fs::path, std::string> links;
    std::error_code error;
    const fs::directory_iterator end;
    for (auto it = fs::directory_iterator(devRoot / "serial" / "by-path", error); !error && it != end;
         it.increment(error)) {
        std::error_code unresolved;
        const fs::path target = fs::canonical(it->path(), unresolved);
        if (!unresolved)
            links.emplace(target, it->path().string());
    }
    return links;
}

} // namespace

int SystemSerial::open(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    // The lock first: the exclusive flag must not be set on a line another program holds.
    int error = 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = errno == EWOULDBLOCK ? EBUSY : errno;
    else if (::ioctl(fd, TIOCEXCL) != 0 || !setRaw9600(fd) || ::tcflush(fd, TCIFLUSH) != 0)
        error = errno;
    if (error == 0)
        return fd;
    ::close(fd);
    errno = error;
    return -1;
}

bool SystemSerial::write(int fd, std::span<const uint8_t> bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteLimit;
    while (true) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written == ssize_t(bytes.size()))
            return true;
        if (written >= 0) {
            errno = EIO;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        const int ready = waitFor(fd, POLLOUT, timeLeft(deadline, std::chrono::steady_clock::now()));
        if (ready == 0)
            errno = ETIMEDOUT;
        if (ready <= 0)
            return false;
    }
}

long SystemSerial::read(int fd, std::span<uint8_t> buffer, milliseconds wait)
{
    const int ready = waitFor(fd, POLLIN, wait);
    if (ready <= 0)
        return ready;
    ssize_t count;
    do
        count = ::read(fd, buffer.data(), buffer.size());
    while (count < 0 && errno == EINTR);
    return count < 0 && errno == EAGAIN ? 0 : long(count);
}

bool SystemSerial::hungUp(int fd)
{
    pollfd entry{fd, 0, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void SystemSerial::close(int fd)
{
    // The exclusive flag belongs to the tty, which can outlive this descriptor.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

SerialClock::TimePoint SystemSerialClock::now()
{
    return std::chrono::steady_clock::now();
}

void SystemSerialClock::sleepUntil(TimePoint when)
{
    std::this_thread::sleep_until(when);
}

void SystemSerialClock::waitUntil(std::condition_variable &wake, std::unique_lock<std::mutex> &lock, TimePoint when)
{
    if (when == TimePoint::max())
        wake.wait(lock);
    else
        wake.wait_until(lock, when);
}

std::vector<FoundSerialBoard> findSerialBoards(const std::string &sysRoot, const std::string &devRoot)
{
    std::vector<FoundSerialBoard> found;
    const auto links = byPathLinks(devRoot);
    std::error_code error;
    const fs::directory_iterator end;
    for (auto it = fs::directory_iterator(fs::path(sysRoot) / "class" / "tty", error); !error && it != end;
         it.increment(error)) {
        if (!onCh340(it->path() / "device"))
            continue;
        const fs::path node = fs::path(devRoot) / it->path().filename();
        std::error_code unresolved;
        const auto link = links.find(fs::canonical(node, unresolved));
        found.push_back({node.string(), unresolved || link == links.end() ? std::string() : link->second});
    }
    std::ranges::sort(found, {}, &FoundSerialBoard::path);
    return found;
}

std::string SerialRelay::name() const
{
    std::string name = "USB serial relay board at " + m_choice.path;
    if (m_fd >= 0 && !m_answers)
        name += " (it does not report its relays)";
    return name;
}

bool SerialRelay::open(std::optional<Relays>, std::string &why)
{
    close();
    // Asking a quiet board holds the caller for the whole reply limit: once a second
    // at most, however often the port is accessed.
    if (m_answers && m_clock.now() < m_askAgain) {
        why = notAnswering(kStoppedAnswering);
        return false;
    }
    m_fd = m_line.open(m_choice.path);
    if (m_fd < 0) {
        why = openError(m_choice.path, errno);
        return false;
    }
    m_nextSend = m_clock.now();
    Reply reply;
    if (!ask(reply, why) || !takeAnswer(reply, why)) {
        close();
        return false;
    }
    try {
        m_thread = std::thread(&SerialRelay::work, this);
    } catch (const std::system_error &error) {
        why = std::string("cannot start its thread: ") + error.what();
        close();
        return false;
    }
    return true;
}

// The board's state from its answer at open; no thread runs yet.
bool SerialRelay::takeAnswer(const Reply &reply, std::string &why)
{
    const bool answered = reply.complete(channels());
    if (m_answers && !answered) {
        why = wentQuiet();
        return false;
    }
    m_answers = answered;
    m_wanted = m_onBoard = answered ? reply.on : 0;
    m_unsure = answered ? 0 : allRelays(channels());
    m_queue.clear();
    m_stopping = false;
    m_failure.clear();
    m_nextCheck = m_clock.now() + kCheckAfter;
    return true;
}

std::string SerialRelay::wentQuiet()
{
    m_askAgain = m_clock.now() + kCheckAfter;
    return notAnswering(kStoppedAnswering);
}

bool SerialRelay::send(std::span<const uint8_t> bytes, std::string &why)
{
    if (m_clock.now() < m_nextSend)
        m_clock.sleepUntil(m_nextSend);
    if (!m_line.write(m_fd, bytes)) {
        why = lostError(errno);
        return false;
    }
    m_nextSend = m_clock.now() + transmitTime(bytes.size()) + m_choice.gap;
    return true;
}

// Sends the status request and reads the answer until it gives every relay, turns
// out not to be one, or the time is up. Only a write or read that fails is a failure.
bool SerialRelay::ask(Reply &reply, std::string &why)
{
    const uint8_t query[] = {kQuery};
    if (!send(query, why))
        return false;
    const auto deadline = m_clock.now() + m_replyLimit;
    std::array<uint8_t, kMaxReply> buffer;
    std::string text;
    while (!reply.malformed && !reply.complete(channels()) && text.size() < kMaxReply) {
        const milliseconds left = timeLeft(deadline, m_clock.now());
        const long count = left.count() > 0 ? m_line.read(m_fd, std::span(buffer).first(kMaxReply - text.size()), left) : 0;
        if (count < 0) {
            why = lostError(errno);
            return false;
        }
        if (count == 0)
            break;
        text.append(reinterpret_cast<const char *>(buffer.data()), std::size_t(count));
        reply = parseReply(text, channels());
    }
    return true;
}

// Whether the board, asked while the line is idle, answers with the relays it was
// given. One that shows others has lost them (a dip in its power restarts it with
// every relay off) or switches by itself: its relays are not what the program set
// either way. It fails like a board gone quiet, so that BoardPort reports it once
// and opens it again, and the reopen sends what differs from what it then reports.
// Putting the relays right in silence would hide a failing board.
bool SerialRelay::stillAnswers(Relays given, std::string &why)
{
    Reply reply;
    if (!ask(reply, why))
        return false;
    if (!reply.complete(channels())) {
        why = wentQuiet();
        return false;
    }
    if (reply.on != given) {
        why = "its relays changed by themselves: it reports relays " + relaysText(reply.on) + ", not "
            + relaysText(given) + " (power lost?)";
        return false;
    }
    return true;
}

bool SerialRelay::sending() const
{
    return !m_queue.empty() && m_failure.empty();
}

// When the idle line is next due a status request: never for a board that does not
// answer, nor for one found gone.
SerialClock::TimePoint SerialRelay::checkTime() const
{
    return m_answers && m_failure.empty() ? m_nextCheck : SerialClock::TimePoint::max();
}

bool SerialRelay::checkDue(SerialClock::TimePoint now) const
{
    return now >= checkTime();
}

bool SerialRelay::settled(SerialClock::TimePoint now) const
{
    return m_stopping || (!m_busy && !sending() && !checkDue(now));
}

// The first queued relay's frame, with the state set last, taken from the queue.
Frame SerialRelay::takeFrame()
{
    const int relay = m_queue.front();
    m_queue.erase(m_queue.begin());
    const auto bit = Relays(1u << relay);
    const bool on = m_wanted & bit;
    m_unsure &= Relays(~bit);
    m_onBoard = on ? Relays(m_onBoard | bit) : Relays(m_onBoard & ~bit);
    return frame(relay + 1, on);
}

// Keeps the queue in the order the changes were asked for: a relay that changes
// again goes behind those changed since, and one the board shows as wanted leaves it.
// Relays that must switch in turn (one off before another on) keep their order.
void SerialRelay::requeue(int relay, bool owed, bool changed)
{
    const auto queued = std::ranges::find(m_queue, relay);
    if (queued != m_queue.end()) {
        if (!changed)
            return;
        m_queue.erase(queued);
    }
    if (owed)
        m_queue.push_back(relay);
}

// Sends the queued frames and asks a board that answers once its line has been idle
// a while, the lock released meanwhile; a failure is kept for the next access.
// Frames come first, and each puts the next request off: a request never goes
// while frames are queued, and delays a frame queued meanwhile by one reply at most.
void SerialRelay::work()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const bool frameDue = sending();
        if (!frameDue && !checkDue(m_clock.now())) {
            m_clock.waitUntil(m_wake, lock, checkTime());
            continue;
        }
        const std::optional<Frame> next = frameDue ? std::optional(takeFrame()) : std::nullopt;
        const Relays given = m_onBoard;
        m_busy = true;
        lock.unlock();
        std::string why;
        const bool fine = next ? send(*next, why) : stillAnswers(given, why);
        lock.lock();
        m_busy = false;
        if (!fine)
            m_failure = why;
        m_nextCheck = m_clock.now() + kCheckAfter;
        m_done.notify_all();
    }
}

// Time enough for the queued frames and an exchange under way, each at the line's
// slowest: its pause, its bytes and a write that takes its whole limit; and a reply
// that takes its own.
std::chrono::microseconds SerialRelay::drainTime() const
{
    const auto exchange = transmitTime(sizeof(Frame)) + m_choice.gap + kWriteLimit;
    return long(m_queue.size() + 1) * exchange + m_replyLimit;
}

bool SerialRelay::drain()
{
    std::unique_lock lock(m_mutex);
    const auto deadline = m_clock.now() + drainTime();
    for (auto now = m_clock.now(); !settled(now); now = m_clock.now()) {
        if (now >= deadline)
            return false;
        m_clock.waitUntil(m_done, lock, deadline);
    }
    return true;
}

// Whether accesses may go on: the line is up and the thread has found no fault.
bool SerialRelay::usable(std::string &why) const
{
    if (m_line.hungUp(m_fd)) {
        why = notAnswering("its line has hung up");
        return false;
    }
    if (!m_failure.empty()) {
        why = m_failure;
        return false;
    }
    return true;
}

bool SerialRelay::set(Relays relays, std::string &why)
{
    const std::lock_guard lock(m_mutex);
    if (!usable(why))
        return false;
    relays &= allRelays(channels());
    const Relays owed = (relays ^ m_onBoard) | m_unsure;
    for (int relay = 0; relay < channels(); ++relay)
        requeue(relay, owed & (1u << relay), (relays ^ m_wanted) & (1u << relay));
    m_wanted = relays;
    m_wake.notify_one();
    return true;
}

std::optional<Relays> SerialRelay::get(std::string &why)
{
    const std::lock_guard lock(m_mutex);
    if (!usable(why))
        return std::nullopt;
    return m_wanted;
}

void SerialRelay::close()
{
    if (m_thread.joinable()) {
        drain();
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    if (m_fd >= 0)
        m_line.close(m_fd);
    m_fd = -1;
}

} // namespace tolvane::boards
