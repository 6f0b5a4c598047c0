#pragma once
// FTDI bit-bang relay boards (4 or 8 channels): the facts of the chip they are built on.
//
// The board is an FT245R or FT232R, USB 0403:6001, the IDs of every FTDI serial
// cable as well, and nothing on it says how many relays it has. In bit-bang mode
// the chip's eight pins D0..D7 (on the FT232R: TXD, RXD, RTS, CTS, DTR, DSR, DCD,
// RI) are the lines of a byte: pin Dn drives relay n + 1, a 4-channel board uses
// D0..D3. A byte written is put on the pins the mask of the mode makes outputs; the
// "read pins" request reports their levels in any mode, and alone changes nothing.

#include "RelayBoard.h"

#include <chrono>
#include <cstdint>

namespace tolvane::boards::ftdirelay {

inline constexpr uint16_t kVendor = 0x0403;
inline constexpr uint16_t kProduct = 0x6001;

// The board cannot tell its size: 8 unless ports.conf says otherwise.
inline constexpr int kDefaultChannels = 8;

// The "set bit mode" request's asynchronous bit-bang mode: each byte written is put
// on the output pins. Leaving it (mode 0, the chip's own serial or FIFO mode) makes
// the pins inputs again and so lets go of the relays: this library never does.
inline constexpr uint8_t kModeBitbang = 0x01;

// The output pins of a board: those of its channels; the others stay inputs.
constexpr uint8_t outputPins(int channels)
{
    return allRelays(channels);
}

// The longest any request to the chip may take before it counts as failed.
inline constexpr std::chrono::milliseconds kTimeout{500};

} // namespace tolvane::boards::ftdirelay
