#pragma once
// The register set of one printer port and the read-back of the relay outputs. The
// writes, with their strobe pulse, are the box's (RelayBox::WriteOutputs).

#include <cstdint>

class TLptPort {
public:
    explicit TLptPort(uint16_t base) { SetBase(base); }

    void SetBase(uint16_t base);
    void WriteData(uint8_t value);
    uint8_t ReadData();

    uint16_t DataPort = 0;    // the register WriteData and ReadData act on
    uint16_t StatusPort = 0;  // base + 1
    uint16_t ControlPort = 0; // base + 2
};

// The program's printer port, set up during static initialisation with base 0x378.
extern TLptPort LptPort;

// The output byte read back from the data register.
uint8_t ReadOutputs();
