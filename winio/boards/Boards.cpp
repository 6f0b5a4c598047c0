#include "Boards.h"

#include "FtdiRelay.h"
#include "GpioRelay.h"
#include "HidRelay.h"
#include "SerialRelay.h"

namespace tolvane::boards {

std::unique_ptr<RelayBoard> makeBoard(const BoardSpec &spec)
{
    // The system-call layers hold no state: one serves every board.
    static SystemHidraw hidraw;
    static SystemSerial serial;
    static SystemSerialClock clock;
    static SystemFtdi ftdi;
    static SystemGpioChips gpioChips;
    switch (spec.kind) {
    case BoardKind::Hid:
        return std::make_unique<HidRelay>(spec, hidraw);
    case BoardKind::Serial:
        return std::make_unique<SerialRelay>(spec, serial, clock);
    case BoardKind::Ftdi:
        return std::make_unique<FtdiRelay>(spec, ftdi);
    case BoardKind::Gpio:
        return std::make_unique<GpioRelay>(spec, gpioChips);
    }
    return nullptr;
}

} // namespace tolvane::boards
