#pragma once
// The virtual printer ports' state file: where it lives, creating and mapping it,
// and changing it so that readers following VirtualPortState.h never see a torn state.

#include "VirtualPortState.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tolvane::vport {

// Data-register addresses of the emulated ports, in the order of TolvaneVPortState::ports.
inline constexpr std::array<uint16_t, TOLVANE_VPORT_PORT_COUNT> kPortBases = {0x278, 0x378, 0x3BC};

// Offsets from a port's base.
enum class Register { Data = 0, Status = 1, Control = 2 };

// TOLVANE_VPORT_STATE if set, else $XDG_RUNTIME_DIR/tolvane-vport.state, else
// /tmp/tolvane-vport-<uid>.state.
std::string statePath();

// Wall clock, microseconds since 1970 UTC.
int64_t nowMicros();
// Local time as "2026-12-15 04:30:01.123456".
std::string formatMicros(int64_t micros);

// Closes the descriptor it owns.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

class StateFile {
public:
    // Maps the file at path, first creating it (zeroed registers, idle status) when
    // missing. Null, with the reason in *error, when it cannot be opened or created,
    // or has the wrong size, magic or version.
    static std::unique_ptr<StateFile> open(const std::string &path, std::string *error = nullptr);
    ~StateFile();
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    uint8_t read(int port, Register reg) const;
    // Stores a register, counting strobe pulses on the control register. False when
    // the lock that keeps writing processes apart cannot be taken.
    bool write(int port, Register reg, uint8_t value, int64_t micros);
    // Zeroes data, control and strobe counters of every port.
    bool reset(int64_t micros);

    uint32_t failFlags() const;
    void setFailFlags(uint32_t flags);
    bool snapshot(TolvaneVPortState &out) const;

private:
    StateFile(int fd, TolvaneVPortState *state) : m_fd(fd), m_state(state) {}
    template <class Change>
    bool update(int64_t micros, Change change);

    UniqueFd m_fd;
    TolvaneVPortState *m_state;
};

} // namespace tolvane::vport
