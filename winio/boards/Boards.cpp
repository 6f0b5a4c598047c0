#include "Boards.h"

#include "FtdiRelay.h"
#include "GpioRelay.h"
#include "HidRelay.h"
#include "SerialRelay.h"

namespace tolvane::boards {

std::unique_ptr<RelayBoard> makeBoard(const BoardChoice &choice)
{
    // The system-call layers hold no state: one serves every board.
    static SystemHidraw hidraw;
    static SystemSerial serial;
    static SystemSerialClock clock;
    static SystemFtdi ftdi;
    static SystemGpioChips gpioChips;
    switch (choice.kind) {
    case BoardKind::Hid:
        return std::make_unique<HidRelay>(choice, hidraw);
    case BoardKind::Serial:
        return std::make_unique<SerialRelay>(choice, serial, clock);
    case BoardKind::Ftdi:
        return std::make_unique<FtdiRelay>(choice, ftdi);
    case BoardKind::Gpio:
        return std::make_unique<GpioRelay>(choice, gpioChips);
    }
    return nullptr;
}

} // namespace tolvane::boards
