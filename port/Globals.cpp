// The program-wide port binding and printer port. Defined together so that the
// binding is made first and the port set up right after it, before main runs.

#include "port/LptPort.h"
#include "port/WinIo.h"

TWinIo WinIoDriver("libWinIo.so");
TLptPort LptPort(0x378);
