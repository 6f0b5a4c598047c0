#pragma once
// The board kinds this library drives, on the system's own devices.

#include "BoardSpec.h"
#include "RelayBoard.h"

#include <functional>
#include <memory>

namespace tolvane::boards {

// The board a line of ports.conf names, not yet opened.
std::unique_ptr<RelayBoard> makeBoard(const BoardSpec &spec);

// How a port set makes its boards; tests give fakes.
using BoardMaker = std::function<std::unique_ptr<RelayBoard>(const BoardSpec &spec)>;

} // namespace tolvane::boards
