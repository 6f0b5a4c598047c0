#include "Boards.h"

#include "FtdiRelay.h"
#include "HidRelay.h"

namespace tolvane::boards {

std::unique_ptr<RelayBoard> makeBoard(const BoardSpec &spec)
{
    // The system-call layers hold no state: one serves every board.
    static SystemHidraw hidraw;
    static SystemFtdi ftdi;
    switch (spec.kind) {
    case BoardKind::Hid:
        return std::make_unique<HidRelay>(spec, hidraw);
    case BoardKind::Ftdi:
        return std::make_unique<FtdiRelay>(spec, ftdi);
    case BoardKind::Serial:
        break;
    }
    return nullptr;
}

} // namespace tolvane::boards
