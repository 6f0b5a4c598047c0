/*
 * Swaps the port table and the platform services for recording fakes, and puts the saved ones back
 * on destruction. The port functions carry no object of their own, so they reach the live recorder
 * through the static current pointer. Byte accesses that succeed land in both accesses, which the
 * per-port queries scan, and trace.
 */
#include "TestPlatform.h"

#include "platform/Errors.h"

#include <algorithm>

RecordingPort *RecordingPort::current = nullptr;

namespace {

uint8_t RecordRead(uint16_t port)
{
    RecordingPort &recorder = *RecordingPort::current;
    if (recorder.failReads)
        throw EPortError("Reading port failed");
    // A port neither written nor preset reads as 0: the lookup creates its entry.
    const uint8_t value = recorder.registers[port];
    recorder.accesses.push_back({'R', port, value});
    recorder.trace.push_back(recorder.accesses.back());
    return value;
}

bool RecordWrite(uint16_t port, uint8_t value)
{
    RecordingPort &recorder = *RecordingPort::current;
    // Throws before anything is recorded or stored, so a failed write leaves the register as it
    // was.
    if (recorder.failWrites || recorder.failingPorts.count(port) || recorder.writesBeforeFailure == 0)
        throw EPortError("Writing port failed");
    // From 2, two writes pass (2 to 1 to 0) and the third throws; the default -1 stays put and
    // sets no limit.
    if (recorder.writesBeforeFailure > 0)
        --recorder.writesBeforeFailure;
    recorder.accesses.push_back({'W', port, value});
    recorder.trace.push_back(recorder.accesses.back());
    recorder.registers[port] = value;
    return true;
}

[[noreturn]] void Unused()
{
    throw EPortError("Only byte accesses are expected");
}

} // namespace

RecordingPort::RecordingPort() : m_saved(PortAccess)
{
    current = this;
    PortAccess = {RecordRead,
                  [](uint16_t) -> uint16_t { Unused(); },
                  [](uint16_t) -> uint32_t { Unused(); },
                  RecordWrite,
                  [](uint16_t, uint16_t) -> bool { Unused(); },
                  [](uint16_t, uint32_t) -> bool { Unused(); }};
}

RecordingPort::~RecordingPort()
{
    PortAccess = m_saved;
    current = nullptr;
}

std::vector<int> RecordingPort::WritesTo(uint16_t port) const
{
    std::vector<int> values;
    for (const auto &access : accesses) {
        if (access.kind == 'W' && access.port == port)
            values.push_back(int(access.value));
    }
    return values;
}

int RecordingPort::ReadsOf(uint16_t port) const
{
    return int(std::count_if(accesses.begin(), accesses.end(), [port](const auto &access) {
        return access.kind == 'R' && access.port == port;
    }));
}

TestPlatform::TestPlatform() : m_saved(Platform())
{
    Platform() = {&clock, &pause, &dialogs, &links};
}

TestPlatform::~TestPlatform()
{
    // Runs before the member fakes are destroyed, so Platform() lets go of them while they still
    // exist.
    Platform() = m_saved;
}

BoundDriver::BoundDriver()
{
    if (!WinIoDriver.Load(STUB_WINIO_PATH))
        qFatal("cannot bind the stand-in port library %s", STUB_WINIO_PATH);
}
