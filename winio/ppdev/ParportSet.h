#pragma once
// The printer ports of the hardware libWinIo.so, reached through Linux ppdev
// (/dev/parportN) so that a normal user in group lp can drive them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::ppdev {

// The system calls made on port devices; tests put fakes in their place.
class DeviceIo {
public:
    virtual ~DeviceIo() = default;
    virtual int open(const std::string &path) = 0;                   // descriptor, or -1
    virtual int ioctl(int fd, unsigned long request, void *arg) = 0; // 0, or -1
    virtual void close(int fd) = 0;
};

class SystemDeviceIo final : public DeviceIo {
public:
    int open(const std::string &path) override;
    int ioctl(int fd, unsigned long request, void *arg) override;
    void close(int fd) override;
};

struct ParportInfo {
    int number; // N of parportN
    uint16_t base;
};

// The base from a base-addr file ("888\t1912\n": the first decimal number), if it
// leaves room for the three registers.
std::optional<uint16_t> parseBaseAddr(std::string_view text);

// Ports listed as <procRoot>/parportN/base-addr, by number; those without a
// readable, well-formed base are left out.
std::vector<ParportInfo> discoverParports(const std::string &procRoot);

// Claimed ports, each answering at base (data), base + 1 (status, read-only) and
// base + 2 (control).
class ParportSet {
public:
    explicit ParportSet(DeviceIo &io) : m_io(io) {}
    ~ParportSet() { close(); }
    ParportSet(const ParportSet &) = delete;
    ParportSet &operator=(const ParportSet &) = delete;

    // Opens and claims <devicePrefix>N for every discovered port, after closing any
    // held before; returns how many were claimed. Writes no register.
    std::size_t open(const std::string &procRoot = "/proc/sys/dev/parport",
                     const std::string &devicePrefix = "/dev/parport");
    // Releases and closes every claimed port.
    void close();
    std::vector<uint16_t> bases() const;

    // A read of 2 or 4 bytes returns consecutive registers, the lowest address in the
    // low byte. Only byte writes exist: no two writable registers are adjacent.
    // A failed read leaves *value as it was.
    bool read(uint16_t address, uint32_t *value, uint8_t size);
    bool write(uint16_t address, uint32_t value, uint8_t size);

private:
    struct Port {
        uint16_t base;
        int fd;
    };
    struct Location {
        int fd;
        unsigned offset; // 0 data, 1 status, 2 control
    };
    std::optional<Location> locate(uint32_t address) const;
    std::optional<uint8_t> readRegister(uint32_t address);

    DeviceIo &m_io;
    std::vector<Port> m_ports;
};

} // namespace tolvane::ppdev
