#include "ParportSet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <unistd.h>

namespace tolvane::ppdev {

namespace {

// The N of a directory named parportN.
std::optional<int> parportNumber(std::string_view name)
{
    constexpr std::string_view prefix = "parport";
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

} // namespace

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

void SystemDeviceIo::close(int fd)
{
    ::close(fd);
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
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(procRoot, error)) {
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

std::size_t ParportSet::open(const std::string &procRoot, const std::string &devicePrefix)
{
    close();
    for (const ParportInfo &port : discoverParports(procRoot)) {
        const int fd = m_io.open(devicePrefix + std::to_string(port.number));
        if (fd < 0)
            continue;
        // Only PPCLAIM: no mode, direction or register is set, so the outputs keep
        // their state until the program writes.
        if (m_io.ioctl(fd, PPCLAIM, nullptr) != 0) {
            m_io.close(fd);
            continue;
        }
        m_ports.push_back({port.base, fd});
    }
    return m_ports.size();
}

void ParportSet::close()
{
    for (const Port &port : m_ports) {
        m_io.ioctl(port.fd, PPRELEASE, nullptr);
        m_io.close(port.fd);
    }
    m_ports = {}; // with its storage: the library may be unloaded next
}

std::vector<uint16_t> ParportSet::bases() const
{
    std::vector<uint16_t> bases;
    for (const Port &port : m_ports)
        bases.push_back(port.base);
    return bases;
}

std::optional<ParportSet::Location> ParportSet::locate(uint32_t address) const
{
    for (const Port &port : m_ports) {
        if (address >= port.base && address <= port.base + 2u)
            return Location{port.fd, unsigned(address - port.base)};
    }
    return std::nullopt;
}

std::optional<uint8_t> ParportSet::readRegister(uint32_t address)
{
    static constexpr unsigned long kReads[] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    const auto where = locate(address);
    unsigned char byte = 0;
    if (!where || m_io.ioctl(where->fd, kReads[where->offset], &byte) != 0)
        return std::nullopt;
    return byte;
}

bool ParportSet::read(uint16_t address, uint32_t *value, uint8_t size)
{
    if (!value || !(size == 1 || size == 2 || size == 4))
        return false;
    uint32_t result = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const auto byte = readRegister(address + i);
        if (!byte)
            return false;
        result |= uint32_t(*byte) << (8 * i);
    }
    *value = result;
    return true;
}

bool ParportSet::write(uint16_t address, uint32_t value, uint8_t size)
{
    const auto where = locate(address);
    if (size != 1 || !where || where->offset == 1)
        return false;
    unsigned char byte = uint8_t(value);
    return m_io.ioctl(where->fd, where->offset == 0 ? PPWDATA : PPWCONTROL, &byte) == 0;
}

} // namespace tolvane::ppdev
