// The real main window on the virtual printer port, with the port told to fail
// (as the operator can with "tolvane-vport fail ..."): every path that writes shows
// the error box and the program goes on; once the fault clears, the next action
// works and nothing the operator set up is lost.

#include "WindowFixture.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

// The virtual port in a state file of its own, bound once for the whole run before
// any window's fixture, so that the fixture's own binding finds it in place.
struct VirtualPortBinding {
    QTemporaryDir dir;
    VirtualPortBinding()
    {
        qputenv("TOLVANE_VPORT_STATE", dir.filePath(QStringLiteral("vport.state")).toLocal8Bit());
        if (!WinIoDriver.Load(VIRTUAL_WINIO))
            qFatal("cannot bind the virtual port %s", VIRTUAL_WINIO);
    }
};

void Fail(const char *what)
{
    QCOMPARE(QProcess::execute(QStringLiteral(VPORT_TOOL), {QStringLiteral("fail"), QLatin1String(what)}), 0);
}

} // namespace

class PortFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { m_port = new VirtualPortBinding; }
    void cleanupTestCase() { delete m_port; }
    void init();
    void cleanup();
    void clickDuringWriteFault();
    void lightShowTickDuringWriteFault();
    void timePointActionDuringWriteFault();
    void scheduleTickDuringWriteFault();
    void lampRefreshDuringReadFault();

private:
    VirtualPortBinding *m_port = nullptr;
    WindowFixture *m_window = nullptr;
};

void PortFaultsTest::init()
{
    m_window = new WindowFixture;
    WinIoDriver.SelectPortAccess(); // the virtual port, not the recording stand-in
    m_window->box->Timer1->SetEnabled(false); // lamps refreshed only where a case asks
}

void PortFaultsTest::cleanup()
{
    Fail("none");
    delete m_window;
}

void PortFaultsTest::clickDuringWriteFault()
{
    WindowFixture &window = *m_window;
    Fail("write");
    window.Click("CheckBox25");
    QCOMPARE(window.platform.dialogs.errors, QStringList{"Writing port 0x378 failed."});
    QVERIFY(window.form->manualBox[0]->isChecked());
    Fail("none");
    window.Click("CheckBox27");
    QCOMPARE(ReadOutputs(), uint8_t(0x20));
    QCOMPARE(window.platform.dialogs.errors.size(), 1);
}

void PortFaultsTest::lightShowTickDuringWriteFault()
{
    WindowFixture &window = *m_window;
    window.Click("RadioButton4");
    window.Click("RadioButton1");
    window.Click("Button1");
    window.Tick(window.box->Timer2); // the first step
    Fail("write");
    window.Tick(window.box->Timer2); // the second fails
    QCOMPARE(window.platform.dialogs.errors, QStringList{"Writing port 0x378 failed."});
    QVERIFY(window.box->Timer2->Enabled());
    Fail("none");
    window.Tick(window.box->Timer2);
    QCOMPARE(ReadOutputs(), uint8_t(0x38));
}

void PortFaultsTest::timePointActionDuringWriteFault()
{
    WindowFixture &window = *m_window;
    window.Click("RadioButton5");
    window.Click("RadioButton8"); // channel 3
    window.Type("Edit3", QStringLiteral("17:00:02"));
    window.Click("CheckBox11"); // switch on at that time
    window.SetClock(QDateTime(QDate(2026, 12, 16), QTime(17, 0, 2, 100)));
    Fail("write");
    window.Tick(window.box->Timer3);
    QCOMPARE(window.platform.dialogs.errors, QStringList{"Writing port 0x378 failed."});
    QVERIFY(window.form->onBox[2]->isChecked());
    Fail("none");
    window.SetClock(QDateTime(QDate(2026, 12, 16), QTime(17, 0, 2, 900)));
    window.Tick(window.box->Timer3);
    QCOMPARE(ReadOutputs(), uint8_t(0x20));
    QVERIFY(!window.form->onBox[2]->isChecked());
}

void PortFaultsTest::scheduleTickDuringWriteFault()
{
    WindowFixture &window = *m_window;
    window.Click("RadioButton14");
    window.Click("Button5");
    window.SetClock(QDateTime(QDate(2026, 12, 16), QTime(17, 0, 5)));
    Fail("write");
    window.Tick(window.box->Timer5);
    QCOMPARE(window.platform.dialogs.errors, QStringList{"Writing port 0x378 failed."});
    QVERIFY(window.box->Timer5->Enabled());
    Fail("none");
    window.Tick(window.box->Timer5);
    QCOMPARE(ReadOutputs(), uint8_t(0x07)); // channels 1 to 3 inside their first period
}

void PortFaultsTest::lampRefreshDuringReadFault()
{
    WindowFixture &window = *m_window;
    window.Click("CheckBox32"); // channel 8: bit 0
    window.box->Timer1->SetEnabled(true);
    Fail("read");
    for (int tick = 0; tick < 3; ++tick)
        window.Tick(window.box->Timer1);
    QCOMPARE(window.platform.dialogs.errors, QStringList{"Reading port 0x378 failed."});
    Fail("none");
    window.Tick(window.box->Timer1);
    QCOMPARE(window.form->lamp[0]->BrushColor(), QColor(255, 0, 0));
    QVERIFY(window.box->Timer1->Enabled());
}

QTEST_MAIN(PortFaultsTest)
#include "test_port_faults.moc"
