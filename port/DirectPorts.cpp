#include "port/DirectPorts.h"

#include "platform/Errors.h"

#include <bitset>
#include <cerrno>
#include <cstring>
#include <string>

#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
#include <sys/io.h>
#endif

namespace {

#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS

// Ports the kernel has already granted, so each is asked for once.
std::bitset<65536> g_granted;

void RequireAccess(uint16_t port, unsigned width)
{
    if (port + width > 65536)
        throw EPortError("Port " + PortAddressText(port) + " is out of range");
    bool granted = true;
    for (unsigned i = 0; i < width; ++i)
        granted = granted && g_granted[port + i];
    if (granted)
        return;
    if (ioperm(port, width, 1) != 0)
        throw EPortError("The system refused access to port " + PortAddressText(port) + ": "
                         + std::strerror(errno));
    for (unsigned i = 0; i < width; ++i)
        g_granted[port + i] = true;
}

#else

[[noreturn]] void RequireAccess(uint16_t port, unsigned)
{
    throw EPortError("Port " + PortAddressText(port)
                     + " cannot be reached: this processor has no port instructions");
}

#endif

} // namespace

uint8_t DirectReadByte(uint16_t port)
{
    RequireAccess(port, 1);
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    return inb(port);
#endif
}

uint16_t DirectReadWord(uint16_t port)
{
    RequireAccess(port, 2);
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    return inw(port);
#endif
}

uint32_t DirectReadDword(uint16_t port)
{
    RequireAccess(port, 4);
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    return inl(port);
#endif
}

bool DirectWriteByte(uint16_t port, [[maybe_unused]] uint8_t value)
{
    RequireAccess(port, 1);
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    outb(value, port);
    return true;
#endif
}

bool DirectWriteWord(uint16_t port, [[maybe_unused]] uint16_t value)
{
    RequireAccess(port, 2);
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    outw(value, port);
    return true;
#endif
}

bool DirectWriteDword(uint16_t port, [[maybe_unused]] uint32_t value)
{
    RequireAccess(port, 4);
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    outl(value, port);
    return true;
#endif
}
