// The program-wide port binding and printer port. Neither touches the library or a
// register when it is made: the binding waits for the program's entry.

#include "port/LptPort.h"
#include "port/WinIo.h"

TWinIo WinIoDriver;
TLptPort LptPort(0x378);
