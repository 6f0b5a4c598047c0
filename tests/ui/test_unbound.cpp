// Start-up when no port-I/O library is bound (nothing binds one until the program's
// entry asks, and this test never asks): the driver box is shown once, before any
// port access, and the program is asked to end; the window still finishes its
// start-up, including the write of all outputs off.

#include "TestPlatform.h"
#include "platform/Timer.h"
#include "port/WinIo.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QTest>

class UnboundTest : public QObject {
    Q_OBJECT
private slots:
    void driverBoxThenStartUpGoesOn();
};

void UnboundTest::driverBoxThenStartUpGoesOn()
{
    QVERIFY(!WinIoDriver.IsLoaded());
    TestPlatform platform;
    RecordingPort port;
    class CheckingDialogs : public RecordedDialogs {
    public:
        std::size_t accessesBeforeBox = 99;
        void ShowDriverError() override
        {
            RecordedDialogs::ShowDriverError();
            accessesBeforeBox = RecordingPort::current->accesses.size();
        }
    } dialogs;
    Platform().dialogs = &dialogs;

    RelayBox box;
    QCOMPARE(dialogs.driverErrors, 1);
    QCOMPARE(dialogs.accessesBeforeBox, std::size_t(0));
    QVERIFY(TerminateRequested());
    QCOMPARE(port.WritesTo(0x378), std::vector<int>{0});
    QCOMPARE(port.WritesTo(0x37A), (std::vector<int>{0, 1, 0}));
    QVERIFY(box.Timer1->Enabled());
}

QTEST_MAIN(UnboundTest)

#include "test_unbound.moc"
