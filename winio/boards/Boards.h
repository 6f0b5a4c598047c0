#pragma once
// The board kinds this library drives, on the system's own devices.

#include "BoardChoice.h"
#include "RelayBoard.h"

#include <functional>
#include <memory>

namespace tolvane::boards {

// The board a line of ports.conf names, not yet opened.
std::unique_ptr<RelayBoard> makeBoard(const BoardChoice &choice);

// How a port set makes its boards; tests give fakes.
using BoardMaker = std::function<std::unique_ptr<RelayBoard>(const BoardChoice &choice)>;

} // namespace tolvane::boards
