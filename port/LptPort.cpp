#include "port/LptPort.h"

#include "platform/Convert.h"
#include "platform/Services.h"
#include "port/WinIo.h"

namespace {

OutputsHost *g_host = nullptr;

// The control register that takes the strobe pulse for each selector text.
constexpr struct {
    const char *text;
    uint16_t control;
} StrobeTargets[] = {{"0x278", 0x27A}, {"0x378", 0x37A}, {"0x3bc", 0x3BE}};

uint16_t SelectedBase()
{
    return static_cast<uint16_t>(StrToInt(g_host->SelectorText()));
}

// The byte to the data register, then the strobe pulse on the control register.
void WriteAndStrobe(int value)
{
    const QString text = g_host->SelectorText();
    LptPort.SetBase(SelectedBase());
    LptPort.WriteData(static_cast<uint8_t>(value & 0xFF));
    g_host->SetLampTimerEnabled(false);

    // Should a port write fail, the base must still end on the data register and the
    // lamp timer must run again, or every later read-back would go astray.
    struct Restore {
        ~Restore()
        {
            LptPort.SetBase(base);
            g_host->SetLampTimerEnabled(true);
        }
        uint16_t base;
    } restore{SelectedBase()};

    for (const auto &target : StrobeTargets) {
        if (text == QLatin1String(target.text))
            LptPort.SetBase(target.control);
    }
    Pause &pause = *Platform().pause;
    LptPort.WriteData(0);
    pause.Sleep1ms();
    LptPort.WriteData(1);
    pause.Sleep1ms();
    LptPort.WriteData(0);
}

} // namespace

void TLptPort::SetBase(uint16_t base)
{
    DataPort = base;
    StatusPort = static_cast<uint16_t>(base + 1);
    ControlPort = static_cast<uint16_t>(base + 2);
}

void TLptPort::WriteData(uint8_t value)
{
    PortAccess.PortWriteByte(DataPort, value);
}

uint8_t TLptPort::ReadData()
{
    return PortAccess.PortReadByte(DataPort);
}

void SetOutputsHost(OutputsHost *host)
{
    g_host = host;
}

void WriteOutputs(int value)
{
    g_host->OutputsAboutToBeWritten(static_cast<uint8_t>(value & 0xFF));
    WriteAndStrobe(value);
    g_host->OutputsWritten();
}

uint8_t ReadOutputs()
{
    return LptPort.ReadData();
}
