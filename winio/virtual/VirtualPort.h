#pragma once
// The emulated printer ports behind the virtual libWinIo.so: the ports of
// winio::kPortBases over the shared state file, with fault injection and the access
// trace.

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

    // Accesses as winio::readRegisters and winio::writeTarget decide them; a read
    // takes all its bytes from one copy of the state.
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
