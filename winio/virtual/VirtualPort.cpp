#include "VirtualPort.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace tolvane::vport {

namespace {

struct Location {
    int port;
    Register reg;
};

std::optional<Location> locate(uint32_t address)
{
    for (std::size_t i = 0; i < kPortBases.size(); ++i) {
        if (address >= kPortBases[i] && address <= kPortBases[i] + 2u)
            return Location{int(i), Register(address - kPortBases[i])};
    }
    return std::nullopt;
}

bool isAccessSize(uint8_t size)
{
    return size == 1 || size == 2 || size == 4;
}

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

} // namespace

std::unique_ptr<VirtualPort> VirtualPort::open()
{
    auto state = StateFile::open(statePath());
    if (!state)
        return nullptr;
    int traceFd = -1;
    if (const char *path = std::getenv("TOLVANE_VPORT_TRACE"); path && *path) {
        // Asked-for tracing that cannot happen is a failure, not a silent omission.
        traceFd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (traceFd < 0)
            return nullptr;
    }
    return std::unique_ptr<VirtualPort>(new VirtualPort(std::move(state), traceFd, environmentFailFlags()));
}

VirtualPort::VirtualPort(std::unique_ptr<StateFile> state, int traceFd, uint32_t failFlags)
    : m_state(std::move(state)), m_trace(traceFd), m_environmentFailFlags(failFlags)
{
}

uint32_t VirtualPort::failFlags() const
{
    return m_environmentFailFlags | m_state->failFlags();
}

bool VirtualPort::read(uint16_t address, uint32_t *value, uint8_t size)
{
    const int64_t now = nowMicros();
    bool ok = value && isAccessSize(size) && !(failFlags() & TOLVANE_VPORT_FAIL_READS);
    uint32_t result = 0;
    for (uint32_t i = 0; ok && i < size; ++i) {
        const auto where = locate(address + i);
        ok = where.has_value();
        if (ok)
            result |= uint32_t(m_state->read(where->port, where->reg)) << (8 * i);
    }
    if (ok)
        *value = result;
    trace(now, 'R', address, size, value ? *value : 0, ok);
    return ok;
}

bool VirtualPort::write(uint16_t address, uint32_t value, uint8_t size)
{
    const int64_t now = nowMicros();
    const auto where = locate(address);
    const bool ok = size == 1 && where && where->reg != Register::Status
                    && !(failFlags() & TOLVANE_VPORT_FAIL_WRITES)
                    && m_state->write(where->port, where->reg, uint8_t(value), now);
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
