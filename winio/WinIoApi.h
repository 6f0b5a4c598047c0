#pragma once
// How each libWinIo.so marks an entry point the program looks up: C linkage and the
// only symbols left visible (WinIo.map lists them).

#include <cstdint>

#define WINIO_API extern "C" __attribute__((visibility("default")))
