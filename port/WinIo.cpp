#include "port/WinIo.h"

#include "platform/Errors.h"
#include "port/DirectPorts.h"

#include <cstdio>
#include <dlfcn.h>
#include <link.h>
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

// The box says only that the library could not be bound; standard error says why.
void ReportBindingFailure(const std::string &why)
{
    std::fprintf(stderr, "tolvane: the port-I/O library is not bound: %s\n", why.c_str());
}

// The file the loader found for the bare name.
std::string LibraryFile(void *library, const char *libraryName)
{
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        return map->l_name;
    return libraryName;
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
        if (!m_library) {
            ReportBindingFailure(dlerror());
        } else {
            const std::string file = LibraryFile(m_library, libraryName);
            if (const std::string missing = LookUpEntryPoints(); !missing.empty())
                ReportBindingFailure(file + " lacks the entry points " + missing);
            else if (!(m_initialised = InitializeWinIo()))
                ReportBindingFailure("InitializeWinIo of " + file + " failed");
            if (!m_initialised)
                Unload();
        }
    }
    SelectPortAccess();
    return IsLoaded();
}

// Looks up all ten names, even after one is missing; returns the missing ones.
std::string TWinIo::LookUpEntryPoints()
{
    std::string missing;
    auto find = [&](const char *name) {
        void *symbol = dlsym(m_library, name);
        if (!symbol)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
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
    return missing;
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
