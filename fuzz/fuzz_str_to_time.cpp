// Fuzz target: StrToTime() against the reference reading of the time-of-day grammar.

#include "fuzz/Harness.h"
#include "fuzz/Reference.h"
#include "platform/Convert.h"

#include <cstdlib>

// The reference knows the AM/PM markers of the "C" locale only.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("LC_ALL", "C", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkAgainstReference(data, size, StrToTime, ReferenceStrToTime);
    return 0;
}
