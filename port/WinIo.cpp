#include "port/WinIo.h"

#include "platform/Errors.h"
#include "port/DirectPorts.h"

#include <dlfcn.h>
#include <string>

namespace {

// The binding whose GetPortVal and SetPortVal the library-backed functions call.
const TWinIo *g_portLibrary = nullptr;

const TWinIo &PortLibrary()
{
    // A library that has been freed must never be called: refuse instead.
    if (!g_portLibrary || !g_portLibrary->IsLoaded())
        throw EPortError("The port-I/O library is not loaded");
    return *g_portLibrary;
}

// A refused access must not pass for a done one: the operator would believe the
// relays switched. A read the library reports done but leaves untouched yields 0.
uint32_t LibraryRead(uint16_t port, uint8_t size)
{
    uint32_t value = 0;
    if (!PortLibrary().GetPortVal(port, &value, size))
        throw EPortError("Reading port " + PortAddressText(port) + " failed");
    return value;
}

bool LibraryWrite(uint16_t port, uint32_t value, uint8_t size)
{
    if (!PortLibrary().SetPortVal(port, value, size))
        throw EPortError("Writing port " + PortAddressText(port) + " failed");
    return true;
}

} // namespace

const TPortAccess LibraryPortAccess = {
    [](uint16_t port) { return static_cast<uint8_t>(LibraryRead(port, 1)); },
    [](uint16_t port) { return static_cast<uint16_t>(LibraryRead(port, 2)); },
    [](uint16_t port) { return LibraryRead(port, 4); },
    [](uint16_t port, uint8_t value) { return LibraryWrite(port, value, 1); },
    [](uint16_t port, uint16_t value) { return LibraryWrite(port, value, 2); },
    [](uint16_t port, uint32_t value) { return LibraryWrite(port, value, 4); },
};

const TPortAccess DirectPortAccess = {DirectReadByte,  DirectReadWord,  DirectReadDword,
                                      DirectWriteByte, DirectWriteWord, DirectWriteDword};

constinit TPortAccess PortAccess = {DirectReadByte,  DirectReadWord,  DirectReadDword,
                                    DirectWriteByte, DirectWriteWord, DirectWriteDword};

TWinIo::TWinIo(const char *libraryName, FamilyTest isNtFamily) : m_isNtFamily(isNtFamily)
{
    Load(libraryName);
}

TWinIo::~TWinIo()
{
    Unload();
    if (g_portLibrary == this)
        g_portLibrary = nullptr;
}

bool TWinIo::Load(const char *libraryName)
{
    if (!m_library) {
        // A bare file name: the ordinary library search decides which library is bound.
        m_library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (m_library) {
            if (LookUpEntryPoints())
                m_initialised = InitializeWinIo();
            if (!m_initialised)
                Unload();
        }
    }
    SelectPortAccess();
    return IsLoaded();
}

// Looks up all ten names, even after one is missing; true only if all are found.
bool TWinIo::LookUpEntryPoints()
{
    bool all = true;
    auto find = [&](const char *name) {
        void *symbol = dlsym(m_library, name);
        all = all && symbol;
        return symbol;
    };
    InitializeWinIo = reinterpret_cast<InitializeWinIoFn>(find("InitializeWinIo"));
    ShutdownWinIo = reinterpret_cast<ShutdownWinIoFn>(find("ShutdownWinIo"));
    MapPhysToLin = find("MapPhysToLin");
    UnmapPhysicalMemory = find("UnmapPhysicalMemory");
    GetPhysLong = find("GetPhysLong");
    SetPhysLong = find("SetPhysLong");
    GetPortVal = reinterpret_cast<GetPortValFn>(find("GetPortVal"));
    SetPortVal = reinterpret_cast<SetPortValFn>(find("SetPortVal"));
    InstallWinIoDriver = find("InstallWinIoDriver");
    RemoveWinIoDriver = find("RemoveWinIoDriver");
    return all;
}

void TWinIo::Unload()
{
    if (!m_library)
        return;
    if (m_initialised) {
        ShutdownWinIo();
        m_initialised = false;
    }
    dlclose(m_library);
    m_library = nullptr;
}

void TWinIo::SelectPortAccess()
{
    if (!m_isNtFamily() && IsLoaded()) {
        g_portLibrary = this;
        PortAccess = LibraryPortAccess;
    } else {
        PortAccess = DirectPortAccess;
    }
}
