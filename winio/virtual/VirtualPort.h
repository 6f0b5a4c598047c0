#pragma once
// The emulated printer ports behind the virtual libWinIo.so: address decoding, fault
// injection and the access trace, over the shared state file.

#include "StateFile.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tolvane::vport {

class VirtualPort {
public:
    // Opens the state file and the trace that the environment names; null, with the
    // reason on standard error, when either fails. TOLVANE_VPORT_FAIL and
    // TOLVANE_VPORT_LOCK_WAIT are read here, once.
    static std::unique_ptr<VirtualPort> open();

    // A read of 2 or 4 bytes returns consecutive registers, the lowest address in the
    // low byte. Only byte writes exist: no two writable registers are adjacent.
    // A failed read leaves *value as it was.
    bool read(uint16_t address, uint32_t *value, uint8_t size);
    bool write(uint16_t address, uint32_t value, uint8_t size);

private:
    VirtualPort(std::unique_ptr<StateFile> state, int traceFd, uint32_t failFlags);
    std::optional<TolvaneVPortState> stateAllowing(uint32_t access) const;
    void trace(int64_t micros, char kind, uint16_t address, uint8_t size, uint32_t value, bool ok) const;

    std::unique_ptr<StateFile> m_state;
    UniqueFd m_trace; // -1 when not tracing
    uint32_t m_environmentFailFlags;
};

} // namespace tolvane::vport
