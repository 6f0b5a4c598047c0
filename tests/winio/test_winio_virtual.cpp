// The virtual libWinIo.so, bound with dlopen as the program binds it, each test on a
// state file of its own; and the tolvane-vport tool, run as a separate process. The
// port contract's cases, run against every library, are in test_winio_contract.

#include "StderrCapture.h"
#include "VirtualPortState.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Preloaded into the output variable of a read, so a refused access can be shown to have left the
// caller's variable alone. The tests read at most two bytes, that is at most 0xFFFF, so a
// successful read can't produce it.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// Wall-clock time in the unit of lastWriteMicros. The seconds are widened before the
// multiplication so the product is 64 bits wide, and the nanoseconds are cut off, not rounded:
// 1999 ns gives 1 us.
int64_t wallMicros()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// An image with a valid header and zeros everywhere else, port bases and idle status included, so
// it is not what a new file holds. The library still accepts it: after the truncation row restores
// this image, 0x378 can be written and read again.
TolvaneVPortState validImage()
{
    TolvaneVPortState image{};
    image.magic = TOLVANE_VPORT_MAGIC;
    image.version = TOLVANE_VPORT_VERSION;
    image.size = sizeof image;
    return image;
}

// Takes a deep copy of the raw bytes, so the result can be cut, extended or kept after the image
// is gone.
QByteArray bytesOf(const TolvaneVPortState &image)
{
    return QByteArray(reinterpret_cast<const char *>(&image), sizeof image);
}

// WriteOnly empties an existing file and rewrites it in place instead of replacing it. The
// truncation row depends on this, since the running library must find the same file repaired.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The permission bits, -1 when path is missing.
int modeOf(const QString &path)
{
    // lstat looks at the link itself and not at its target. The mask keeps the setuid, setgid and
    // sticky bits too, so a comparison with 0700 also fails when one of those is set.
    struct stat info{};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Another process holding the writers' lock on a file until destroyed.
class LockHolder {
public:
    // Returns once the child has reported the lock or has exited without it, so isHeld() is final
    // from then on. The child opens the file itself because a flock lock belongs to the open file
    // description.
    explicit LockHolder(const QString &path)
    {
        // The first pipe carries one byte from the child when it has the lock. Nothing is ever
        // written to the second; closing its write end is the signal to let go.
        int locked[2], release[2];
        if (pipe(locked) != 0 || pipe(release) != 0)
            return;
        // Encoded before the fork, so the child has no memory to allocate and gets by with plain
        // system calls.
        const QByteArray name = QFile::encodeName(path);
        m_child = fork();
        if (m_child == 0) {
            ::close(locked[0]);
            ::close(release[1]);
            const int fd = ::open(name.constData(), O_RDWR);
            char byte = 'L';
            // Each step runs only if the one before it succeeded. The final read then blocks, with
            // the lock held, until the parent closes its end and the read returns 0 at end of
            // file.
            if (fd >= 0 && flock(fd, LOCK_EX) == 0 && ::write(locked[1], &byte, 1) == 1)
                [[maybe_unused]] const ssize_t released = ::read(release[0], &byte, 1);
            // Leaves without running the exit handlers or flushing the stdio buffers copied from
            // the test process. The exit also closes the descriptor and so drops the lock.
            _exit(0);
        }
        ::close(locked[1]);
        ::close(release[0]);
        m_release = release[1];
        char byte = 0;
        // Gets 1 when the child reports the lock and 0 when it exits without reporting. The end of
        // file can arrive only because the parent closed its own copy of the write end first;
        // otherwise a failed child would leave this read waiting for good.
        m_held = m_child > 0 && ::read(locked[0], &byte, 1) == 1;
        ::close(locked[0]);
    }
    ~LockHolder()
    {
        // The pipe must be closed before the wait: the child sleeps until it sees end of file, so
        // the other order would deadlock.
        if (m_release >= 0)
            ::close(m_release);
        if (m_child > 0)
            waitpid(m_child, nullptr, 0);
    }
    // A copy would close the same descriptor and wait for the same child a second time.
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool isHeld() const { return m_held; }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_held = false;
};

// Who owns the files a row gives away; the tests run as another user.
constexpr uid_t kStranger = 4242;

// How a row spoils the state file, the trace file or the directory that holds the
// state file when no other place is named.
enum class Spoil {
    // The order matters. untrustedFilesFail() picks the trace rows and the directory rows by
    // comparing against the first and last value of each group, so a new value has to go inside
    // the group it belongs to.
    SymlinkedState,
    ForeignState,
    GroupWritableState,
    OtherWritableState,
    FifoState,
    SymlinkedTrace,
    ForeignTrace,
    GroupWritableTrace,
    FifoTrace,
    SharedDirectory,
    ForeignDirectory,
    SymlinkedDirectory,
    TruncatedWhileOpen,
    LockHeldElsewhere,
};

} // namespace

// Lets Spoil travel through the QVariant-like columns of a test table. The macro specializes a Qt
// template and must stand at global scope, which is why the unnamed namespace is closed before it
// and opened again after it.
Q_DECLARE_METATYPE(Spoil)

namespace {

// A writer that takes the writers' lock, makes the sequence odd, stores the new
// fields of a write of 0x5A to 0x378 when storeFields says so, then stops halfway.
// killNow: it is killed with SIGKILL at once; otherwise it waits, holding the lock,
// until kill() is called.
class HalfwayWriter {
public:
    // Returns when the file is in the halfway state or the child has failed, so halfway() must be
    // checked before relying on the file. With killNow the child is also dead and collected by
    // then.
    HalfwayWriter(const QString &path, bool storeFields, bool killNow)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        m_child = fork();
        if (m_child == 0) {
            ::close(ready[0]);
            const int fd = ::open(name.constData(), O_RDWR);
            TolvaneVPortState state{};
            // The lock comes before the read, so no other writer that honours it can change the
            // image between this read and the stores below. A failure exits before anything is
            // reported, which leaves halfway() false.
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || pread(fd, &state, sizeof state, 0) != ssize_t(sizeof state))
                _exit(1);
            // Makes the number odd whatever it was: 6 becomes 7, and 7 stays 7.
            const uint32_t busy = state.sequence | 1u;
            constexpr off_t sequenceAt = offsetof(TolvaneVPortState, sequence);
            // The field store starts just behind the sequence. The copy in state still has the old
            // number, and writing it back would undo the odd mark.
            constexpr off_t changedAt = sequenceAt + sizeof state.sequence;
            // Entry 1 is the port at 0x378. The write count moves along with the data, as for a
            // real write, while the time of the last write is left as it was.
            state.ports[1].data = 0x5A;
            state.writeCount += 1;
            const auto *bytes = reinterpret_cast<const char *>(&state);
            // The odd sequence goes out before the fields, so a reader never finds new fields
            // under an even number. Without storeFields the odd number is the only change to the
            // file.
            if (pwrite(fd, &busy, sizeof busy, sequenceAt) != ssize_t(sizeof busy)
                || (storeFields && pwrite(fd, bytes + changedAt, sizeof state - changedAt, changedAt)
                                       != ssize_t(sizeof state - changedAt)))
                _exit(1);
            char byte = 'H';
            // Told only after the stores, so the parent can't look at the file too early.
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &byte, 1);
            // SIGKILL can't be caught, so nothing tidies up: the kernel closes the descriptor and
            // frees the lock, but the odd sequence stays in the file.
            if (killNow)
                raise(SIGKILL);
            // Sleeps with the descriptor open, and so with the lock held, until kill() ends the
            // process.
            pause();
            _exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // A child that gave up early closes the pipe without a byte, the read returns 0 and
        // halfway() stays false.
        m_halfway = m_child > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        // Waiting here means the dead writer's lock is already free when the constructor returns.
        if (killNow)
            reap();
    }
    ~HalfwayWriter() { kill(); }
    HalfwayWriter(const HalfwayWriter &) = delete;
    HalfwayWriter &operator=(const HalfwayWriter &) = delete;

    bool halfway() const { return m_halfway; }
    bool killedBySignal() const { return m_killed; }
    // May be called again, by the destructor for instance: once the child has been collected
    // m_child is -1, and no signal goes to a process number that may have been reused.
    void kill()
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            reap();
        }
    }

private:
    void reap()
    {
        int status = 0;
        // True only for a death by SIGKILL. A child that left through _exit(1) after a failed step
        // was not signalled and gives false, so the test can tell the two apart.
        m_killed = waitpid(m_child, &status, 0) == m_child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        m_child = -1;
    }
    pid_t m_child = -1;
    bool m_halfway = false;
    bool m_killed = false;
};

} // namespace

namespace {

// A state file as another process sees it: a shared mapping of its own.
class StateView {
public:
    // Opens without creating, so the file must already exist; the tests make a view after the
    // library or the tool has had its turn. The mapping outlives the descriptor, which is closed
    // at once.
    explicit StateView(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        // MAP_SHARED makes stores visible in both directions. With a private mapping the flags set
        // through this view would never reach the library or the tool.
        void *map = mmap(nullptr, sizeof(TolvaneVPortState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map != MAP_FAILED)
            m_state = static_cast<TolvaneVPortState *>(map);
    }
    ~StateView()
    {
        if (m_state)
            munmap(m_state, sizeof *m_state);
    }
    StateView(const StateView &) = delete;
    StateView &operator=(const StateView &) = delete;

    bool isMapped() const { return m_state != nullptr; }
    bool trySnapshot(TolvaneVPortState &copy) const { return tolvane_vport_snapshot(m_state, &copy); }
    // For moments when no writer is at work, where a state that stays busy means something is
    // badly wrong; qFatal then ends the whole test program. Tests that expect a busy state call
    // trySnapshot() instead.
    TolvaneVPortState snapshot() const
    {
        TolvaneVPortState copy;
        if (!trySnapshot(copy))
            qFatal("state file stays busy");
        return copy;
    }
    // Takes no writers' lock and leaves the sequence alone, since it changes one word in a single
    // atomic store. Relaxed order is enough because no other data is published along with it.
    void setFailFlags(uint32_t flags) { __atomic_store_n(&m_state->failFlags, flags, __ATOMIC_RELAXED); }

private:
    TolvaneVPortState *m_state = nullptr;
};

} // namespace

// Drives the library through the four function pointers bound in initTestCase() and checks the
// outcome in the state file, through a StateView, a snapshot or the tool. Each test or table row
// gets a new directory and environment from init(), calls m_initialize() itself when it is ready,
// and is shut down by cleanup(). Settings that m_initialize() should find must therefore be put
// into the environment before that call.
class TestWinIoVirtual : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void accessOutsideInitializeFails();
    void createsFreshStateFile();
    void defaultPathIsInRuntimeDir();
    void fallbackIsPrivateDirectory();
    void untrustedFilesFail_data();
    void untrustedFilesFail();
    void unusableStateFileFailsInitialize_data();
    void unusableStateFileFailsInitialize();
    void statePersistsAcrossSessions();
    void writesAreCountedAndTimed();
    void snapshotsStayConsistentWhileWriting();
    void strobePulsesAreCounted_data();
    void strobePulsesAreCounted();
    void faultFlags_data();
    void faultFlags();
    void clearedFileFlagRestoresAccess();
    void traceRecordsEveryAccessInOrder();
    void unopenableTraceFailsInitialize();
    void toolShowsState();
    void toolSteersRunningLibrary_data();
    void toolSteersRunningLibrary();
    void toolResetsRegisters();
    void writerKilledHalfway_data();
    void writerKilledHalfway();
    void toolRefusesBadUse_data();
    void toolRefusesBadUse();

private:
    // Meant for reads that should succeed. A failed one only logs a warning and returns
    // kUntouched, so it is the caller's comparison that fails the test.
    uint32_t read(uint16_t address, uint8_t size = 1) const;
    int runTool(const QStringList &arguments, QString *output = nullptr) const;
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // The library stays loaded from initTestCase() to cleanupTestCase(), and the four pointers
    // below are valid only for that time.
    void *m_library = nullptr;
    bool (*m_initialize)() = nullptr;
    void (*m_shutdown)() = nullptr;
    bool (*m_get)(uint16_t, uint32_t *, uint8_t) = nullptr;
    bool (*m_set)(uint16_t, uint32_t, uint8_t) = nullptr;
    // The values found at the start; cleanup() puts them back because some tests redirect or unset
    // these variables.
    QByteArray m_runtimeDir;
    QByteArray m_temporaryDir;
    // Replaced by init() for each row. Dropping the old object removes its directory with the
    // files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_statePath;
};

void TestWinIoVirtual::initTestCase()
{
    // RTLD_NOW resolves every symbol at load time, so a missing one shows here and not in the
    // middle of a test. RTLD_LOCAL keeps the library's names out of the global scope, leaving
    // dlsym as the way to reach them.
    m_library = dlopen(WINIO_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(m_library, dlerror());
    // All ten names must be exported, although the tests here call only four of them.
    for (const char *name : {"InitializeWinIo", "ShutdownWinIo", "GetPortVal", "SetPortVal", "MapPhysToLin",
                             "UnmapPhysicalMemory", "GetPhysLong", "SetPhysLong", "InstallWinIoDriver",
                             "RemoveWinIoDriver"})
        QVERIFY2(dlsym(m_library, name), name);
    // dlsym returns an untyped pointer, so nothing checks these signatures; they have to be kept
    // in step with the library by hand.
    m_initialize = reinterpret_cast<bool (*)()>(dlsym(m_library, "InitializeWinIo"));
    m_shutdown = reinterpret_cast<void (*)()>(dlsym(m_library, "ShutdownWinIo"));
    m_get = reinterpret_cast<bool (*)(uint16_t, uint32_t *, uint8_t)>(dlsym(m_library, "GetPortVal"));
    m_set = reinterpret_cast<bool (*)(uint16_t, uint32_t, uint8_t)>(dlsym(m_library, "SetPortVal"));
    // Saved before the first test can change them.
    m_runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    m_temporaryDir = qgetenv("TMPDIR");
}

void TestWinIoVirtual::cleanupTestCase()
{
    if (m_library)
        dlclose(m_library);
}

void TestWinIoVirtual::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_statePath = path("vport.state");
    // The tool inherits this environment, so runTool() works on the same file as the library.
    qputenv("TOLVANE_VPORT_STATE", QFile::encodeName(m_statePath));
    // These could be left over from the row before or come from the shell that started the tests,
    // and would change the behaviour under test.
    qunsetenv("TOLVANE_VPORT_TRACE");
    qunsetenv("TOLVANE_VPORT_FAIL");
    qunsetenv("TOLVANE_VPORT_LOCK_WAIT");
}

void TestWinIoVirtual::cleanup()
{
    // Also runs after tests that have shut down already and after those whose initialize was
    // refused, so ShutdownWinIo has to accept a call with nothing bound.
    m_shutdown();
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir);
    qputenv("TMPDIR", m_temporaryDir);
}

uint32_t TestWinIoVirtual::read(uint16_t address, uint8_t size) const
{
    uint32_t value = kUntouched;
    if (!m_get(address, &value, size))
        qWarning("read of 0x%X failed", address);
    return value;
}

// Returns the tool's exit code, or -1 when it can't be started, crashes or runs for more than 30
// seconds. A normal exit code lies between 0 and 255, so -1 can't be mistaken for one.
int TestWinIoVirtual::runTool(const QStringList &arguments, QString *output) const
{
    QProcess tool;
    tool.start(VPORT_TOOL, arguments);
    if (!tool.waitForFinished(30000))
        return -1;
    // Standard output comes first and standard error after it, whatever the order in which the
    // tool wrote them.
    if (output)
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput() + tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

void TestWinIoVirtual::accessOutsideInitializeFails()
{
    // A failing check returns from the lambda only, but it is still recorded against the test.
    const auto verifyRefused = [this] {
        uint32_t value = kUntouched;
        QVERIFY(!m_get(0x378, &value, 1));
        QCOMPARE(value, kUntouched);
        QVERIFY(!m_set(0x378, 0xA5, 1));
    };
    verifyRefused();
    QVERIFY(m_initialize());
    m_shutdown();
    verifyRefused();
    // The write refused after the shutdown must not have reached the file that the session left
    // behind.
    QCOMPARE(StateView(m_statePath).snapshot().writeCount, 0u);
}

void TestWinIoVirtual::createsFreshStateFile()
{
    QVERIFY(m_initialize());
    QCOMPARE(QFileInfo(m_statePath).size(), qint64(sizeof(TolvaneVPortState)));
    // Nothing else may be left beside the state file, such as a visible temporary or lock file.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"vport.state"});

    const TolvaneVPortState state = StateView(m_statePath).snapshot();
    QCOMPARE(state.magic, TOLVANE_VPORT_MAGIC);
    QCOMPARE(state.version, TOLVANE_VPORT_VERSION);
    QCOMPARE(state.size, uint32_t(sizeof state));
    QCOMPARE(state.failFlags, 0u);
    QCOMPARE(state.writeCount, 0u);
    QCOMPARE(state.lastWriteMicros, 0);
    // Ports are stored in ascending order of base address. Other tests depend on it when they take
    // ports[1] for 0x378.
    const uint16_t bases[] = {0x278, 0x378, 0x3BC};
    for (int i = 0; i < TOLVANE_VPORT_PORT_COUNT; ++i) {
        QCOMPARE(state.ports[i].base, bases[i]);
        QCOMPARE(state.ports[i].data, 0);
        QCOMPARE(state.ports[i].status, TOLVANE_VPORT_STATUS_IDLE);
        QCOMPARE(state.ports[i].control, 0);
        QCOMPARE(state.ports[i].strobePulses, 0u);
    }
}

void TestWinIoVirtual::defaultPathIsInRuntimeDir()
{
    // init() names a state file for every test, so the variable has to go before the default path
    // comes into play.
    qunsetenv("TOLVANE_VPORT_STATE");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
    QVERIFY(m_initialize());
    // Finding the written value at the expected path proves that the library works on this file
    // and has not merely created it.
    QVERIFY(m_set(0x378, 0x5A, 1));
    QCOMPARE(StateView(path("tolvane-vport.state")).snapshot().ports[1].data, 0x5A);
}

// With neither variable set the file goes into a directory of this user's own,
// made closed to everyone else, below $TMPDIR.
void TestWinIoVirtual::fallbackIsPrivateDirectory()
{
    qunsetenv("TOLVANE_VPORT_STATE");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    QVERIFY(m_initialize());
    QVERIFY(m_set(0x378, 0x5A, 1));

    // The effective user id is part of the name, so users who share one $TMPDIR get separate
    // directories.
    const QString directory = path(QStringLiteral("tolvane-vport-%1").arg(geteuid()));
    const QString statePath = directory + "/tolvane-vport.state";
    QCOMPARE(modeOf(directory), 0700);
    QCOMPARE(modeOf(statePath), 0600);
    QCOMPARE(StateView(statePath).snapshot().ports[1].data, 0x5A);
    // The second start meets a directory and a file that already exist, so the library's own
    // creations have to pass its checks on owner and mode.
    m_shutdown();
    QVERIFY(m_initialize()); // found again as it was left
    QCOMPARE(read(0x378), 0x5Au);
}

// A file or directory that someone else could have made or could change is refused
// with the reason on standard error; a file spoiled while the library runs fails the
// accesses it touches, without taking the process down or hanging it, until repaired.
void TestWinIoVirtual::untrustedFilesFail_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QString>("reason"); // empty: the library starts

    QTest::newRow("state: symbolic link") << Spoil::SymlinkedState << "vport.state: a symbolic link";
    QTest::newRow("state: foreign owner") << Spoil::ForeignState << "owned by uid 4242, not by this user";
    QTest::newRow("state: group-writable") << Spoil::GroupWritableState << "writable by group or others";
    QTest::newRow("state: other-writable") << Spoil::OtherWritableState << "writable by group or others";
    QTest::newRow("state: FIFO") << Spoil::FifoState << "vport.state: not a regular file";
    QTest::newRow("trace: symbolic link") << Spoil::SymlinkedTrace << "trace.log: a symbolic link";
    QTest::newRow("trace: foreign owner") << Spoil::ForeignTrace << "owned by uid 4242, not by this user";
    QTest::newRow("trace: group-writable") << Spoil::GroupWritableTrace << "writable by group or others";
    // This is the system's text for ENXIO, which open gives when a FIFO is opened for writing
    // without blocking and nobody is reading it. A blocking open would hang here instead.
    QTest::newRow("trace: FIFO") << Spoil::FifoTrace << "trace.log: No such device or address";
    QTest::newRow("directory: open to others") << Spoil::SharedDirectory << "open to group or others";
    QTest::newRow("directory: foreign owner") << Spoil::ForeignDirectory << "owned by uid 4242, not by this user";
    QTest::newRow("directory: symbolic link") << Spoil::SymlinkedDirectory << "not a directory";
    QTest::newRow("truncated while open") << Spoil::TruncatedWhileOpen << QString();
    QTest::newRow("lock held by another process") << Spoil::LockHeldElsewhere << QString();
}

void TestWinIoVirtual::untrustedFilesFail()
{
    QFETCH(Spoil, spoil);
    QFETCH(QString, reason);
    // The content is valid on purpose, so a state file made from it can only be refused for its
    // owner, its mode or its kind.
    const QByteArray image = bytesOf(validImage());
    const QString tracePath = path("trace.log");
    const QString directory = path(QStringLiteral("tolvane-vport-%1").arg(geteuid()));
    const QString own = path("own.file");
    QVERIFY(writeFile(own, image));
    const auto giveAway = [](const QString &name) {
        if (chown(QFile::encodeName(name).constData(), kStranger, kStranger) != 0)
            QSKIP("only root can give a file to another user");
    };

    switch (spoil) {
    case Spoil::SymlinkedState:
        // The target is valid and belongs to this user, which leaves the link itself as the only
        // ground for refusal.
        QVERIFY(QFile::link(own, m_statePath));
        break;
    case Spoil::ForeignState:
        QVERIFY(writeFile(m_statePath, image));
        giveAway(m_statePath);
        break;
    case Spoil::GroupWritableState:
    case Spoil::OtherWritableState:
        QVERIFY(writeFile(m_statePath, image));
        // Set after creation because the umask takes part in the mode of a new file. Each row
        // opens one write bit for someone else: 0660 for the group, 0602 for others.
        QCOMPARE(chmod(QFile::encodeName(m_statePath).constData(),
                       spoil == Spoil::GroupWritableState ? 0660 : 0602), 0);
        break;
    case Spoil::FifoState:
        // Opening a FIFO for one direction can block until the other end is opened, so this row
        // also shows that initialize returns.
        QCOMPARE(mkfifo(QFile::encodeName(m_statePath).constData(), 0600), 0);
        break;
    case Spoil::SymlinkedTrace:
        QVERIFY(QFile::link(own, tracePath));
        break;
    case Spoil::ForeignTrace:
        QVERIFY(writeFile(tracePath, ""));
        giveAway(tracePath);
        break;
    case Spoil::GroupWritableTrace:
        QVERIFY(writeFile(tracePath, ""));
        QCOMPARE(chmod(QFile::encodeName(tracePath).constData(), 0620), 0);
        break;
    case Spoil::FifoTrace:
        QCOMPARE(mkfifo(QFile::encodeName(tracePath).constData(), 0600), 0);
        break;
    case Spoil::SharedDirectory:
    case Spoil::ForeignDirectory:
        QVERIFY(QDir().mkdir(directory));
        // 0755 lets others list and enter the directory but not write to it, and even that counts
        // as open. The foreign row uses 0700, so that only the owner is wrong.
        QCOMPARE(chmod(QFile::encodeName(directory).constData(), spoil == Spoil::SharedDirectory ? 0755 : 0700), 0);
        if (spoil == Spoil::ForeignDirectory)
            giveAway(directory);
        break;
    case Spoil::SymlinkedDirectory:
        QVERIFY(QDir().mkdir(path("elsewhere")));
        QVERIFY(QFile::link(path("elsewhere"), directory));
        break;
    // These two need a library that is already running, so the spoiling happens further down.
    case Spoil::TruncatedWhileOpen:
    case Spoil::LockHeldElsewhere:
        break;
    }
    // Relies on the trace values standing together in Spoil.
    if (spoil >= Spoil::SymlinkedTrace && spoil <= Spoil::FifoTrace)
        qputenv("TOLVANE_VPORT_TRACE", QFile::encodeName(tracePath));
    // The directory is used only when neither variable names a place, so both must be unset for
    // these rows to reach it.
    if (spoil >= Spoil::SharedDirectory && spoil <= Spoil::SymlinkedDirectory) {
        qunsetenv("TOLVANE_VPORT_STATE");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(m_dir->path()));
    }
    // Keeps the wait for the held lock short; the check in the lock row allows 5000 ms in all.
    qputenv("TOLVANE_VPORT_LOCK_WAIT", "50");

    StderrCapture errors;
    // The reason doubles as the expected result: a row without one must start, and must do so
    // without a word on standard error.
    QCOMPARE(m_initialize(), reason.isEmpty());
    const QString said = errors.text();
    uint32_t value = kUntouched;
    if (!reason.isEmpty()) {
        // In the voice of the program that bound the library.
        QVERIFY2(said.startsWith("test_winio_virtual: virtual libWinIo.so: ") && said.contains(reason),
                 qPrintable(said));
        QVERIFY(!m_get(0x378, &value, 1));
        QCOMPARE(value, kUntouched);
        QVERIFY(!m_set(0x378, 0xA5, 1));
        QFile file(own);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image); // what a link pointed at is never written
        return;
    }
    QCOMPARE(said, QString());
    QVERIFY(m_set(0x378, 0x11, 1));

    if (spoil == Spoil::TruncatedWhileOpen) {
        // On Linux, touching a mapped page that lies wholly beyond the end of its file raises
        // SIGBUS. The library must turn that into a plain false for both reads and writes.
        QCOMPARE(truncate(QFile::encodeName(m_statePath).constData(), 0), 0); // no page left to map
        QVERIFY(!m_get(0x278, &value, 1));
        QCOMPARE(value, kUntouched);
        QVERIFY(!m_set(0x378, 0x22, 1));
        QVERIFY(writeFile(m_statePath, image)); // in place: the same file, whole again
    } else {
        // Lives to the end of this block, so the lock is free again for the write that follows it.
        const LockHolder holder(m_statePath);
        QVERIFY(holder.isHeld());
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!m_set(0x378, 0x22, 1));
        QVERIFY2(waited.elapsed() < 5000, "a held lock must fail the write after its wait");
        QVERIFY(m_get(0x378, &value, 1)); // reads need no lock
        QCOMPARE(value, 0x11u);
    }
    // Reached by both rows without another initialize: the library has to recover by itself once
    // the file is whole or the lock is free.
    QVERIFY(m_set(0x378, 0x33, 1));
    QCOMPARE(read(0x378), 0x33u);
}

void TestWinIoVirtual::unusableStateFileFailsInitialize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: create nothing

    TolvaneVPortState otherVersion = validImage();
    otherVersion.version = TOLVANE_VPORT_VERSION + 1;
    TolvaneVPortState otherSize = validImage();
    // The file keeps its full length and only the field inside it is wrong, so the length check
    // alone can't catch this row.
    otherSize.size = 64;

    QTest::newRow("empty file") << "vport.state" << QByteArray("");
    QTest::newRow("too short") << "vport.state" << bytesOf(validImage()).left(40);
    QTest::newRow("too long") << "vport.state" << bytesOf(validImage()) + "x";
    QTest::newRow("wrong magic") << "vport.state" << QByteArray(sizeof(TolvaneVPortState), '\0');
    QTest::newRow("other version") << "vport.state" << bytesOf(otherVersion);
    QTest::newRow("size field disagrees") << "vport.state" << bytesOf(otherSize);
    // Resolves to the test's own directory, so the state path names something that exists but
    // isn't a file.
    QTest::newRow("a directory") << "." << QByteArray();
    // The parent directory isn't created by the test, and the library is expected to fail instead
    // of making it.
    QTest::newRow("in a missing directory") << "missing/vport.state" << QByteArray();
}

void TestWinIoVirtual::unusableStateFileFailsInitialize()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString statePath = path(name);
    if (!content.isNull()) {
        QFile file(statePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Replaces the path set by init(); the library sees it because initialize comes afterwards.
    qputenv("TOLVANE_VPORT_STATE", QFile::encodeName(statePath));

    QVERIFY(!m_initialize());
    uint32_t value = kUntouched;
    QVERIFY(!m_get(0x378, &value, 1));
    QCOMPARE(value, kUntouched);
    if (!content.isNull()) {
        QFile file(statePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content); // someone else's file is never rewritten
    }
}

void TestWinIoVirtual::statePersistsAcrossSessions()
{
    QVERIFY(m_initialize());
    QVERIFY(m_set(0x378, 0xA5, 1));
    // 0x27A is 0x278 + 2, the control register of ports[0]. Together the three writes touch each
    // port once, and a data as well as a control register.
    QVERIFY(m_set(0x27A, 0x0C, 1));
    QVERIFY(m_set(0x3BC, 0x3C, 1));
    m_shutdown();

    const TolvaneVPortState state = StateView(m_statePath).snapshot();
    QCOMPARE(state.ports[0].control, 0x0C);
    QCOMPARE(state.ports[1].data, 0xA5);
    QCOMPARE(state.ports[2].data, 0x3C);
    QCOMPARE(state.writeCount, 3u);
    // An even sequence means that no write was left unfinished at shutdown.
    QCOMPARE(state.sequence % 2, 0u);

    QVERIFY(m_initialize());
    QCOMPARE(read(0x378), 0xA5u);
    QCOMPARE(read(0x27A), 0x0Cu);
    QCOMPARE(read(0x3BC), 0x3Cu);
}

void TestWinIoVirtual::writesAreCountedAndTimed()
{
    QVERIFY(m_initialize());
    // Both clock readings enclose all the accesses, so the time of the last write has to fall
    // between them.
    const int64_t before = wallMicros();
    QVERIFY(m_set(0x378, 0x01, 1));
    // Of the four writes two count: 0x378 is a data and 0x3BE a control register. 0x379 is a
    // status register, which refuses writes, and 0x999 belongs to no port. The read that follows
    // doesn't count either.
    QVERIFY(!m_set(0x379, 0x01, 1));
    QVERIFY(m_set(0x3BE, 0x01, 1));
    QVERIFY(!m_set(0x999, 0x01, 1));
    read(0x378);
    const int64_t after = wallMicros();

    const TolvaneVPortState state = StateView(m_statePath).snapshot();
    QCOMPARE(state.writeCount, 2u);
    QVERIFY(state.lastWriteMicros >= before);
    QVERIFY(state.lastWriteMicros <= after);
}

void TestWinIoVirtual::snapshotsStayConsistentWhileWriting()
{
    QVERIFY(m_initialize());
    StateView view(m_statePath);
    std::atomic<bool> writing = true;
    std::atomic<int> snapshots = 0;
    // A plain int is enough: only the reader thread changes it, and the test looks at it after the
    // join.
    int torn = 0;
    // Toggling the strobe from 0 ties control, pulse count and write count together.
    std::thread reader([&] {
        while (writing) {
            TolvaneVPortState state;
            // A busy moment is no error while writes are running. The reader tries again, and the
            // attempt isn't counted as a snapshot.
            if (!view.trySnapshot(state))
                continue;
            const TolvaneVPortRegisters &port = state.ports[1];
            // The writes go 1, 0, 1, 0, so after n of them control is n % 2 and the pulse count is
            // (n + 1) / 2. After three writes that is 1 and 2, after four 0 and 2. Any other
            // combination mixes the fields of two different writes.
            torn += port.control != state.writeCount % 2 || port.strobePulses != (state.writeCount + 1) / 2;
            ++snapshots;
        }
    });
    // The writes begin once the reader runs, however late the scheduler starts it.
    while (snapshots == 0)
        std::this_thread::yield();
    for (int i = 1; i <= 20000; ++i)
        m_set(0x37A, i % 2, 1);
    // Must come before the join, or the reader would never leave its loop.
    writing = false;
    reader.join();
    QCOMPARE(torn, 0);
    QVERIFY(snapshots > 0);
    QCOMPARE(view.snapshot().writeCount, 20000u);
}

// A pulse is a rise of bit 0 in the control register, which starts at 0 in a new file. The last
// row goes 0, 1, 0, 1 in that bit and so counts two.
void TestWinIoVirtual::strobePulsesAreCounted_data()
{
    QTest::addColumn<QList<uint>>("controlWrites");
    QTest::addColumn<uint>("pulses");

    QTest::newRow("one pulse") << QList<uint>{0x00, 0x01, 0x00} << 1u;
    // Counts because the register was 0 before the first write.
    QTest::newRow("first write high") << QList<uint>{0x01} << 1u;
    QTest::newRow("held high counts once") << QList<uint>{0x01, 0x01, 0x01} << 1u;
    QTest::newRow("three pulses") << QList<uint>{0x01, 0x00, 0x01, 0x00, 0x01} << 3u;
    QTest::newRow("other bits never count") << QList<uint>{0x0C, 0x0E, 0x04, 0xF8} << 0u;
    QTest::newRow("bit 0 among others") << QList<uint>{0x0C, 0x0D, 0x0C, 0x0F} << 2u;
}

void TestWinIoVirtual::strobePulsesAreCounted()
{
    QFETCH(QList<uint>, controlWrites);
    QFETCH(uint, pulses);
    QVERIFY(m_initialize());
    // Writes to all three data registers, so a pulse counted on the wrong register or port would
    // show below.
    for (uint16_t data : {0x278, 0x378, 0x3BC})
        QVERIFY(m_set(data, 0x01, 1)); // bit 0 of a data register is no strobe
    for (uint value : controlWrites)
        QVERIFY(m_set(0x37A, value, 1));

    const TolvaneVPortState state = StateView(m_statePath).snapshot();
    QCOMPARE(state.ports[0].strobePulses, 0u);
    QCOMPARE(state.ports[1].strobePulses, pulses);
    QCOMPARE(state.ports[2].strobePulses, 0u);
}

void TestWinIoVirtual::faultFlags_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<uint>("fileFlags");
    QTest::addColumn<bool>("readsFail");
    QTest::addColumn<bool>("writesFail");

    QTest::newRow("no faults") << QByteArray() << 0u << false << false;
    QTest::newRow("env read") << QByteArray("read") << 0u << true << false;
    QTest::newRow("env write") << QByteArray("write") << 0u << false << true;
    QTest::newRow("env read,write") << QByteArray("read,write") << 0u << true << true;
    // An unknown word causes no fault, and the library still starts.
    QTest::newRow("env unknown word") << QByteArray("sometimes") << 0u << false << false;
    QTest::newRow("file reads") << QByteArray() << TOLVANE_VPORT_FAIL_READS << true << false;
    QTest::newRow("file writes") << QByteArray() << TOLVANE_VPORT_FAIL_WRITES << false << true;
    // The two sources add up: an access fails when either the environment or the file says so.
    QTest::newRow("env read or file write") << QByteArray("read") << TOLVANE_VPORT_FAIL_WRITES << true << true;
}

void TestWinIoVirtual::faultFlags()
{
    QFETCH(QByteArray, environment);
    QFETCH(uint, fileFlags);
    QFETCH(bool, readsFail);
    QFETCH(bool, writesFail);
    QVERIFY(m_initialize());
    // Stored in a session without faults, so the next one has a known value to read, or to find
    // unchanged after a refused write.
    QVERIFY(m_set(0x378, 0x11, 1));
    m_shutdown();

    // Set between the two sessions, so the second initialize is the one that meets it.
    if (!environment.isNull())
        qputenv("TOLVANE_VPORT_FAIL", environment);
    QVERIFY(m_initialize());
    StateView view(m_statePath);
    view.setFailFlags(fileFlags); // while the library is bound: no restart needed

    uint32_t value = kUntouched;
    QCOMPARE(m_get(0x378, &value, 1), !readsFail);
    // A failed read leaves the caller's variable alone, and below a failed write leaves the old
    // 0x11 in the register.
    QCOMPARE(value, readsFail ? kUntouched : 0x11u);
    QCOMPARE(m_set(0x378, 0x22, 1), !writesFail);
    QCOMPARE(view.snapshot().ports[1].data, writesFail ? 0x11 : 0x22);
}

void TestWinIoVirtual::clearedFileFlagRestoresAccess()
{
    QVERIFY(m_initialize());
    StateView view(m_statePath);
    view.setFailFlags(TOLVANE_VPORT_FAIL_READS | TOLVANE_VPORT_FAIL_WRITES);
    QVERIFY(!m_set(0x378, 0x22, 1));
    // Access comes back without a new initialize, so the flags can't be something the library
    // reads only at the start.
    view.setFailFlags(0);
    QVERIFY(m_set(0x378, 0x22, 1));
    QCOMPARE(read(0x378), 0x22u);
}

void TestWinIoVirtual::traceRecordsEveryAccessInOrder()
{
    const QString tracePath = path("trace.log");
    qputenv("TOLVANE_VPORT_TRACE", QFile::encodeName(tracePath));
    // Times are compared as text, which works because the format has a fixed width and starts with
    // the year. Without a fraction this sorts before every stamp of the same second, and the
    // .999999 on the upper bound sorts after or level with them.
    const QString earliest = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");
    QVERIFY(m_initialize());

    QVERIFY(m_set(0x378, 0xA5, 1));
    QFile trace(tracePath);
    QVERIFY(trace.open(QIODevice::ReadOnly));
    // Read while the session is still open, so a line held back in a buffer until shutdown would
    // be missed.
    QCOMPARE(trace.readAll().count('\n'), 1); // each line is there at once
    QCOMPARE(modeOf(tracePath), 0600);

    uint32_t value = 0;
    m_get(0x378, &value, 1);
    m_get(0x379, &value, 1);
    m_set(0x379, 0x01, 1);
    // The variable still has 0x78 from the read of 0x379, while the line expected for the failed
    // read shows 0x00.
    value = 0;
    m_get(0x37B, &value, 1);
    m_set(0x3BF, 0x12, 1);
    // A two-byte read takes its low byte from 0x378 and its high byte from 0x379, so 0xA5 and the
    // idle status 0x78 give 0x78A5.
    m_get(0x378, &value, 2);
    m_shutdown();
    QVERIFY(m_initialize()); // a new session appends
    m_set(0x27A, 0x0B, 1);
    m_shutdown();
    m_set(0x27A, 0x0A, 1); // not bound: not an access
    const QString latest = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.999999");

    // Failed accesses are recorded too, marked FAIL. The write made after the last shutdown has no
    // line.
    const QStringList expected = {
        "W 0x378 1 0xA5",      "R 0x378 1 0xA5",      "R 0x379 1 0x78", "W 0x379 1 0x01 FAIL",
        "R 0x37B 1 0x00 FAIL", "W 0x3BF 1 0x12 FAIL", "R 0x378 2 0x78A5", "W 0x27A 1 0x0B",
    };
    // Reads through the file opened during the first session, so the line of the second session
    // shows up only if it was appended to that same file.
    trace.seek(0);
    const QStringList lines = QString::fromLatin1(trace.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), expected.size());
    static const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$)");
    QString previous = earliest;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The stamp has 26 characters: ten for the date, a space, eight for the time and seven for
        // the fraction. One separator follows, so the access itself starts at index 27.
        const QString time = lines[i].left(26);
        QVERIFY2(stamp.match(time).hasMatch(), qPrintable(lines[i]));
        QVERIFY2(time >= previous && time <= latest, qPrintable(lines[i]));
        previous = time;
        QCOMPARE(lines[i].mid(27), expected[i]);
    }
}

void TestWinIoVirtual::unopenableTraceFailsInitialize()
{
    // A directory can't be opened for writing. The state file would be usable here, so this shows
    // that the library refuses to start without the trace it was asked for.
    qputenv("TOLVANE_VPORT_TRACE", QFile::encodeName(m_dir->path()));
    QVERIFY(!m_initialize());
    QVERIFY(!m_set(0x378, 0xA5, 1));
}

void TestWinIoVirtual::toolShowsState()
{
    QVERIFY(m_initialize());
    QVERIFY(m_set(0x378, 0xA5, 1));
    QVERIFY(m_set(0x37A, 0x00, 1));
    // The strobe goes from 0 to 1 once, which gives the single pulse in the expected table; the
    // three writes of this test give the count further down.
    QVERIFY(m_set(0x37A, 0x01, 1));

    QString output;
    QCOMPARE(runTool({"show"}, &output), 0);
    const QStringList expected = {
        "state file: " + m_statePath,
        "port   data  status  control  strobe-pulses",
        "0x278  0x00  0x78    0x00     0",
        "0x378  0xA5  0x78    0x01     1",
        "0x3BC  0x00  0x78    0x00     0",
    };
    const QStringList lines = output.split('\n');
    // Only the first five lines are fixed text. The sixth ends in the time of the last write and
    // is matched by pattern.
    QCOMPARE(lines.mid(0, expected.size()), expected);
    static const QRegularExpression writes(R"(^writes: 3, last: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}$)");
    QVERIFY2(writes.match(lines.value(5)).hasMatch(), qPrintable(output));
    QCOMPARE(lines.value(6), "failing: none");
}

void TestWinIoVirtual::toolSteersRunningLibrary_data()
{
    QTest::addColumn<uint>("initialFlags");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<uint>("flags");

    const uint both = TOLVANE_VPORT_FAIL_READS | TOLVANE_VPORT_FAIL_WRITES;
    QTest::newRow("fail read") << 0u << "read" << TOLVANE_VPORT_FAIL_READS;
    QTest::newRow("fail write") << 0u << "write" << TOLVANE_VPORT_FAIL_WRITES;
    QTest::newRow("fail both") << 0u << "both" << both;
    QTest::newRow("fail none") << both << "none" << 0u;
    // The mode sets the whole state of the flags instead of adding to it, so the write fault is
    // gone afterwards.
    QTest::newRow("fail read replaces write") << uint(TOLVANE_VPORT_FAIL_WRITES) << "read" << TOLVANE_VPORT_FAIL_READS;
}

void TestWinIoVirtual::toolSteersRunningLibrary()
{
    QFETCH(uint, initialFlags);
    QFETCH(QString, mode);
    QFETCH(uint, flags);
    QVERIFY(m_initialize());
    StateView view(m_statePath);
    view.setFailFlags(initialFlags);

    // The tool runs as a process of its own while the library stays bound, and the accesses below
    // have to obey the new flags at once.
    QCOMPARE(runTool({"fail", mode}), 0);
    QCOMPARE(view.snapshot().failFlags, flags);
    uint32_t value = kUntouched;
    QCOMPARE(m_get(0x378, &value, 1), !(flags & TOLVANE_VPORT_FAIL_READS));
    QCOMPARE(m_set(0x378, 0x01, 1), !(flags & TOLVANE_VPORT_FAIL_WRITES));
}

void TestWinIoVirtual::writerKilledHalfway_data()
{
    QTest::addColumn<bool>("fieldsStored");
    QTest::addColumn<int>("data"); // of 0x378 as the reader finds it
    // The fields were never touched, so the value from the test's own write is still there.
    QTest::newRow("killed before storing the fields") << false << 0xA5;
    QTest::newRow("killed after storing the fields") << true << 0x5A;
}

// A writer killed with the sequence odd: a reader with no right to write reports the
// state the file holds, whole, instead of staying busy; the tool shows it and makes
// the sequence even again, so readers of a mapping see it too; the next write works.
// While the writer lives, the same state stays busy.
void TestWinIoVirtual::writerKilledHalfway()
{
    QFETCH(bool, fieldsStored);
    QFETCH(int, data);
    QVERIFY(m_initialize());
    QVERIFY(m_set(0x378, 0xA5, 1));
    // Ends the session first, so that from here on only the halfway writer and the tool change the
    // file.
    m_shutdown();
    const QByteArray name = QFile::encodeName(m_statePath);
    // Read-only on purpose: a reader with this descriptor can't repair the sequence and has to
    // work out the state without doing so.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    // Closes the descriptor on every way out, since a failing QVERIFY returns from the middle of
    // the test.
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    TolvaneVPortState state{};
    {
        HalfwayWriter alive(m_statePath, fieldsStored, false);
        QVERIFY(alive.halfway());
        // The odd sequence together with a held lock means that a write is going on, so there is
        // no snapshot to give.
        QCOMPARE(tolvane_vport_read_snapshot(fd, &state), 0);
        QString output;
        QCOMPARE(runTool({"show"}, &output), 1);
        QVERIFY2(output.contains("stays busy"), qPrintable(output));
        // Called here and not left to the destructor, so that the way the child died can be
        // checked.
        alive.kill();
        QVERIFY(alive.killedBySignal());
    }
    // The sequence in the file is still odd, but nobody holds the lock any more, so the writer is
    // gone and the fields are taken as they stand. The copy comes back with an even sequence.
    QCOMPARE(tolvane_vport_read_snapshot(fd, &state), 1);
    QCOMPARE(int(state.ports[1].data), data);
    QVERIFY(!(state.sequence & 1u));

    StateView view(m_statePath);
    TolvaneVPortState mapped{};
    QVERIFY(!view.trySnapshot(mapped)); // a mapping cannot tell; the tool repairs it
    QString output;
    QCOMPARE(runTool({"show"}, &output), 0);
    // toUpper() is there for the hex digits but changes the prefixes too, and the replace puts
    // those back: 0x5a becomes 0X5A and then 0x5A.
    QVERIFY2(output.contains(QStringLiteral("0x378  0x%1").arg(data, 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x")),
             qPrintable(output));
    // The same mapping was busy before the tool ran, so the tool has repaired the file itself and
    // not just its own copy.
    QVERIFY(view.trySnapshot(mapped));
    QCOMPARE(int(mapped.ports[1].data), data);

    QVERIFY(m_initialize());
    QVERIFY(m_set(0x378, 0x33, 1));
    QCOMPARE(int(view.snapshot().ports[1].data), 0x33);
}

void TestWinIoVirtual::toolResetsRegisters()
{
    QVERIFY(m_initialize());
    // 0xFF goes to all data and control registers. It also raises bit 0 of each control register,
    // so the reset has pulse counts to clear as well.
    for (uint16_t address : {0x278, 0x27A, 0x378, 0x37A, 0x3BC, 0x3BE})
        QVERIFY(m_set(address, 0xFF, 1));
    StateView view(m_statePath);
    // Shows two things at once: the flag doesn't stop the tool's own reset, and the reset leaves
    // the flag in place.
    view.setFailFlags(TOLVANE_VPORT_FAIL_WRITES);

    QCOMPARE(runTool({"reset"}), 0);
    const TolvaneVPortState state = view.snapshot();
    // Six writes by the library and one for the reset, which keeps the count running instead of
    // clearing it.
    QCOMPARE(state.writeCount, 7u);
    QCOMPARE(state.failFlags, uint32_t(TOLVANE_VPORT_FAIL_WRITES));
    for (const TolvaneVPortRegisters &port : state.ports) {
        QCOMPARE(port.data, 0);
        QCOMPARE(port.control, 0);
        QCOMPARE(port.status, TOLVANE_VPORT_STATUS_IDLE);
        QCOMPARE(port.strobePulses, 0u);
    }
    // The library, bound all along, sees the reset register without starting again.
    QCOMPARE(read(0x378), 0u);
}

// Exit code 2 stands for a wrong command line and 1 for a state file that can't be used.
void TestWinIoVirtual::toolRefusesBadUse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("stateContent"); // null: a fresh file; "link": a symbolic link
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString usage = "tolvane-vport: usage: tolvane-vport show | fail read|write|both|none | reset\n";
    QTest::newRow("no command") << QStringList() << QByteArray() << 2 << usage;
    QTest::newRow("unknown command") << QStringList{"status"} << QByteArray() << 2 << usage;
    QTest::newRow("fail without mode") << QStringList{"fail"} << QByteArray() << 2 << usage;
    QTest::newRow("unknown mode") << QStringList{"fail", "sometimes"} << QByteArray() << 2 << usage;
    QTest::newRow("extra argument") << QStringList{"show", "all"} << QByteArray() << 2 << usage;
    // Five bytes of content, so the length alone rules the file out.
    QTest::newRow("broken state file") << QStringList{"show"} << QByteArray("short") << 1 << "wrong size";
    QTest::newRow("state file a link") << QStringList{"reset"} << QByteArray("link") << 1 << "a symbolic link";
}

void TestWinIoVirtual::toolRefusesBadUse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, stateContent);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // The target of the link doesn't exist, yet the message must name the link and not a missing
    // file.
    if (stateContent == "link")
        QVERIFY(QFile::link(path("elsewhere.state"), m_statePath));
    else if (!stateContent.isNull())
        QVERIFY(writeFile(m_statePath, stateContent));
    QString output;
    QCOMPARE(runTool(arguments, &output), exitCode);
    QVERIFY2(output.startsWith("tolvane-vport: ") && output.contains(message), qPrintable(output));
}

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWinIoVirtual)
#include "test_winio_virtual.moc"
