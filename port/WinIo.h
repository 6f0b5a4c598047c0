#pragma once
// Binding of the port-I/O library libWinIo.so and the program-wide table of port
// functions through which every port read and write goes.

#include <cstdint>
#include <string>

// The six port functions. Only PortReadByte and PortWriteByte are used; the others
// are filled in step with them.
struct TPortAccess {
    uint8_t (*PortReadByte)(uint16_t port);
    uint16_t (*PortReadWord)(uint16_t port);
    uint32_t (*PortReadDword)(uint16_t port);
    bool (*PortWriteByte)(uint16_t port, uint8_t value);
    bool (*PortWriteWord)(uint16_t port, uint16_t value);
    bool (*PortWriteDword)(uint16_t port, uint32_t value);
};

// The processor's own port instructions, after the kernel has granted the port.
extern const TPortAccess DirectPortAccess;
// GetPortVal / SetPortVal of the library bound last by SelectPortAccess.
extern const TPortAccess LibraryPortAccess;

// Holds the direct functions from program load, so it is valid before any binding.
extern TPortAccess PortAccess;

class TWinIo {
public:
    using InitializeWinIoFn = bool (*)();
    using ShutdownWinIoFn = void (*)();
    using GetPortValFn = bool (*)(uint16_t port, uint32_t *value, uint8_t size);
    using SetPortValFn = bool (*)(uint16_t port, uint32_t value, uint8_t size);
    using UnusedFn = void *; // looked up and held, never called

    // The operating-system family test: true for a family on which the direct
    // instructions serve even while the library is bound. Linux is not one.
    using FamilyTest = bool (*)();
    static bool NotNtFamily() { return false; }

    // Binds nothing yet: Load binds.
    explicit TWinIo(FamilyTest isNtFamily = NotNtFamily) : m_isNtFamily(isNtFamily) { }
    explicit TWinIo(const char *libraryName, FamilyTest isNtFamily = NotNtFamily);
    ~TWinIo();
    TWinIo(const TWinIo &) = delete;
    TWinIo &operator=(const TWinIo &) = delete;

    bool Load(const char *libraryName);
    void Unload();
    bool IsLoaded() const { return m_library != nullptr; }
    void SelectPortAccess();

    InitializeWinIoFn InitializeWinIo = nullptr;
    ShutdownWinIoFn ShutdownWinIo = nullptr;
    UnusedFn MapPhysToLin = nullptr;
    UnusedFn UnmapPhysicalMemory = nullptr;
    UnusedFn GetPhysLong = nullptr;
    UnusedFn SetPhysLong = nullptr;
    GetPortValFn GetPortVal = nullptr;
    SetPortValFn SetPortVal = nullptr;
    UnusedFn InstallWinIoDriver = nullptr;
    UnusedFn RemoveWinIoDriver = nullptr;

private:
    std::string LookUpEntryPoints();

    bool m_initialised = false;
    void *m_library = nullptr;
    FamilyTest m_isNtFamily;
};

// The file name the program binds, found by the ordinary library search.
inline constexpr const char *PortLibraryName = "libWinIo.so";

// The program's binding. It starts unbound; the program's entry binds PortLibraryName
// once its command line has been accepted, and the binding is released at exit.
extern TWinIo WinIoDriver;
