#pragma once
// A relay board answering as a printer port at one of the program's bases.
//
// The data register is the relays: data bit i drives relay i + 1 (relay 8 - i with
// 'reverse'); bits beyond the board's channels are ignored and read back as 0. The
// control register is a latch that switches nothing, and status reads idle.
//
// A board that cannot be reached fails every access at once. Standard error hears the
// reason once, when it goes (or at start), and once more when it is back. Finding it
// again takes a USB bus scan or a wait for a board's answer, which the caller (the
// window's thread) must not wait for: an access that finds the board gone starts an
// open on a thread of the port's own, unless one runs, and fails. The open holds the
// relays at the last data byte written successfully (a board never opened is left as
// it is), so that none passes through another state, and a failed write never shows
// on them. The first access after the open succeeded takes the board up: it sets that
// byte again (a board whose opening switches nothing has every relay off after a
// replug) and carries on. The two threads never use the board at the same time.

#include "BoardChoice.h"
#include "PortContract.h"
#include "RelayBoard.h"
#include "StandardError.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tolvane::boards {

class BoardPort {
public:
    // 'origin' is the ports.conf line that names the board ("ports.conf:3"), for
    // the first report.
    BoardPort(std::unique_ptr<RelayBoard> board, const BoardChoice &choice, uint16_t base, std::string origin,
              winio::Reporter report);
    BoardPort(const BoardPort &) = delete;
    BoardPort &operator=(const BoardPort &) = delete;

    // Opens the board on the caller's thread, so that the first access finds it; a
    // failure is reported with the line it comes from. Writes no relay.
    void start();
    std::optional<uint8_t> read(winio::Register reg);
    bool write(winio::Register reg, uint8_t value);
    // Waits until no open runs in the background; the next access takes up a board it
    // opened.
    void settle();
    // The program is done with the port: waits for an open in the background and takes
    // up the board it opened, then leaves the board's relays as its line asks.
    void finish();

private:
    enum class Opening {
        None,    // the caller's thread has the board, open or not
        Running, // the port's thread has it
        Opened,  // the port's thread opened it; the next access takes it up
    };

    // Whether the board is open; if not, whether an open in the background has opened
    // it meanwhile, which then sets the last data byte again unless told not to (a
    // data write sets every relay anyway). Starts an open when 'again' and none runs.
    bool reachable(bool restore, bool again = true);
    bool takeUp(bool restore);
    void openWhenAsked(std::stop_token stop);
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
    // The caller's thread's alone.
    bool m_open = false;
    bool m_wasOpen = false;
    bool m_lostReported = false;      // until the board is back
    std::optional<uint8_t> m_written; // the last data byte the board took
    uint8_t m_control = 0;

    // Shared with the port's thread.
    std::mutex m_mutex;
    std::condition_variable_any m_changed; // m_opening changed
    Opening m_opening = Opening::None;
    std::optional<Relays> m_hold; // what the open in the background holds the relays at
    // Declared last: started once the rest is there, stopped and joined (after the open
    // it runs) before the rest goes.
    std::jthread m_opener;
};

} // namespace tolvane::boards
