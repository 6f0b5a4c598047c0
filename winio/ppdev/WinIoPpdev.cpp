// Entry points of the hardware libWinIo.so: the machine's printer ports through
// ppdev, at the I/O addresses the kernel reports for them.

#include "PortSet.h"
#include "WinIoApi.h"

#include <exception>
#include <mutex>
#include <new>

namespace {

std::mutex g_mutex; // callers may use any thread

struct Library {
    tolvane::ppdev::SystemDeviceIo io;
    tolvane::ppdev::PortSet ports{io}; // empty outside InitializeWinIo..ShutdownWinIo
};

// The program may shut the library down from its own exit handlers, after the
// library's static objects would already be destroyed; so the library's state lives
// in static storage that static teardown never touches.
tolvane::ppdev::PortSet &Ports()
{
    alignas(Library) static unsigned char storage[sizeof(Library)];
    static Library *library = new (storage) Library;
    return library->ports;
}

} // namespace

// True when there is at least one port at one of the program's bases (after the
// mapping of ports.conf), claimed or not: accesses to a port that could not be claimed
// fail like any refused access. Initialising again claims afresh.
WINIO_API bool InitializeWinIo(void)
{
    const std::lock_guard lock(g_mutex);
    try {
        Ports().setConfig(tolvane::ppdev::readPortsConfig(tolvane::ppdev::reportToStandardError));
        if (Ports().open() > 0)
            return true;
        tolvane::ppdev::reportToStandardError("no printer port at " + tolvane::winio::portBasesText()
                                              + "; tolvane-ports lists the ports the kernel knows");
        return false;
    } catch (const std::exception &error) { // nothing may leave an extern "C" function
        tolvane::ppdev::reportToStandardError(error.what());
        return false;
    }
}

WINIO_API void ShutdownWinIo(void)
{
    const std::lock_guard lock(g_mutex);
    Ports().close();
}

WINIO_API bool GetPortVal(uint16_t port, uint32_t *value, uint8_t size)
{
    const std::lock_guard lock(g_mutex);
    return Ports().read(port, value, size);
}

WINIO_API bool SetPortVal(uint16_t port, uint32_t value, uint8_t size)
{
    const std::lock_guard lock(g_mutex);
    return Ports().write(port, value, size);
}
