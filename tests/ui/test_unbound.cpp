// Start-up when no port-I/O library is bound (this test binds none): the driver box
// is shown once, before any port access, and the program is asked to end; the
// window still finishes its start-up, including the write of all outputs off.

#include "TestPlatform.h"
#include "platform/Timer.h"
#include "port/WinIo.h"
#include "ui/Application.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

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

    TForm1 form;
    QCOMPARE(dialogs.driverErrors, 1);
    QCOMPARE(dialogs.accessesBeforeBox, std::size_t(0));
    QVERIFY(TerminateRequested());
    QCOMPARE(port.WritesTo(0x378), std::vector<int>{0});
    QCOMPARE(port.WritesTo(0x37A), (std::vector<int>{0, 1, 0}));
    QVERIFY(form.Timer1->Enabled());
}

// The program binds its library during static initialisation, before main: a
// libWinIo.so on the caller's LD_LIBRARY_PATH would be bound already. Start again
// without that variable, so that no caller can bind one.
int main(int argc, char *argv[])
{
    if (std::getenv("LD_LIBRARY_PATH")) {
        unsetenv("LD_LIBRARY_PATH");
        execv("/proc/self/exe", argv);
        std::perror("test_unbound: cannot start again without LD_LIBRARY_PATH");
        return 1;
    }
    QApplication app(argc, argv);
    UnboundTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_unbound.moc"
