#pragma once
// USB serial relay boards (1, 2, 4 or 8 channels, a CH340 USB serial chip): the facts
// of their protocol.
//
// The board is USB 1a86:7523, the IDs of every CH340, so nothing tells a relay board
// from another device on that chip. The line runs at 9600 baud, 8N1. Each relay is
// switched by a frame of its own, A0 n s c: relay n (1 to 8), state s (1 on, 0 off)
// and the sum c of the three bytes before it; there is no frame for all relays. Some
// boards answer the byte FF with a line per relay, "CH1: OFF" or "CH2: ON"; others
// answer nothing.

#include "RelayBoard.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace tolvane::boards::serialrelay {

inline constexpr uint16_t kVendor = 0x1A86;
inline constexpr uint16_t kProduct = 0x7523;

inline constexpr int kBaud = 9600;
// A byte on the line: start bit, 8 data bits, stop bit.
inline constexpr int kBitsPerByte = 10;

inline constexpr uint8_t kFrameStart = 0xA0;
inline constexpr uint8_t kQuery = 0xFF;

using Frame = std::array<uint8_t, 4>;

inline constexpr Frame frame(int relay, bool on)
{
    const auto n = uint8_t(relay);
    const auto s = uint8_t(on ? 1 : 0);
    return Frame{kFrameStart, n, s, uint8_t(kFrameStart + n + s)};
}

// How long 'bytes' bytes take on the line, rounded up to whole microseconds.
inline constexpr std::chrono::microseconds transmitTime(std::size_t bytes)
{
    const auto bits = static_cast<long long>(bytes) * kBitsPerByte * 1'000'000;
    return std::chrono::microseconds((bits + kBaud - 1) / kBaud);
}

// A reply to kQuery has one short line per relay; anything longer is not one.
inline constexpr std::size_t kMaxReplyLine = 16;
inline constexpr std::size_t kMaxReply = 8 * kMaxReplyLine;

// What a reply to kQuery says, from its complete lines (an unfinished last line is
// left out): the relays it named and which of them are on. A line that is no relay's
// state, or a relay named twice with two states, makes it malformed. Relays beyond
// 'channels' are passed over: a bigger board may drive fewer relays than it has.
struct Reply {
    Relays named = 0;
    Relays on = 0;
    bool malformed = false;

    // Whether it gives the state of each of the board's relays.
    bool complete(int channels) const { return !malformed && named == allRelays(channels); }
};

namespace detail {

inline bool sameLetters(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? char(text[i] - 'a' + 'A') : text[i];
        if (c != upper[i])
            return false;
    }
    return true;
}

inline std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// "CH<n>: ON" or "CH<n>: OFF", any case, spaces around the state; false for any other line.
inline bool applyLine(Reply &reply, std::string_view line, int channels)
{
    if (line.size() > kMaxReplyLine)
        return false;
    line = trimmed(line);
    if (line.size() < 5 || !sameLetters(line.substr(0, 2), "CH") || line[2] < '1' || line[2] > '8' || line[3] != ':')
        return false;
    const int relay = line[2] - '0';
    const std::string_view state = trimmed(line.substr(4));
    const bool on = sameLetters(state, "ON");
    if (!on && !sameLetters(state, "OFF"))
        return false;
    if (relay > channels)
        return true;
    const auto bit = Relays(1u << (relay - 1));
    if ((reply.named & bit) && bool(reply.on & bit) != on)
        return false;
    reply.named |= bit;
    if (on)
        reply.on |= bit;
    return true;
}

} // namespace detail

inline Reply parseReply(std::string_view text, int channels)
{
    Reply reply;
    for (auto end = text.find('\n'); end != text.npos && !reply.malformed; end = text.find('\n')) {
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!detail::trimmed(line).empty() && !detail::applyLine(reply, line, channels))
            reply.malformed = true;
    }
    // An unfinished line that is already too long for a reply line cannot become one.
    if (text.size() > kMaxReplyLine)
        reply.malformed = true;
    return reply;
}

} // namespace tolvane::boards::serialrelay
