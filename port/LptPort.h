#pragma once
// The register set of one printer port and the two operations through which every
// panel changes or inspects the relay outputs.

#include <QString>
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

// What WriteOutputs needs of the main window: the port selector's text and the lamp
// timer, which it pauses while it pulses the strobe; and a word once a write is done.
class OutputsHost {
public:
    virtual ~OutputsHost() = default;
    virtual QString SelectorText() const = 0;
    virtual void SetLampTimerEnabled(bool enabled) = 0;
    // The byte is about to be written, before any port access.
    virtual void OutputsAboutToBeWritten(uint8_t /*value*/) { }
    // The byte and its strobe pulse are out, the base and the lamp timer restored.
    virtual void OutputsWritten() { }
};

void SetOutputsHost(OutputsHost *host);

// Writes the low eight bits of value to the data register and pulses the strobe line
// of the control register 0, 1, 0 with 1 ms pauses.
void WriteOutputs(int value);

// The output byte read back from the data register.
uint8_t ReadOutputs();
