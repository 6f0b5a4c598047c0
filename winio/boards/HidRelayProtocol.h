#pragma once
// USB HID relay boards (1, 2, 4 or 8 channels): the facts of their protocol.
//
// The board is USB 16c0:05df, a vendor and product ID that other devices share too,
// so the product name must match as well: "USBRelay<N>", N being the channels. It
// has one feature report of 8 bytes and no report IDs. Written, the report is a
// command; read, it gives the board's ID (5 characters) and its relays.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::boards::hidrelay {

inline constexpr uint16_t kVendor = 0x16C0;
inline constexpr uint16_t kProduct = 0x05DF;
inline constexpr std::string_view kProductPrefix = "USBRelay";

// hidraw moves feature reports with the report number in front: 0, as the board
// has no report IDs, then the report's 8 bytes.
inline constexpr std::size_t kReportSize = 8;
using Report = std::array<uint8_t, 1 + kReportSize>;

// Commands, in the report's first byte; the relay commands take the relay (1 to 8)
// in the second.
inline constexpr uint8_t kRelayOn = 0xFF;
inline constexpr uint8_t kRelayOff = 0xFD;
inline constexpr uint8_t kAllOn = 0xFE;
inline constexpr uint8_t kAllOff = 0xFC;

// In the report read: the ID in its first bytes (shorter IDs end at a 0), the relays
// in its last (bit r = relay r + 1).
inline constexpr std::size_t kIdLength = 5;
inline constexpr std::size_t kStateByte = 7;

// The channels a product name announces: "USBRelay8" or "<maker> USBRelay8" gives 8.
// Nothing for any other name.
inline std::optional<int> channelsFromName(std::string_view name)
{
    const auto at = name.rfind(kProductPrefix);
    if (at == name.npos || (at > 0 && name[at - 1] != ' '))
        return std::nullopt;
    const std::string_view digit = name.substr(at + kProductPrefix.size());
    if (digit.size() != 1 || digit[0] < '1' || digit[0] > '8')
        return std::nullopt;
    return digit[0] - '0';
}

inline Report command(uint8_t code, uint8_t relay = 0)
{
    return Report{0, code, relay};
}

inline std::string idFrom(const Report &report)
{
    std::string id;
    for (std::size_t i = 0; i < kIdLength && report[1 + i] != 0; ++i)
        id += char(report[1 + i]);
    return id;
}

inline uint8_t stateFrom(const Report &report)
{
    return report[1 + kStateByte];
}

} // namespace tolvane::boards::hidrelay
