#include "port/LptPort.h"

#include "port/WinIo.h"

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

uint8_t ReadOutputs()
{
    return LptPort.ReadData();
}
