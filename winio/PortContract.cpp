#include "PortContract.h"

#include <algorithm>
#include <cstdio>

namespace tolvane::winio {

bool isPortBase(uint16_t base)
{
    return std::ranges::find(kPortBases, base) != kPortBases.end();
}

std::string baseText(uint16_t base)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", base);
    return text;
}

std::string portBasesText()
{
    std::string text;
    for (std::size_t i = 0; i < kPortBases.size(); ++i) {
        if (i > 0)
            text += i + 1 == kPortBases.size() ? " or " : ", ";
        text += baseText(kPortBases[i]);
    }
    return text;
}

std::optional<Location> locate(std::span<const uint16_t> bases, uint32_t address)
{
    for (std::size_t i = 0; i < bases.size(); ++i) {
        if (address >= bases[i] && address < bases[i] + kRegisterCount)
            return Location{i, Register(address - bases[i])};
    }
    return std::nullopt;
}

bool isReadSize(uint8_t size)
{
    return size == 1 || size == 2 || size == 4;
}

std::optional<Location> writeTarget(std::span<const uint16_t> bases, uint16_t address, uint8_t size)
{
    const std::optional<Location> where = locate(bases, address);
    if (size != 1 || !where || where->reg == Register::Status)
        return std::nullopt;
    return where;
}

} // namespace tolvane::winio
