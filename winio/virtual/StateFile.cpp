#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::vport {

namespace {

// Fields are shared with other processes: every access is atomic.
template <class T>
T load(const T &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

template <class T>
void store(T &field, T value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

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

TolvaneVPortState freshState()
{
    TolvaneVPortState state{};
    state.magic = TOLVANE_VPORT_MAGIC;
    state.version = TOLVANE_VPORT_VERSION;
    state.size = sizeof state;
    for (std::size_t i = 0; i < kPortBases.size(); ++i) {
        state.ports[i].base = kPortBases[i];
        state.ports[i].status = TOLVANE_VPORT_STATUS_IDLE;
    }
    return state;
}

// Writes a complete file beside path and links it into place, so no process ever
// sees a half-made file. Another process creating it first is success too.
// Returns 0 or an errno value.
int createFile(const std::string &path)
{
    std::string temporary = path + ".XXXXXX";
    const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    const TolvaneVPortState fresh = freshState();
    int result = 0;
    const ssize_t written = pwrite(fd.get(), &fresh, sizeof fresh, 0);
    if (written != ssize_t(sizeof fresh))
        result = written < 0 ? errno : EIO;
    else if (link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST)
        result = errno;
    unlink(temporary.c_str());
    return result;
}

bool lockExclusive(int fd)
{
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::string statePath()
{
    if (const char *path = std::getenv("TOLVANE_VPORT_STATE"); path && *path)
        return path;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/tolvane-vport.state";
    return "/tmp/tolvane-vport-" + std::to_string(getuid()) + ".state";
}

int64_t nowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::string formatMicros(int64_t micros)
{
    const time_t seconds = micros / 1000000;
    tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%06lld",
                  static_cast<long long>(micros % 1000000));
    return text;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::unique_ptr<StateFile> StateFile::open(const std::string &path, std::string *error)
{
    const auto fail = [&](const std::string &reason) {
        if (error)
            *error = path + ": " + reason;
        return nullptr;
    };
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (const int created = createFile(path))
            return fail(std::strerror(created));
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0)
        return fail(std::strerror(errno));
    UniqueFd owner(fd);

    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail("not a regular file");
    if (info.st_size != sizeof(TolvaneVPortState))
        return fail("wrong size, " + std::to_string(info.st_size) + " bytes");
    void *map = mmap(nullptr, sizeof(TolvaneVPortState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return fail(std::strerror(errno));
    std::unique_ptr<StateFile> file(new StateFile(owner.release(), static_cast<TolvaneVPortState *>(map)));
    const TolvaneVPortState &state = *file->m_state;
    if (load(state.magic) != TOLVANE_VPORT_MAGIC)
        return fail("not a virtual port state file");
    if (load(state.version) != TOLVANE_VPORT_VERSION || load(state.size) != sizeof state)
        return fail("unsupported version " + std::to_string(load(state.version)));
    return file;
}

StateFile::~StateFile()
{
    munmap(m_state, sizeof *m_state);
}

uint8_t StateFile::read(int port, Register reg) const
{
    return load(registerOf(m_state->ports[port], reg));
}

// Runs change under the writers' lock, with the sequence odd meanwhile.
template <class Change>
bool StateFile::update(int64_t micros, Change change)
{
    if (!lockExclusive(m_fd.get()))
        return false;
    TolvaneVPortState &state = *m_state;
    // Forcing the bit odd, rather than adding one, also repairs a sequence left odd
    // by a writer that died halfway.
    const uint32_t busy = load(state.sequence) | 1u;
    store(state.sequence, busy);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    change(state);
    store(state.writeCount, load(state.writeCount) + 1);
    store(state.lastWriteMicros, micros);
    __atomic_store_n(&state.sequence, busy + 1, __ATOMIC_RELEASE);
    flock(m_fd.get(), LOCK_UN);
    return true;
}

bool StateFile::write(int port, Register reg, uint8_t value, int64_t micros)
{
    return update(micros, [&](TolvaneVPortState &state) {
        TolvaneVPortRegisters &registers = state.ports[port];
        const bool strobeRises = reg == Register::Control && !(load(registers.control) & 1u) && (value & 1u);
        if (strobeRises)
            store(registers.strobePulses, load(registers.strobePulses) + 1);
        store(registerOf(registers, reg), value);
    });
}

bool StateFile::reset(int64_t micros)
{
    return update(micros, [](TolvaneVPortState &state) {
        for (TolvaneVPortRegisters &registers : state.ports) {
            store(registers.data, uint8_t(0));
            store(registers.control, uint8_t(0));
            store(registers.strobePulses, uint32_t(0));
        }
    });
}

uint32_t StateFile::failFlags() const
{
    return load(m_state->failFlags);
}

void StateFile::setFailFlags(uint32_t flags)
{
    store(m_state->failFlags, flags);
}

bool StateFile::snapshot(TolvaneVPortState &out) const
{
    return tolvane_vport_snapshot(m_state, &out) == 1;
}

} // namespace tolvane::vport
