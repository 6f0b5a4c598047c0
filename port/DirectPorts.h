#pragma once
// The processor's port instructions. Each asks the kernel for access to the port
// first and raises EPortError when it is refused (or on a processor without port
// instructions), instead of executing an instruction that would end the process.

#include <cstdint>

// Port instructions exist on x86 processors only; elsewhere every access raises.
#if defined(__x86_64__) || defined(__i386__)
#define TOLVANE_HAVE_PORT_INSTRUCTIONS 1
#endif

uint8_t DirectReadByte(uint16_t port);
uint16_t DirectReadWord(uint16_t port);
uint32_t DirectReadDword(uint16_t port);
bool DirectWriteByte(uint16_t port, uint8_t value);
bool DirectWriteWord(uint16_t port, uint16_t value);
bool DirectWriteDword(uint16_t port, uint32_t value);
