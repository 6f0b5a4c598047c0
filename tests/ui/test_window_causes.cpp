// What the operator's use of a window control writes is caused by that control, named
// as the window shows it, whether clicked or chosen from the menu.

#include "WindowFixture.h"

namespace {

using Causes = QStringList;

} // namespace

class WindowCausesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controlsNameTheirWrites_data();
    void controlsNameTheirWrites();

private:
    std::unique_ptr<WindowFixture> w;
    Causes m_causes;
};

void WindowCausesTest::init()
{
    w = std::make_unique<WindowFixture>();
    m_causes.clear();
    const auto note = [this](const QString &what, const Cause &cause) { m_causes << what + cause.kind + QLatin1Char('/') + cause.detail; };
    connect(w->box.get(), &BoxControl::OutputsWritten, w->box.get(),
            [note](quint8, quint8 after, const Cause &cause) { note(QString::number(after, 16) + QLatin1Char(' '), cause); });
    connect(w->box.get(), &BoxControl::LightShowSwitched, w->box.get(),
            [note](bool running, const Cause &cause) { note(running ? QStringLiteral("start ") : QStringLiteral("stop "), cause); });
}

void WindowCausesTest::cleanup()
{
    w.reset();
}

void WindowCausesTest::controlsNameTheirWrites_data()
{
    QTest::addColumn<QStringList>("controls"); // a menu item's name starts with N
    QTest::addColumn<Causes>("causes");
    QTest::newRow("a manual box") << QStringList{"CheckBox25"} << Causes{"80 window/手动控制 第一路"};
    QTest::newRow("its menu item") << QStringList{"N10"} << Causes{"20 window/手动控制 第三路"};
    QTest::newRow("all off, clicked and chosen")
        << QStringList{"CheckBox26", "Button3", "CheckBox27", "N18"}
        << Causes{"40 window/手动控制 第二路", "0 window/全关", "0 window/全关", "20 window/手动控制 第三路",
                  "0 window/复位控制 全关", "0 window/复位控制 全关"}; // all off writes twice
    QTest::newRow("a mode, and the light show's buttons")
        << QStringList{"RadioButton4", "RadioButton1", "Button1", "Button4"}
        << Causes{"0 window/控制方式选择 彩灯控制", "start window/彩灯控制 开始", "stop window/彩灯控制 停止"};
}

void WindowCausesTest::controlsNameTheirWrites()
{
    QFETCH(QStringList, controls);
    QFETCH(Causes, causes);
    w->Type(QStringLiteral("Edit9"), QStringLiteral("500"));
    for (const QString &control : controls) {
        if (control.startsWith(QLatin1Char('N')))
            QVERIFY(w->Choose(control));
        else
            w->Click(control);
    }
    QCOMPARE(m_causes, causes);
}

QTEST_MAIN(WindowCausesTest)
#include "test_window_causes.moc"
