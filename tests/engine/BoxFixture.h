#pragma once
// The relay box alone, with no window, on a recording port and the platform's
// stand-ins, started as the program starts it (every relay written off).

#include "TestPlatform.h"
#include "engine/RelayBox.h"

struct BoxFixture {
    BoundDriver driver;
    TestPlatform platform;
    RecordingPort port;
    RelayBox box;
};
