// The WinIo entry points for physical memory and driver installation. Neither means
// anything to a libWinIo.so on Linux, so every one of them fails; they exist because
// the program looks them up.

#include "WinIoApi.h"

WINIO_API void *MapPhysToLin(void *) { return nullptr; }
WINIO_API bool UnmapPhysicalMemory(void *) { return false; }
WINIO_API bool GetPhysLong(void *, uint32_t *) { return false; }
WINIO_API bool SetPhysLong(void *, uint32_t) { return false; }
WINIO_API bool InstallWinIoDriver(const void *, bool) { return false; }
WINIO_API bool RemoveWinIoDriver(void) { return false; }
