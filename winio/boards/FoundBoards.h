#pragma once
// The relay boards plugged into this machine, as tolvane-ports lists them, and
// which ports.conf line names each.

#include "BoardChoice.h"
#include "RelayBoard.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvane::boards {

struct FoundBoard {
    BoardKind kind = BoardKind::Hid;
    std::string identity;          // HID: the ID; FTDI: the serial number; serial: none
    std::string path;              // where it is: /dev/hidraw3, /dev/serial/by-path/…
    std::optional<int> channels;   // when the board tells
    std::optional<Relays> relays;  // when the board tells
    std::string error;             // why it could not be asked
};

// Every board of every kind on the system; listing one switches nothing.
std::vector<FoundBoard> findBoards();

// Whether the line names the board, among all those found (a line without ID, path
// or serial names the only board of its kind).
bool names(const BoardChoice &choice, const FoundBoard &board, const std::vector<FoundBoard> &all);

// A line that names the board and no other of those found.
BoardChoice choiceFor(const FoundBoard &board, const std::vector<FoundBoard> &all);

} // namespace tolvane::boards
