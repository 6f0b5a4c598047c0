#include "PortSet.h"

#include "StandardError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <linux/ppdev.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvane::ppdev {

namespace {

void ignoreSignal(int) {}

std::string systemError(int error)
{
    return std::strerror(error);
}

} // namespace

using winio::baseText;

void reportToStandardError(const std::string &message)
{
    winio::reportToStandardError("libWinIo.so (ppdev)", message);
}

int callWithTimeLimit(std::chrono::milliseconds limit, const std::function<int()> &call)
{
    // The handler does nothing; without SA_RESTART the blocked call returns EINTR.
    struct sigaction action = {}, saved = {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &saved);
    sigset_t alarm, savedMask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, &savedMask);

    sigevent event = {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = gettid(); // this thread, not whichever the process picks
    timer_t timer;
    int result = -1;
    int error = 0;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
        itimerspec due = {};
        due.it_value.tv_sec = seconds.count();
        due.it_value.tv_nsec = std::chrono::nanoseconds(limit - seconds).count();
        timer_settime(timer, 0, &due, nullptr);
        result = call();
        error = errno;
        timer_delete(timer);
    } else {
        error = errno; // never wait without a limit
    }

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    errno = error;
    return result;
}

int SystemDeviceIo::open(const std::string &path)
{
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

int SystemDeviceIo::ioctl(int fd, unsigned long request, void *arg)
{
    int result;
    do
        result = ::ioctl(fd, request, arg);
    while (result < 0 && errno == EINTR);
    return result < 0 ? -1 : 0;
}

ClaimResult SystemDeviceIo::claim(int fd, std::chrono::milliseconds limit)
{
    // Another signal may end the wait early: wait again for the rest of the time.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= left.zero())
            return ClaimResult::TimedOut;
        if (callWithTimeLimit(left, [fd] { return ::ioctl(fd, PPCLAIM); }) == 0)
            return ClaimResult::Claimed;
        if (errno != EINTR)
            return ClaimResult::Failed;
    }
}

bool SystemDeviceIo::lockExclusive(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result < 0 && errno == EINTR);
    return result == 0;
}

void SystemDeviceIo::close(int fd)
{
    ::close(fd);
}

std::optional<int> parportNumber(std::string_view name)
{
    constexpr std::string_view prefix = "parport";
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits.front())) || error != std::errc()
        || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::optional<uint16_t> parseBaseAddr(std::string_view text)
{
    const auto start = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    const char *first = text.data() + (start - text.begin());
    const char *last = text.data() + text.size();
    unsigned long base = 0;
    const auto [end, error] = std::from_chars(first, last, base);
    const bool separated = end == last || std::isspace(static_cast<unsigned char>(*end));
    if (error != std::errc() || !separated || base == 0 || base > 0xFFFD)
        return std::nullopt;
    return uint16_t(base);
}

std::vector<ParportInfo> discoverParports(const std::string &procRoot)
{
    std::vector<ParportInfo> found;
    // The increment that reports instead of throwing: this runs inside an extern "C"
    // entry point, and /proc entries come and go while it reads.
    std::error_code error;
    const std::filesystem::directory_iterator end;
    for (auto it = std::filesystem::directory_iterator(procRoot, error); !error && it != end;
         it.increment(error)) {
        const std::filesystem::directory_entry &entry = *it;
        const auto number = parportNumber(entry.path().filename().string());
        if (!number)
            continue;
        std::ifstream file(entry.path() / "base-addr");
        std::string line;
        std::getline(file, line);
        if (const auto base = parseBaseAddr(line))
            found.push_back({*number, *base});
    }
    std::ranges::sort(found, {}, &ParportInfo::number);
    return found;
}

std::string portHolder(const std::string &procRoot, int number)
{
    std::ifstream file(procRoot + "/parport" + std::to_string(number) + "/devices/active");
    std::string holder;
    std::getline(file, holder);
    holder.erase(std::find_if(holder.rbegin(), holder.rend(), [](unsigned char c) { return !std::isspace(c); })
                     .base(),
                 holder.end());
    return holder == "none" ? std::string() : holder;
}

std::size_t PortSet::open(const std::string &procRoot, const std::string &devicePrefix)
{
    close();
    for (const PlannedPort &planned : planPorts(discoverParports(procRoot), m_config)) {
        if (planned.seenBase) {
            m_bases.push_back(*planned.seenBase);
            m_fds.push_back(claim(planned, procRoot, devicePrefix));
            m_boards.emplace_back();
        }
    }
    for (const PortMapping &mapping : m_config.mappings) {
        if (mapping.board)
            addBoard(mapping);
    }
    return m_bases.size();
}

void PortSet::addBoard(const PortMapping &mapping)
{
    auto board = m_makeBoard(*mapping.board);
    if (!board) {
        m_report(mapping.origin + ": " + std::string(boards::kindWord(mapping.board->kind))
                 + " boards are not driven by this build; line ignored");
        return;
    }
    m_boards.push_back(std::make_unique<boards::BoardPort>(std::move(board), *mapping.board, mapping.programBase,
                                                           mapping.origin, m_report));
    m_bases.push_back(mapping.programBase);
    m_fds.push_back(-1);
    m_boards.back()->start();
}

int PortSet::claim(const PlannedPort &planned, const std::string &procRoot, const std::string &devicePrefix)
{
    const std::string device = "parport" + std::to_string(planned.port.number);
    const std::string path = devicePrefix + std::to_string(planned.port.number);
    std::string name = device + " at " + baseText(planned.port.base);
    if (*planned.seenBase != planned.port.base)
        name += " (seen at " + baseText(*planned.seenBase) + ")";
    const std::string fails = "; accesses to " + baseText(*planned.seenBase) + " fail";

    const int fd = m_io.open(path);
    if (fd < 0) {
        m_report(name + ": cannot open " + path + ": " + systemError(errno) + fails);
        return -1;
    }
    // Only one Tolvane per port: a second one would wait for the first one's claim.
    if (!m_io.lockExclusive(fd)) {
        m_report(name + ": in use by another Tolvane" + fails);
        m_io.close(fd);
        return -1;
    }
    // Only PPCLAIM: no mode, direction or register is set, so the outputs keep their
    // state until the program writes.
    switch (m_io.claim(fd, kClaimLimit)) {
    case ClaimResult::Claimed:
        return fd;
    case ClaimResult::TimedOut: {
        const std::string holder = portHolder(procRoot, planned.port.number);
        m_report(name + ": busy, held by " + (holder.empty() ? "another driver" : holder) + "; not claimed within "
                 + std::to_string(kClaimLimit.count() / 1000) + " s" + fails);
        break;
    }
    case ClaimResult::Failed:
        m_report(name + ": cannot claim the port: " + systemError(errno) + fails);
        break;
    }
    m_io.close(fd);
    return -1;
}

void PortSet::close()
{
    for (const auto &board : m_boards) {
        if (board)
            board->finish();
    }
    for (const int fd : m_fds) {
        if (fd < 0)
            continue;
        m_io.ioctl(fd, PPRELEASE, nullptr);
        m_io.close(fd);
    }
    // With their storage: the library may be unloaded next.
    m_bases = {};
    m_fds = {};
    decltype(m_boards)().swap(m_boards);
}

std::vector<uint16_t> PortSet::bases() const
{
    return m_bases;
}

std::optional<uint8_t> PortSet::readRegister(winio::Location where)
{
    if (m_boards[where.port])
        return m_boards[where.port]->read(where.reg);
    const int fd = m_fds[where.port];
    unsigned long request = PPRCONTROL;
    if (where.reg == winio::Register::Data)
        request = PPRDATA;
    else if (where.reg == winio::Register::Status)
        request = PPRSTATUS;
    unsigned char byte = 0;
    if (fd < 0 || m_io.ioctl(fd, request, &byte) != 0)
        return std::nullopt;
    return byte;
}

bool PortSet::read(uint16_t address, uint32_t *value, uint8_t size)
{
    return winio::readRegisters(m_bases, address, value, size,
                                [this](winio::Location where) { return readRegister(where); });
}

bool PortSet::write(uint16_t address, uint32_t value, uint8_t size)
{
    const auto where = winio::writeTarget(m_bases, address, size);
    if (where && m_boards[where->port])
        return m_boards[where->port]->write(where->reg, uint8_t(value));
    if (!where || m_fds[where->port] < 0)
        return false;
    unsigned char byte = uint8_t(value);
    return m_io.ioctl(m_fds[where->port], where->reg == winio::Register::Data ? PPWDATA : PPWCONTROL, &byte) == 0;
}

} // namespace tolvane::ppdev
