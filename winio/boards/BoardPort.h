#pragma once
// A relay board answering as a printer port at one of the program's bases.
//
// The data register is the relays: data bit i drives relay i + 1 (relay 8 - i with
// 'reverse'); bits beyond the board's channels are ignored and read back as 0. The
// control register is a latch that switches nothing, and status reads idle.
//
// A board that cannot be reached fails every access. Standard error hears the reason
// once, when it goes (or at start), and once more when it is back. Each access tries
// again, so a board plugged in (or back) later is found; one that comes back gets the
// last data byte written before it went, so its relays are as the program left them.

#include "BoardChoice.h"
#include "PortContract.h"
#include "RelayBoard.h"
#include "StandardError.h"

#include <memory>
#include <optional>
#include <string>

namespace tolvane::boards {

class BoardPort {
public:
    // 'origin' is the ports.conf line that names the board ("ports.conf:3"), for
    // the first report.
    BoardPort(std::unique_ptr<RelayBoard> board, const BoardChoice &choice, uint16_t base, std::string origin,
              winio::Reporter report);

    // Opens the board; a failure is reported with the line it comes from. Writes no
    // relay.
    void start();
    std::optional<uint8_t> read(winio::Register reg);
    bool write(winio::Register reg, uint8_t value);
    // The program is done with the port: the board's relays as its line asks.
    void finish();

private:
    // Whether the board is open, opening it if not: with its relays at 'writing', the
    // data byte about to be written, or else as they were left.
    bool reachable(std::optional<uint8_t> writing);
    void lose(const std::string &why);
    void reportLost(const std::string &why);
    uint8_t dataFrom(Relays relays) const;
    Relays relaysFrom(uint8_t data) const;
    std::string failsText() const;

    std::unique_ptr<RelayBoard> m_board;
    bool m_reverse;
    uint16_t m_base;
    std::string m_origin;
    winio::Reporter m_report;
    bool m_open = false;
    bool m_wasOpen = false;
    bool m_lostReported = false;      // until the board is back
    std::optional<uint8_t> m_written; // the last data byte written
    uint8_t m_control = 0;
};

} // namespace tolvane::boards
