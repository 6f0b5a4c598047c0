/* A stand-in port-I/O library for the binding tests. Built several times: complete,
   with InitializeWinIo failing, and once without each of the ten entry points. It
   counts the calls made into it and keeps the port and size of the last read and
   write, and the tests read them back. */

#include <stdbool.h>
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static int initializeCalls;
static int shutdownCalls;
static int readValue = -1; /* below 0: GetPortVal leaves the variable untouched */
static bool failAccesses;
static uint16_t lastReadPort;
static uint8_t lastReadSize;
static uint16_t lastWritePort;
static uint32_t lastWriteValue;
static uint8_t lastWriteSize;

EXPORT int StubInitializeCalls(void) { return initializeCalls; }
EXPORT int StubShutdownCalls(void) { return shutdownCalls; }
EXPORT void StubSetReadValue(int value) { readValue = value; }
EXPORT void StubFailAccesses(bool fail) { failAccesses = fail; }
EXPORT void StubLastRead(uint16_t *port, uint8_t *size)
{
    *port = lastReadPort;
    *size = lastReadSize;
}
EXPORT uint32_t StubLastWrite(uint16_t *port, uint8_t *size)
{
    *port = lastWritePort;
    *size = lastWriteSize;
    return lastWriteValue;
}

#ifndef OMIT_InitializeWinIo
EXPORT bool InitializeWinIo(void)
{
    ++initializeCalls;
    return STUB_INITIALIZE_RESULT;
}
#endif
#ifndef OMIT_ShutdownWinIo
EXPORT void ShutdownWinIo(void) { ++shutdownCalls; }
#endif
#ifndef OMIT_GetPortVal
EXPORT bool GetPortVal(uint16_t port, uint32_t *value, uint8_t size)
{
    lastReadPort = port;
    lastReadSize = size;
    if (failAccesses)
        return false;
    if (readValue >= 0)
        *value = (uint32_t)readValue;
    return true;
}
#endif
#ifndef OMIT_SetPortVal
EXPORT bool SetPortVal(uint16_t port, uint32_t value, uint8_t size)
{
    if (failAccesses)
        return false;
    lastWritePort = port;
    lastWriteValue = value;
    lastWriteSize = size;
    return true;
}
#endif
#ifndef OMIT_MapPhysToLin
EXPORT void *MapPhysToLin(void *address, uint32_t size, void **handle) { (void)address; (void)size; (void)handle; return 0; }
#endif
#ifndef OMIT_UnmapPhysicalMemory
EXPORT bool UnmapPhysicalMemory(void *handle, void *address) { (void)handle; (void)address; return false; }
#endif
#ifndef OMIT_GetPhysLong
EXPORT bool GetPhysLong(void *address, uint32_t *value) { (void)address; (void)value; return false; }
#endif
#ifndef OMIT_SetPhysLong
EXPORT bool SetPhysLong(void *address, uint32_t value) { (void)address; (void)value; return false; }
#endif
#ifndef OMIT_InstallWinIoDriver
EXPORT bool InstallWinIoDriver(const char *path, bool demand) { (void)path; (void)demand; return false; }
#endif
#ifndef OMIT_RemoveWinIoDriver
EXPORT bool RemoveWinIoDriver(void) { return false; }
#endif
