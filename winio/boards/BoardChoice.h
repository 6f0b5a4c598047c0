#pragma once
// A relay board as a line of ports.conf names it, after the base and '=':
//
//     hid [id=QWERT | path=/dev/hidraw3] [channels=N] [reverse]
//     serial /dev/ttyUSB0 channels=N [gap-ms=20] [reverse]
//     ftdi [serial=A9XXXXXX] [channels=N] [reverse]
//     gpio chip=LABEL|/dev/gpiochipN lines=L1,…,L8 [active-low] [on-exit=keep|off] [reverse]
//
// Without id, path or serial the line means the only board of its kind.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::boards {

enum class BoardKind { Hid, Serial, Ftdi, Gpio };

struct BoardChoice {
    BoardKind kind = BoardKind::Hid;
    std::string id;     // hid: the board's ID, as its feature report gives it
    std::string path;   // hid: its hidraw node; serial: its tty
    std::string serial; // ftdi: the chip's serial number
    // serial: the board's size (it cannot say); hid, ftdi: checked against the board
    // (ftdi boards cannot say either and are taken as 8 channels).
    std::optional<int> channels;
    // serial: the pause between two frames, which some boards need.
    std::chrono::milliseconds gap{20};
    // Data bit i drives relay 8 - i instead of relay i + 1.
    bool reverse = false;
    // gpio: the chip by its label, its name (gpiochip0) or its device; the lines by
    // offset or by name, data bit i driving lines[i]; a set bit driving its line
    // low; all relays switched off when the program ends.
    std::string chip;
    std::vector<std::string> lines;
    bool activeLow = false;
    bool offAtExit = false;
};

// The kind's word in ports.conf: "hid", "serial", "ftdi", "gpio".
std::string_view kindWord(BoardKind kind);

// Whether the text after '=' names a board at all: it begins with a kind's word.
bool namesBoard(std::string_view text);

// The board the text names, or nothing with 'why' saying what is wrong with it.
std::optional<BoardChoice> parseBoardChoice(std::string_view text, std::string &why);

// What tells two lines naming the same board apart: "hid id=QWERT", "serial
// /dev/ttyUSB0", "ftdi" (the only one). Equal keys name the same board.
std::string boardKey(const BoardChoice &choice);

// The ports.conf text that names the board (the inverse of parseBoardChoice).
std::string choiceText(const BoardChoice &choice);

} // namespace tolvane::boards
