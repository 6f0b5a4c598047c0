// Fuzz target: StrToInt() against the reference reading of the integer grammar.

#include "fuzz/Harness.h"
#include "fuzz/Reference.h"
#include "platform/Convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkAgainstReference(data, size, StrToInt, ReferenceStrToInt);
    return 0;
}
