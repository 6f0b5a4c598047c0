#pragma once
// The virtual printer ports' state file: where it lives, creating, checking and
// opening it, and changing it so that readers following VirtualPortState.h never see
// a torn state.
//
// The file is only ever read and written with pread and pwrite, never mapped: a file
// truncated under a mapping kills the process with SIGBUS, while a short read merely
// fails the access.

#include "PortContract.h"
#include "VirtualPortState.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace tolvane::vport {

// TolvaneVPortState::ports holds the ports of winio::kPortBases, in that order.
static_assert(TOLVANE_VPORT_PORT_COUNT == winio::kPortBases.size());

using winio::Register;

// The field of a port's registers that holds reg.
template <class Registers>
auto &registerOf(Registers &port, Register reg)
{
    switch (reg) {
    case Register::Data:
        return port.data;
    case Register::Status:
        return port.status;
    case Register::Control:
        break;
    }
    return port.control;
}

// How long a write waits for another writer's lock before it fails.
inline constexpr std::chrono::milliseconds kLockWait{1000};

// $TOLVANE_VPORT_STATE if set, else $XDG_RUNTIME_DIR/tolvane-vport.state, else
// tolvane-vport.state in this user's own directory ${TMPDIR:-/tmp}/tolvane-vport-<uid>,
// which is created 0700 when missing. A bare name in a shared directory could be made
// first by anyone; the directory is checked instead, and refused (empty result, the
// reason in *error) unless it is a real directory of this user's that no one else may
// enter.
std::string statePath(std::string *error);

// Opens a state or trace file without following a symbolic link at its name and
// without blocking on a FIFO; -1 with errno set when that fails.
int openFile(const std::string &path, int flags, mode_t mode = 0);
// Why a failed openFile failed, in words.
std::string openError(int error);
// Why the file described by info is not to be trusted: empty when it is a regular
// file owned by this user that no group member or other user may write.
std::string distrust(const struct stat &info);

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
    // Opens the file at path, first creating it (zeroed registers, idle status, mode
    // 0600) when missing. Null, with the reason in *error, when it cannot be opened or
    // created, is not to be trusted (see distrust) or has the wrong size, magic or
    // version.
    static std::unique_ptr<StateFile> open(const std::string &path, std::string *error = nullptr);
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    // How long write and reset wait for the writers' lock; kLockWait unless set.
    void setLockWait(std::chrono::milliseconds wait) { m_lockWait = wait; }

    // The whole state as it is now, or nothing when the file no longer holds one
    // (truncated, or overwritten with something else).
    std::optional<TolvaneVPortState> load() const;
    // Stores a register of ports[port], counting strobe pulses on the control register. False when
    // the lock that keeps writing processes apart cannot be taken in time, the file
    // no longer holds a state, or writes are told to fail (by the file's flags or by
    // failFlags, the caller's own).
    bool write(int port, Register reg, uint8_t value, int64_t micros, uint32_t failFlags = 0);
    // Zeroes data, control and strobe counters of every port.
    bool reset(int64_t micros);

    bool setFailFlags(uint32_t flags);
    // A consistent copy (tolvane_vport_read_snapshot). A sequence left odd by a
    // writer that died halfway is made even again, for readers of a mapping.
    bool snapshot(TolvaneVPortState &out) const;

private:
    explicit StateFile(int fd) : m_fd(fd) {}
    template <class Change>
    bool update(int64_t micros, Change change);
    bool storeAt(std::size_t offset, const void *bytes, std::size_t size);
    void repairSequence() const;

    UniqueFd m_fd;
    std::chrono::milliseconds m_lockWait = kLockWait;
};

} // namespace tolvane::vport
