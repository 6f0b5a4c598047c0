#include "StateFile.h"

#include "PortContract.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The C header that the tools share spells the idle status out; it is the contract's.
static_assert(TOLVANE_VPORT_STATUS_IDLE == tolvane::winio::kIdleStatus);

namespace tolvane::vport {

namespace {

constexpr std::size_t kSequenceAt = offsetof(TolvaneVPortState, sequence);
// The fields a writer changes under the lock: everything after the sequence.
constexpr std::size_t kChangedAt = kSequenceAt + sizeof(TolvaneVPortState::sequence);

TolvaneVPortState freshState()
{
    TolvaneVPortState state{};
    state.magic = TOLVANE_VPORT_MAGIC;
    state.version = TOLVANE_VPORT_VERSION;
    state.size = sizeof state;
    for (std::size_t i = 0; i < winio::kPortBases.size(); ++i) {
        state.ports[i].base = winio::kPortBases[i];
        state.ports[i].status = TOLVANE_VPORT_STATUS_IDLE;
    }
    return state;
}

bool isState(const TolvaneVPortState &state)
{
    return state.magic == TOLVANE_VPORT_MAGIC && state.version == TOLVANE_VPORT_VERSION
           && state.size == sizeof state;
}

// Writes a complete file (mode 0600) beside path and links it into place, so no
// process ever sees a half-made file. Another process creating it first is success
// too. Returns 0 or an errno value.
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

// Holds the writers' lock, if it could be taken within the wait, until destroyed.
// Polling rather than a blocking flock: a lock that another process never gives back
// must fail this write, not hang the program.
class WriterLock {
public:
    WriterLock(int fd, std::chrono::milliseconds wait) : m_fd(fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_held = true;
    }
    ~WriterLock()
    {
        if (m_held)
            flock(m_fd, LOCK_UN);
    }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

// The per-user directory for the state file when no other place is named.
std::string privateDirectory(std::string *error)
{
    const char *temporary = std::getenv("TMPDIR");
    const std::string directory = std::string(temporary && *temporary ? temporary : "/tmp") + "/tolvane-vport-"
                                  + std::to_string(geteuid());
    const auto fail = [&](const std::string &reason) {
        if (error)
            *error = directory + ": " + reason;
        return std::string();
    };
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    struct stat info{};
    if (lstat(directory.c_str(), &info) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return fail("not a directory");
    if (info.st_uid != geteuid())
        return fail("owned by uid " + std::to_string(info.st_uid) + ", not by this user");
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return fail("open to group or others");
    return directory;
}

} // namespace

std::string statePath(std::string *error)
{
    if (const char *path = std::getenv("TOLVANE_VPORT_STATE"); path && *path)
        return path;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/tolvane-vport.state";
    const std::string directory = privateDirectory(error);
    return directory.empty() ? directory : directory + "/tolvane-vport.state";
}

int openFile(const std::string &path, int flags, mode_t mode)
{
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
}

std::string openError(int error)
{
    return error == ELOOP ? "a symbolic link" : std::strerror(error);
}

std::string distrust(const struct stat &info)
{
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (info.st_uid != geteuid())
        return "owned by uid " + std::to_string(info.st_uid) + ", not by this user";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by group or others";
    return {};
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
    int fd = openFile(path, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        if (const int created = createFile(path))
            return fail(std::strerror(created));
        fd = openFile(path, O_RDWR);
    }
    if (fd < 0)
        return fail(openError(errno));
    std::unique_ptr<StateFile> file(new StateFile(fd));

    struct stat info{};
    if (fstat(fd, &info) != 0)
        return fail(std::strerror(errno));
    if (const std::string reason = distrust(info); !reason.empty())
        return fail(reason);
    if (info.st_size != sizeof(TolvaneVPortState))
        return fail("wrong size, " + std::to_string(info.st_size) + " bytes");
    TolvaneVPortState state{};
    if (pread(fd, &state, sizeof state, 0) != ssize_t(sizeof state))
        return fail("cannot be read");
    if (state.magic != TOLVANE_VPORT_MAGIC)
        return fail("not a virtual port state file");
    if (state.version != TOLVANE_VPORT_VERSION)
        return fail("unsupported version " + std::to_string(state.version));
    if (state.size != sizeof state)
        return fail("layout of " + std::to_string(state.size) + " bytes instead of " + std::to_string(sizeof state));
    return file;
}

std::optional<TolvaneVPortState> StateFile::load() const
{
    TolvaneVPortState state;
    if (pread(m_fd.get(), &state, sizeof state, 0) != ssize_t(sizeof state) || !isState(state))
        return std::nullopt;
    return state;
}

bool StateFile::storeAt(std::size_t offset, const void *bytes, std::size_t size)
{
    return pwrite(m_fd.get(), bytes, size, off_t(offset)) == ssize_t(size);
}

// Runs change under the writers' lock on a copy of the state and stores it with the
// sequence odd meanwhile, each step a pwrite of its own so that readers see them in
// that order. A change that returns false stores nothing.
template <class Change>
bool StateFile::update(int64_t micros, Change change)
{
    const WriterLock lock(m_fd.get(), m_lockWait);
    if (!lock.held())
        return false;
    std::optional<TolvaneVPortState> state = load();
    if (!state)
        return false;
    // Forcing the bit odd, rather than adding one, also repairs a sequence left odd
    // by a writer that died halfway.
    const uint32_t busy = state->sequence | 1u;
    const uint32_t done = busy + 1;
    if (!change(*state))
        return false;
    state->writeCount += 1;
    state->lastWriteMicros = micros;
    const auto *bytes = reinterpret_cast<const char *>(&*state);
    const bool stored = storeAt(kSequenceAt, &busy, sizeof busy)
                        && storeAt(kChangedAt, bytes + kChangedAt, sizeof *state - kChangedAt)
                        && storeAt(kSequenceAt, &done, sizeof done);
    // A file truncated meanwhile has been written past its end: it holds no state now.
    return stored && load();
}

bool StateFile::write(int port, Register reg, uint8_t value, int64_t micros, uint32_t failFlags)
{
    // Checked on the copy read under the lock: one read of the file for the whole write.
    return update(micros, [&](TolvaneVPortState &state) {
        if ((state.failFlags | failFlags) & TOLVANE_VPORT_FAIL_WRITES)
            return false;
        TolvaneVPortRegisters &registers = state.ports[port];
        if (reg == Register::Control && !(registers.control & 1u) && (value & 1u))
            ++registers.strobePulses;
        registerOf(registers, reg) = value;
        return true;
    });
}

bool StateFile::reset(int64_t micros)
{
    return update(micros, [](TolvaneVPortState &state) {
        for (TolvaneVPortRegisters &registers : state.ports) {
            registers.data = 0;
            registers.control = 0;
            registers.strobePulses = 0;
        }
        return true;
    });
}

bool StateFile::setFailFlags(uint32_t flags)
{
    return load() && storeAt(offsetof(TolvaneVPortState, failFlags), &flags, sizeof flags);
}

bool StateFile::snapshot(TolvaneVPortState &out) const
{
    repairSequence();
    return tolvane_vport_read_snapshot(m_fd.get(), &out) == 1;
}

// Under the writers' lock, taken only if free at once, an odd sequence belongs to no
// live writer: the fields hold a whole state (one pwrite stores them), and the
// sequence is made even as that writer would have.
void StateFile::repairSequence() const
{
    uint32_t sequence = 0;
    if (pread(m_fd.get(), &sequence, sizeof sequence, off_t(kSequenceAt)) != ssize_t(sizeof sequence)
        || !(sequence & 1u))
        return;
    const WriterLock lock(m_fd.get(), std::chrono::milliseconds(0));
    if (!lock.held() || !load())
        return;
    if (pread(m_fd.get(), &sequence, sizeof sequence, off_t(kSequenceAt)) == ssize_t(sizeof sequence)
        && (sequence & 1u)) {
        const uint32_t done = sequence + 1;
        [[maybe_unused]] const ssize_t stored = pwrite(m_fd.get(), &done, sizeof done, off_t(kSequenceAt));
    }
}

} // namespace tolvane::vport
