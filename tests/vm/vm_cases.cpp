// The operator's side of the VM test bed, run inside the VM: the real main window on
// the real ppdev libWinIo.so (bound by its bare name, as the program binds it), with
// real 1 ms strobe pauses. guest-cases.sh starts it with the test functions to run,
// right after a marker, so its start (binding and claiming the ports) is a step of
// its own in which no data register may be written. Each test function opens the
// window anew after a marker, as the program starts, acts on it, writes a marker
// before each further step, and says on the console which data bytes and reads each
// port must have seen since the last marker ("vm-expect ..."); vm_test.sh compares
// that with QEMU's trace of the port registers.

#include "PortMarker.h"
#include "WindowFixture.h"

#include "port/WinIo.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cstdio>

namespace {

const QList<int> OnFromDark{0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xFF};
const QList<int> OffFromFull{0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00};

// The windows on whatever port the program bound at load, with recorded dialogs so
// that no box waits for a click.
class RealPortWindow : public WindowActions {
public:
    RealPortWindow()
    {
        Platform().dialogs = &dialogs;
        OpenWindows();
    }
    ~RealPortWindow()
    {
        CloseWindows();
        Platform().dialogs = m_saved;
    }

    RecordedDialogs dialogs;

private:
    Dialogs *m_saved = Platform().dialogs;
};

// The data bytes a port's data register must have taken since the last marker, each
// followed by its strobe, and how many reads of it (-1: not counted).
void Expect(uint16_t base, const QList<int> &writes, int reads = -1)
{
    QStringList bytes;
    for (int value : writes)
        bytes << QString::asprintf("%02x", value);
    std::printf("vm-expect 0x%03x writes=%s reads=%s\n", base, qPrintable(bytes.join(u',')),
                reads < 0 ? "any" : qPrintable(QString::number(reads)));
    std::fflush(stdout);
}

void Mark()
{
    if (WriteVmMarker() != 0)
        qFatal("cannot write the step marker");
}

} // namespace

class VmCases : public QObject {
    Q_OBJECT

private slots:
    // Bound as the program binds it, by its bare name, before the first step.
    void initTestCase() { QVERIFY2(WinIoDriver.Load(PortLibraryName), "the ppdev libWinIo.so is not bound"); }
    void init() { Mark(); }

    // Start-up switches everything off: one write of 0 with its strobe.
    void startup()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // All on, then all off: the boxes one by one, each read back, then the whole byte.
    void manual()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        Mark();
        window.Click("Button2");
        Expect(0x378, OnFromDark, 8);
        Mark();
        window.Click("Button3");
        Expect(0x378, OffFromFull, 8);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The running light, seven steps: once round and back to its start.
    void lightShow()
    {
        RealPortWindow window;
        window.Click("RadioButton4"); // a change of mode switches everything off
        window.Click("RadioButton1");
        window.Type("Edit9", "200");
        window.Click("Button1");
        Expect(0x378, {0x00, 0x00});
        Mark();
        for (int step = 0; step < 7; ++step)
            window.Tick(window.form->Timer2);
        Expect(0x378, {0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0xE0}, 0);
        QCOMPARE(window.dialogs.messages, QStringList());
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // After choosing 0x278 every change and read-back goes to the second port only.
    // All off first: that port's data lines still hold what the kernel's probe left.
    void baseChange()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        Mark();
        QComboBox *selector = window.form->ComboBox1;
        selector->setCurrentIndex(0);
        emit selector->activated(0);
        window.Click("Button3");
        window.Click("Button2");
        window.Tick(window.form->Timer1);
        Expect(0x278, QList<int>{0x00} + OnFromDark, 8 + 1);
        Expect(0x378, {}, 0);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The lamp refresh reads the data register once a tick and shows each bit.
    void lampRefresh()
    {
        RealPortWindow window;
        window.Click("CheckBox25"); // channel one: bit 7
        window.Click("CheckBox32"); // channel eight: bit 0
        Expect(0x378, {0x00, 0x80, 0x81});
        Mark();
        for (int tick = 0; tick < 3; ++tick)
            window.Tick(window.form->Timer1);
        Expect(0x378, {}, 3);
        for (int bit = 0; bit < 8; ++bit) {
            const QColor expected = bit == 0 || bit == 7 ? QColor(255, 0, 0) : QColor(0, 128, 0);
            QCOMPARE(window.form->lamp[bit]->BrushColor(), expected);
        }
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // Started while another process, or another Tolvane, holds 0x378: the claim gives
    // up (at once for a Tolvane), the program comes up on the other port and its
    // start-up write to 0x378 fails with the usual box.
    void heldPort()
    {
        RealPortWindow window;
        Expect(0x378, {});
        // The lamp refresh may have reported its failed read after this.
        QCOMPARE(window.dialogs.errors.value(0), QStringLiteral("Writing port 0x378 failed."));
    }

    // The first of two Tolvanes: starts, then waits until the shell has run the second
    // one (which fails the port), and then still switches all on.
    void firstInstance()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        QFile ready(QStringLiteral("/tmp/first.ready"));
        QVERIFY(ready.open(QIODevice::WriteOnly) && ready.write("vm-ready\n") > 0);
        ready.close();
        QDeadlineTimer deadline(60000);
        while (!QFile::exists(QStringLiteral("/tmp/first.go")) && !deadline.hasExpired())
            QThread::msleep(20); // another process's turn: nothing here to tick
        QVERIFY2(!deadline.hasExpired(), "no go from the shell");
        Mark();
        window.Click("Button2");
        Expect(0x378, OnFromDark, 8);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // ports.conf maps 0x3BC to the port at 0x2E0: choosing 0x3BC reaches that port.
    void mappedPort()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        Mark();
        QComboBox *selector = window.form->ComboBox1;
        selector->setCurrentIndex(2);
        emit selector->activated(2);
        window.Click("Button3");
        window.Click("Button2");
        window.Tick(window.form->Timer1);
        Expect(0x2E0, QList<int>{0x00} + OnFromDark, 8 + 1);
        Expect(0x378, {}, 0);
        QCOMPARE(window.dialogs.errors, QStringList());
    }
};

QTEST_MAIN(VmCases)
#include "vm_cases.moc"
