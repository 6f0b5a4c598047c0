#include "Boards.h"

#include "FtdiRelay.h"
#include "GpioRelay.h"
#include "HidRelay.h"
#include "SerialRelay.h"

namespace tolvane::boards {

std::unique_ptr<RelayBoard> makeBoard(const BoardChoice &choice)
{
    // The system-call layers hold no state: one serves every board. They are never
    // destroyed: the port library is shut down (its boards drained and closed) after
    // static objects are gone.
    static SystemHidraw &hidraw = *new SystemHidraw;
    static SystemSerial &serial = *new SystemSerial;
    static SystemSerialClock &clock = *new SystemSerialClock;
    static SystemFtdi &ftdi = *new SystemFtdi;
    static SystemGpioChips &gpioChips = *new SystemGpioChips;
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
