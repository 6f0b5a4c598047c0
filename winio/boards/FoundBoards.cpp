#include "FoundBoards.h"

#include "FtdiRelay.h"
#include "HidRelay.h"
#include "SerialRelay.h"

#include <algorithm>
#include <filesystem>

namespace tolvane::boards {

namespace {

std::size_t countOf(BoardKind kind, const std::vector<FoundBoard> &all)
{
    return std::size_t(std::ranges::count(all, kind, &FoundBoard::kind));
}

std::size_t sharing(const FoundBoard &board, const std::vector<FoundBoard> &all)
{
    return std::size_t(std::ranges::count_if(all, [&](const FoundBoard &other) {
        return other.kind == board.kind && other.identity == board.identity;
    }));
}

void addHidBoards(std::vector<FoundBoard> &found)
{
    SystemHidraw hidraw;
    for (const FoundHidBoard &hid : findHidBoards(hidraw))
        found.push_back({BoardKind::Hid, hid.id, hid.path, hid.channels, hid.relays, hid.error});
}

// Serial boards are only listed: a CH340 may be some other device, and asking it
// for its relays would send it a byte.
void addSerialBoards(std::vector<FoundBoard> &found)
{
    for (const FoundSerialBoard &serial : findSerialBoards())
        found.push_back({BoardKind::Serial, {}, serial.byPath.empty() ? serial.path : serial.byPath, {}, {}, {}});
}

// An FTDI chip's pins tell its relays only once it is driven: a fresh chip's read
// high, so the listing does not call them relays.
void addFtdiBoards(std::vector<FoundBoard> &found)
{
    SystemFtdi ftdi;
    for (const FoundFtdiBoard &chip : findFtdiBoards(ftdi))
        found.push_back({BoardKind::Ftdi, chip.serial, "usb " + chip.path, {}, {}, chip.error});
}

} // namespace

std::vector<FoundBoard> findBoards()
{
    std::vector<FoundBoard> found;
    addHidBoards(found);
    addSerialBoards(found);
    addFtdiBoards(found);
    return found;
}

bool names(const BoardChoice &choice, const FoundBoard &board, const std::vector<FoundBoard> &all)
{
    if (choice.kind != board.kind)
        return false;
    if (!choice.path.empty())
        return samePath(choice.path, board.path);
    const std::string &chosenBy = choice.kind == BoardKind::Ftdi ? choice.serial : choice.id;
    if (!chosenBy.empty())
        return chosenBy == board.identity;
    return countOf(board.kind, all) == 1;
}

BoardChoice choiceFor(const FoundBoard &board, const std::vector<FoundBoard> &all)
{
    BoardChoice choice;
    choice.kind = board.kind;
    switch (board.kind) {
    case BoardKind::Hid:
        // Boards that share an ID can be told apart only by where they are.
        if (board.identity.empty() || sharing(board, all) > 1)
            choice.path = board.path;
        else
            choice.id = board.identity;
        break;
    case BoardKind::Serial:
        choice.path = board.path;
        choice.channels = board.channels.value_or(8);
        break;
    case BoardKind::Ftdi:
        choice.serial = board.identity;
        break;
    case BoardKind::Gpio: // GPIO lines are listed by chip, not found as boards
        break;
    }
    return choice;
}

} // namespace tolvane::boards
