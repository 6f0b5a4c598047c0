#pragma once
// A relay board that stands in for a printer port. Each kind of board answers three
// narrow operations: find and open it, switch its relays, report them. BoardPort
// turns those into the port's registers.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::boards {

// Relays as a mask: bit r is relay r + 1, the numbering the boards use themselves.
using Relays = uint8_t;

// All relays of a board with the given number of channels (1 to 8).
constexpr Relays allRelays(int channels)
{
    return Relays((1u << channels) - 1);
}

// "none" or the relays that are on, by number: "1, 2, 8".
inline std::string relaysText(Relays relays)
{
    std::string text;
    for (int relay = 0; relay < 8; ++relay) {
        if (relays & (1u << relay))
            text += (text.empty() ? "" : ", ") + std::to_string(relay + 1);
    }
    return text.empty() ? "none" : text;
}

// What a board that stopped answering is said to do: "does not answer: <cause>
// (unplugged?)".
std::string notAnswering(const std::string &cause);

// What to do when a USB board's device refuses the user: the package's udev rules.
std::string udevAdvice();

// Whether the relays a board reports after a change are the relays it was set to. A
// command can be taken by a board on its way out: only reading it back says it
// switched. Otherwise 'why' says what it shows ("did not switch: <shows> relays 1,
// not 1, 3"); a failed read leaves the read's own 'why'.
bool switched(std::optional<Relays> now, Relays wanted, const char *shows, std::string &why);

// Whether two paths name the same device, through links such as /dev/serial/by-path/….
bool samePath(const std::string &a, const std::string &b);

class RelayBoard {
public:
    virtual ~RelayBoard() = default;

    // How messages name the board: its kind and what it was chosen by, and once
    // open where it was found ("USB HID relay board QWERT (/dev/hidraw3)").
    virtual std::string name() const = 0;
    // Finds and opens the board. False when it cannot be used (absent, ambiguous, of
    // another size than configured, no permission): 'why' says why and what to do.
    // 'hold', when the program knows it, is what the relays must show once the board
    // is open (after a fault or a replug): a board whose opening drives its outputs
    // drives these from the first moment, never an all-off step first. Without it
    // such a board opens with its relays off. Boards whose opening switches nothing
    // leave it to set().
    virtual bool open(std::optional<Relays> hold, std::string &why) = 0;
    // The board's channels, 1 to 8; known once it is open.
    virtual int channels() const = 0;
    // Switches the relays to exactly 'relays' (none beyond channels()). False, with
    // 'why', when the board did not take it: it is gone or answers wrongly.
    virtual bool set(Relays relays, std::string &why) = 0;
    // The relays as the board reports them, or as last set where it cannot report.
    // Nothing, with 'why', when the board is gone.
    virtual std::optional<Relays> get(std::string &why) = 0;
    // The program is done with the board: leave its relays as its line asks.
    // Most boards keep them as they are.
    virtual void finish() {}
    // Gives the board up; open() may find it again.
    virtual void close() = 0;
};

} // namespace tolvane::boards
