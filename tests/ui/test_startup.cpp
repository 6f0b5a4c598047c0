// Start-up of the main window: the one write of all outputs off, the states the
// later behaviour depends on, the port selector and the lamp timer.

#include "WindowFixture.h"

#include <QComboBox>
#include <QTabWidget>

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void startupWritesZeroOnce();
    void initialStates();
    void choosingAnotherBaseMovesLaterAccesses();
    void eachWriteRestartsTheLampTimer();
    void exitClosesTheWindowAndLeavesTheOutputs();
};

void StartupTest::startupWritesZeroOnce()
{
    WindowFixture window;
    QCOMPARE(window.port.accesses, (std::vector<PortAccessRecord>{
                                       {'W', 0x378, 0}, {'W', 0x37A, 0}, {'W', 0x37A, 1}, {'W', 0x37A, 0}}));
    QCOMPARE(window.platform.dialogs.driverErrors, 0);
    QVERIFY(window.platform.dialogs.errors.isEmpty());
}

void StartupTest::initialStates()
{
    WindowFixture window;
    TForm1 &form = *window.form;
    QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("0x378"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane  Ver:1.1"));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window.Find<QAction>("N4")->isChecked(), true);
    for (const char *item : {"N5", "N6", "N20", "N8", "N15"})
        QVERIFY2(!window.Find<QAction>(item)->isChecked(), item);
    for (int edit = 10; edit <= 15; ++edit)
        QCOMPARE(OwnEnabled(window.Find<QLineEdit>(QStringLiteral("Edit%1").arg(edit))), edit >= 14);
    QVERIFY(form.Box().Timer1->Enabled() && form.Box().Timer3->Enabled() && form.Box().Timer4->Enabled());
    QVERIFY(!form.Box().Timer2->Enabled() && !form.Box().Timer5->Enabled());
    QCOMPARE(form.Box().Timer2->Interval(), 20);
    QVERIFY(form.PageControl1->isEnabled());
    QCOMPARE(form.PageControl1->currentIndex(), 0);
    QVERIFY(!form.Button5->isEnabled() && !form.Button6->isEnabled());
    QVERIFY(form.GroupBox3->isEnabled() && form.GroupBox5->isEnabled());
    QVERIFY(!form.GroupBox2->isEnabled() && !form.GroupBox4->isEnabled());
    QVERIFY(!window.about->isVisible());
}

// Choosing a base writes nothing; the next output change and read-back use it.
void StartupTest::choosingAnotherBaseMovesLaterAccesses()
{
    WindowFixture window;
    window.port.Clear();
    QComboBox *selector = window.form->ComboBox1;
    selector->setCurrentIndex(2);
    emit selector->activated(2);
    QVERIFY(window.port.accesses.empty());
    window.Tick(window.box->Timer1);
    QCOMPARE(window.port.accesses, (std::vector<PortAccessRecord>{{'R', 0x3BC, 0}}));
    window.Click("Button2");
    QCOMPARE(window.port.WritesTo(0x3BC).back(), 255);
    QCOMPARE(window.port.WritesTo(0x3BE).size(), std::size_t(3 * 9));
    QVERIFY(window.port.WritesTo(0x378).empty());
}

// Each write switches the lamp timer off after the byte, pulses the strobe with a
// pause on either side of the high level, and switches the timer on again with a
// full period.
void StartupTest::eachWriteRestartsTheLampTimer()
{
    WindowFixture window;
    PeriodLog periods(window.box->Timer1);
    window.port.Clear();
    window.Click("CheckBox25");
    QCOMPARE(window.port.trace, (std::vector<PortAccessRecord>{{'R', 0x378, 0}, {'W', 0x378, 0x80},
                                                               {'T', 0, 0},        {'W', 0x37A, 0},
                                                               {'P', 0, 0},        {'W', 0x37A, 1},
                                                               {'P', 0, 0},        {'W', 0x37A, 0},
                                                               {'T', 0, 1}}));
    QVERIFY(window.box->Timer1->Enabled());
    QCOMPARE(periods.started, QList<int>{90});
}

void StartupTest::exitClosesTheWindowAndLeavesTheOutputs()
{
    WindowFixture window;
    window.port.Clear();
    QVERIFY(window.Choose("N2"));
    QVERIFY(!window.form->isVisible());
    QVERIFY(window.port.accesses.empty());
}

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
