#include "VirtualPort.h"

#include "StandardError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ranges>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::vport {

namespace {

// TOLVANE_VPORT_FAIL: comma-separated "read" and "write"; other words are ignored.
uint32_t environmentFailFlags()
{
    const char *text = std::getenv("TOLVANE_VPORT_FAIL");
    uint32_t flags = 0;
    for (const auto word : std::views::split(std::string_view(text ? text : ""), ',')) {
        const std::string_view name(word.begin(), word.end());
        if (name == "read")
            flags |= TOLVANE_VPORT_FAIL_READS;
        else if (name == "write")
            flags |= TOLVANE_VPORT_FAIL_WRITES;
    }
    return flags;
}

// TOLVANE_VPORT_LOCK_WAIT: milliseconds a write waits for another writer's lock.
std::chrono::milliseconds environmentLockWait()
{
    const char *text = std::getenv("TOLVANE_VPORT_LOCK_WAIT");
    if (!text || !*text)
        return kLockWait;
    char *end = nullptr;
    const long milliseconds = std::strtol(text, &end, 10);
    return *end || milliseconds < 0 ? kLockWait : std::chrono::milliseconds(milliseconds);
}

// Appends to the trace file, created 0600 when missing; an existing one is held to
// the same checks as the state file. -1 with the reason in error.
int openTrace(const std::string &path, std::string &error)
{
    UniqueFd fd(openFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600));
    struct stat info{};
    if (fd.get() < 0)
        error = openError(errno);
    else if (fstat(fd.get(), &info) != 0)
        error = std::strerror(errno);
    else
        error = distrust(info);
    if (!error.empty()) {
        error = path + ": " + error;
        return -1;
    }
    return fd.release();
}

// The library's only way to say why InitializeWinIo fails: "<program>: virtual
// libWinIo.so: <reason>".
std::nullptr_t refuse(const std::string &reason)
{
    winio::reportToStandardError("virtual libWinIo.so", reason);
    return nullptr;
}

} // namespace

std::unique_ptr<VirtualPort> VirtualPort::open()
{
    std::string error;
    const std::string path = statePath(&error);
    if (path.empty())
        return refuse(error);
    auto state = StateFile::open(path, &error);
    if (!state)
        return refuse(error);
    state->setLockWait(environmentLockWait());
    int traceFd = -1;
    if (const char *tracePath = std::getenv("TOLVANE_VPORT_TRACE"); tracePath && *tracePath) {
        // Asked-for tracing that cannot happen is a failure, not a silent omission.
        traceFd = openTrace(tracePath, error);
        if (traceFd < 0)
            return refuse(error);
    }
    return std::unique_ptr<VirtualPort>(new VirtualPort(std::move(state), traceFd, environmentFailFlags()));
}

VirtualPort::VirtualPort(std::unique_ptr<StateFile> state, int traceFd, uint32_t failFlags)
    : m_state(std::move(state)), m_trace(traceFd), m_environmentFailFlags(failFlags)
{
}

// The state as it is now; nothing when the file no longer holds one (truncated, say)
// or when the access is told to fail.
std::optional<TolvaneVPortState> VirtualPort::stateAllowing(uint32_t access) const
{
    std::optional<TolvaneVPortState> state = m_state->load();
    if (state && ((m_environmentFailFlags | state->failFlags) & access))
        return std::nullopt;
    return state;
}

bool VirtualPort::read(uint16_t address, uint32_t *value, uint8_t size)
{
    const int64_t now = nowMicros();
    // One copy of the state for all the bytes: a read never mixes two writes.
    const auto state = stateAllowing(TOLVANE_VPORT_FAIL_READS);
    const bool ok = winio::readRegisters(winio::kPortBases, address, value, size,
                                         [&state](winio::Location where) -> std::optional<uint8_t> {
                                             if (!state)
                                                 return std::nullopt;
                                             return registerOf(state->ports[where.port], where.reg);
                                         });
    trace(now, 'R', address, size, value ? *value : 0, ok);
    return ok;
}

bool VirtualPort::write(uint16_t address, uint32_t value, uint8_t size)
{
    const int64_t now = nowMicros();
    const auto where = winio::writeTarget(winio::kPortBases, address, size);
    const bool ok = where && m_state->write(int(where->port), where->reg, uint8_t(value), now,
                                            m_environmentFailFlags);
    trace(now, 'W', address, size, value, ok);
    return ok;
}

// One line per access: "2026-12-15 04:30:01.123456 W 0x378 1 0xA5", " FAIL" appended
// when the access failed. The value has two hex digits per byte of the access; for a
// read it is what the caller is left with.
void VirtualPort::trace(int64_t micros, char kind, uint16_t address, uint8_t size, uint32_t value, bool ok) const
{
    if (m_trace.get() < 0)
        return;
    char line[96];
    const int digits = 2 * std::clamp<int>(size, 1, 4);
    const int length = std::snprintf(line, sizeof line, "%s %c 0x%03X %u 0x%0*X%s\n", formatMicros(micros).c_str(),
                                     kind, unsigned(address), unsigned(size), digits, value, ok ? "" : " FAIL");
    // A single write to an O_APPEND descriptor: each line lands whole, in order, and
    // is visible to a reader at once. A lost trace line must not fail the access.
    [[maybe_unused]] const ssize_t written = ::write(m_trace.get(), line, std::size_t(length));
}

} // namespace tolvane::vport
