#pragma once
// The printer port as every libWinIo.so presents it to the program: ports at the
// bases 0x278, 0x378 and 0x3BC, three registers each, and which accesses succeed.
// A library supplies the bases its ports answer at and a reader of one register;
// the rest is decided here. No Qt, no I/O.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tolvane::winio {

// The bases the program can be set to, lowest first.
inline constexpr std::array<uint16_t, 3> kPortBases = {0x278, 0x378, 0x3BC};
bool isPortBase(uint16_t base);
// "0x378", as messages write a base.
std::string baseText(uint16_t base);
// "0x278, 0x378 or 0x3BC".
std::string portBasesText();

// A port's registers, by their offset from its base.
enum class Register : uint8_t { Data = 0, Status = 1, Control = 2 };
inline constexpr unsigned kRegisterCount = 3;

// The status register as it reads with a relay box attached, which drives none of
// its lines; a port without status lines of its own reads this.
inline constexpr uint8_t kIdleStatus = 0x78;

// A register of the port at bases[port].
struct Location {
    std::size_t port;
    Register reg;
};

// The register that answers at address among ports at the given bases; nothing at
// any other address. The address is 32 bits wide so that the bytes after 0xFFFF of
// a multi-byte read do not wrap around to 0.
std::optional<Location> locate(std::span<const uint16_t> bases, uint32_t address);

// Reads are 1, 2 or 4 bytes wide.
bool isReadSize(uint8_t size);

// A read of consecutive registers from address, the lowest address in the low byte.
// readRegister(Location) returns the register's byte, or nothing when it cannot be
// read. The read fails whole if any byte fails, and a failed read leaves *value as
// it was.
template <class ReadRegister>
bool readRegisters(std::span<const uint16_t> bases, uint16_t address, uint32_t *value, uint8_t size,
                   ReadRegister &&readRegister)
{
    if (!value || !isReadSize(size))
        return false;
    uint32_t result = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const std::optional<Location> where = locate(bases, address + i);
        if (!where)
            return false;
        const std::optional<uint8_t> byte = readRegister(*where);
        if (!byte)
            return false;
        result |= uint32_t(*byte) << (8 * i);
    }
    *value = result;
    return true;
}

// The register a write of size bytes to address stores its low byte in; nothing when
// the write must fail. Only byte writes exist, since no two writable registers are
// adjacent, and status is read-only.
std::optional<Location> writeTarget(std::span<const uint16_t> bases, uint16_t address, uint8_t size);

} // namespace tolvane::winio
