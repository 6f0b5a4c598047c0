// Entry points of the virtual libWinIo.so: printer ports at 0x278, 0x378 and 0x3BC
// emulated in a shared state file (see VirtualPortState.h).

#include "VirtualPort.h"
#include "WinIoApi.h"

#include <mutex>

namespace {

std::mutex g_mutex; // callers may use any thread
// Set from InitializeWinIo to ShutdownWinIo. A plain pointer, not a static object
// with a destructor: the program may shut the library down from its own exit
// handlers, after the library's static objects would already be gone.
tolvane::vport::VirtualPort *g_port = nullptr;

} // namespace

// Initialising again re-reads the environment.
WINIO_API bool InitializeWinIo(void)
{
    const std::lock_guard lock(g_mutex);
    delete g_port;
    g_port = tolvane::vport::VirtualPort::open().release();
    return g_port != nullptr;
}

WINIO_API void ShutdownWinIo(void)
{
    const std::lock_guard lock(g_mutex);
    delete g_port;
    g_port = nullptr;
}

WINIO_API bool GetPortVal(uint16_t port, uint32_t *value, uint8_t size)
{
    const std::lock_guard lock(g_mutex);
    return g_port && g_port->read(port, value, size);
}

WINIO_API bool SetPortVal(uint16_t port, uint32_t value, uint8_t size)
{
    const std::lock_guard lock(g_mutex);
    return g_port && g_port->write(port, value, size);
}
