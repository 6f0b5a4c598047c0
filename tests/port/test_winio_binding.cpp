// Binding the port-I/O library: which libraries are accepted, what is called in them,
// and which port functions the table ends up with.

#include "StderrCapture.h"
#include "TestPlatform.h"
#include "platform/Errors.h"
#include "port/DirectPorts.h"
#include "port/WinIo.h"

#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
#include <sys/io.h>
#endif

namespace {

struct MissingEntry {
    const char *name;
    const char *library;
};
const MissingEntry LibrariesWithout[] = STUB_WITHOUT;

// Keeps a stand-in library loaded on the test's own account, so that its call
// counters can be read even after the binding under test has freed it.
class StubObserver {
public:
    explicit StubObserver(const char *path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            qFatal("cannot open %s: %s", path, dlerror());
    }
    ~StubObserver() { dlclose(m_handle); }
    int InitializeCalls() const { return Call<int (*)()>("StubInitializeCalls")(); }
    int ShutdownCalls() const { return Call<int (*)()>("StubShutdownCalls")(); }
    void SetReadValue(int value) const { Call<void (*)(int)>("StubSetReadValue")(value); }
    void FailAccesses(bool fail) const { Call<void (*)(bool)>("StubFailAccesses")(fail); }
    void LastRead(uint16_t &port, uint8_t &size) const
    {
        Call<void (*)(uint16_t *, uint8_t *)>("StubLastRead")(&port, &size);
    }
    uint32_t LastWrite(uint16_t &port, uint8_t &size) const
    {
        return Call<uint32_t (*)(uint16_t *, uint8_t *)>("StubLastWrite")(&port, &size);
    }

private:
    template <class F>
    F Call(const char *name) const
    {
        return reinterpret_cast<F>(dlsym(m_handle, name));
    }
    void *m_handle;
};

bool NtFamily()
{
    return true;
}

bool TableIs(const TPortAccess &expected)
{
    return std::memcmp(&PortAccess, &expected, sizeof expected) == 0;
}

} // namespace

class WinIoBindingTest : public QObject {
    Q_OBJECT
private slots:
    void libraryLackingAnEntryPointIsRejectedUninitialised_data();
    void libraryLackingAnEntryPointIsRejectedUninitialised();
    void failedInitialisationFreesWithoutShutdown();
    void boundLibraryIsShutDownOnceAtRelease_data();
    void boundLibraryIsShutDownOnceAtRelease();
    void secondLoadCallsNothing();
    void missingLibraryLeavesDirectFunctions();
    void selectionTable_data();
    void selectionTable();
    void libraryBackedReadsAndWrites();
    void refusedLibraryAccessRaisesAnError();
    void freedLibraryIsNeverCalled();
    void refusedDirectAccessRaisesAnError();
};

void WinIoBindingTest::libraryLackingAnEntryPointIsRejectedUninitialised_data()
{
    QTest::addColumn<QString>("library");
    for (const auto &entry : LibrariesWithout)
        QTest::newRow(entry.name) << QString::fromUtf8(entry.library);
}

void WinIoBindingTest::libraryLackingAnEntryPointIsRejectedUninitialised()
{
    QFETCH(QString, library);
    const QByteArray path = library.toLocal8Bit();
    StubObserver stub(path);
    {
        StderrCapture stderrText;
        TWinIo driver(path);
        QVERIFY(!driver.IsLoaded());
        QVERIFY(TableIs(DirectPortAccess));
        QCOMPARE(stderrText.text(), "tolvane: the port-I/O library is not bound: " + library
                                        + " lacks the entry points " + QTest::currentDataTag() + "\n");
    }
    QCOMPARE(stub.InitializeCalls(), 0);
    QCOMPARE(stub.ShutdownCalls(), 0);
}

void WinIoBindingTest::failedInitialisationFreesWithoutShutdown()
{
    StubObserver stub(STUB_INIT_FALSE);
    {
        StderrCapture stderrText;
        TWinIo driver(STUB_INIT_FALSE);
        QVERIFY(!driver.IsLoaded());
        QCOMPARE(stub.InitializeCalls(), 1);
        QCOMPARE(stderrText.text(), QStringLiteral("tolvane: the port-I/O library is not bound: InitializeWinIo of "
                                                   STUB_INIT_FALSE " failed\n"));
    }
    QCOMPARE(stub.ShutdownCalls(), 0);
}

void WinIoBindingTest::boundLibraryIsShutDownOnceAtRelease_data()
{
    QTest::addColumn<bool>("unloadFirst");
    QTest::newRow("unloaded, then destroyed") << true;
    QTest::newRow("destroyed while bound") << false;
}

void WinIoBindingTest::boundLibraryIsShutDownOnceAtRelease()
{
    QFETCH(bool, unloadFirst);
    StubObserver stub(STUB_FULL);
    const int shutdownsBefore = stub.ShutdownCalls();
    {
        TWinIo driver(STUB_FULL);
        QVERIFY(driver.IsLoaded());
        if (unloadFirst) {
            driver.Unload();
            QVERIFY(!driver.IsLoaded());
            driver.Unload(); // harmless when nothing is held
            QCOMPARE(stub.ShutdownCalls(), shutdownsBefore + 1);
        }
    }
    QCOMPARE(stub.ShutdownCalls(), shutdownsBefore + 1);
}

void WinIoBindingTest::secondLoadCallsNothing()
{
    StubObserver stub(STUB_FULL);
    TWinIo driver(STUB_FULL);
    const int initialisations = stub.InitializeCalls();
    PortAccess = DirectPortAccess;
    QVERIFY(driver.Load(STUB_INIT_FALSE));
    QCOMPARE(stub.InitializeCalls(), initialisations);
    QVERIFY(TableIs(LibraryPortAccess)); // reselected all the same
}

void WinIoBindingTest::missingLibraryLeavesDirectFunctions()
{
    StderrCapture stderrText;
    TWinIo driver("libTolvaneNoSuchLibrary.so");
    QVERIFY(!driver.IsLoaded());
    QCOMPARE(stderrText.text(), QStringLiteral("tolvane: the port-I/O library is not bound: libTolvaneNoSuchLibrary.so: "
                                               "cannot open shared object file: No such file or directory\n"));
    QVERIFY(TableIs(DirectPortAccess));
}

void WinIoBindingTest::selectionTable_data()
{
    QTest::addColumn<bool>("ntFamily");
    QTest::addColumn<bool>("bound");
    QTest::addColumn<bool>("libraryBacked");
    QTest::newRow("NT family, library bound") << true << true << false;
    QTest::newRow("NT family, no library") << true << false << false;
    QTest::newRow("other family, library bound") << false << true << true;
    QTest::newRow("other family, no library") << false << false << false;
}

void WinIoBindingTest::selectionTable()
{
    QFETCH(bool, ntFamily);
    QFETCH(bool, bound);
    QFETCH(bool, libraryBacked);
    TWinIo driver(bound ? STUB_FULL : STUB_INIT_FALSE, ntFamily ? NtFamily : TWinIo::NotNtFamily);
    QCOMPARE(driver.IsLoaded(), bound);
    QVERIFY(TableIs(libraryBacked ? LibraryPortAccess : DirectPortAccess));
}

void WinIoBindingTest::libraryBackedReadsAndWrites()
{
    StubObserver stub(STUB_FULL);
    TWinIo driver(STUB_FULL);
    QVERIFY(TableIs(LibraryPortAccess));

    uint16_t port = 0;
    uint8_t size = 0;
    stub.SetReadValue(-1); // the library reports the read done but leaves the variable
    QCOMPARE(PortAccess.PortReadByte(0x378), uint8_t(0));
    QCOMPARE(PortAccess.PortReadDword(0x27A), 0u);
    stub.LastRead(port, size);
    QCOMPARE(port, uint16_t(0x27A));
    QCOMPARE(size, uint8_t(4));
    stub.SetReadValue(0x1A5);
    QCOMPARE(PortAccess.PortReadByte(0x379), uint8_t(0xA5));
    stub.LastRead(port, size);
    QCOMPARE(port, uint16_t(0x379));
    QCOMPARE(size, uint8_t(1));
    QCOMPARE(PortAccess.PortReadWord(0x3BC), uint16_t(0x1A5));
    stub.LastRead(port, size);
    QCOMPARE(port, uint16_t(0x3BC));
    QCOMPARE(size, uint8_t(2));

    PortAccess.PortWriteByte(0x37A, 0xFE);
    QCOMPARE(stub.LastWrite(port, size), 0xFEu);
    QCOMPARE(port, uint16_t(0x37A));
    QCOMPARE(size, uint8_t(1));
    PortAccess.PortWriteDword(0x278, 0x80000001u);
    QCOMPARE(stub.LastWrite(port, size), 0x80000001u);
    QCOMPARE(size, uint8_t(4));
}

void WinIoBindingTest::refusedLibraryAccessRaisesAnError()
{
    StubObserver stub(STUB_FULL);
    TWinIo driver(STUB_FULL);
    stub.FailAccesses(true);
    QVERIFY_THROWS_EXCEPTION(EPortError, PortAccess.PortReadByte(0x378));
    QVERIFY_THROWS_EXCEPTION(EPortError, PortAccess.PortWriteByte(0x378, 1));
    stub.FailAccesses(false);
    QVERIFY(PortAccess.PortWriteByte(0x378, 1));
}

void WinIoBindingTest::freedLibraryIsNeverCalled()
{
    TWinIo driver(STUB_FULL);
    driver.Unload();
    QVERIFY_THROWS_EXCEPTION(EPortError, PortAccess.PortReadByte(0x378));
    QVERIFY_THROWS_EXCEPTION(EPortError, PortAccess.PortWriteByte(0x378, 0));
}

void WinIoBindingTest::refusedDirectAccessRaisesAnError()
{
#ifdef TOLVANE_HAVE_PORT_INSTRUCTIONS
    if (ioperm(0x3BC, 3, 1) == 0) {
        ioperm(0x3BC, 3, 0);
        QSKIP("the kernel grants port access here; a refusal cannot be shown");
    }
#endif
    QVERIFY_THROWS_EXCEPTION(EPortError, DirectWriteByte(0x3BC, 0));
    QVERIFY_THROWS_EXCEPTION(EPortError, DirectReadByte(0x3BC));
    QVERIFY_THROWS_EXCEPTION(EPortError, DirectWriteDword(0x3BC, 0));
}

QTEST_GUILESS_MAIN(WinIoBindingTest)
#include "test_winio_binding.moc"
