// The relay box window showing what its model reads, offscreen: the lamps, the data
// byte, the strobe pulses, the time of the last change, the waiting and unusable
// states, and the port chooser.

#include "RelayBoxModel.h"
#include "RelayBoxWindow.h"
#include "RelayIndicator.h"
#include "VirtualPortLibrary.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestRelayBoxWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relaysShowTheDataLines_data();
    void relaysShowTheDataLines();
    void relaysAreLabelledByLineAndChannel_data();
    void relaysAreLabelledByLineAndChannel();
    void showsWhyNothingIsKnown_data();
    void showsWhyNothingIsKnown();
    void chooserSwitchesPort();

private:
    QString text(const RelayBoxWindow &window, const char *name) const;
    QList<bool> lamps(const RelayBoxWindow &window) const;

    VirtualPortLibrary m_library;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestRelayBoxWindow::initTestCase()
{
    QVERIFY2(m_library.Error().isEmpty(), m_library.Error().constData());
}

void TestRelayBoxWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("vport.state"));
    qputenv("TOLVANE_VPORT_STATE", QFile::encodeName(m_path));
}

void TestRelayBoxWindow::cleanup()
{
    m_library.Shutdown();
}

QString TestRelayBoxWindow::text(const RelayBoxWindow &window, const char *name) const
{
    const auto *label = window.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// Lit or dark, D0 first; unknown lamps are disabled and never lit.
QList<bool> TestRelayBoxWindow::lamps(const RelayBoxWindow &window) const
{
    QList<bool> lit;
    for (int bit = 0; bit < 8; ++bit)
        lit << (window.Relay(bit)->IsLit() && window.Relay(bit)->isEnabledTo(nullptr));
    return lit;
}

void TestRelayBoxWindow::relaysShowTheDataLines_data()
{
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("strobePulses");
    QTest::addColumn<QList<bool>>("lit"); // D0 … D7
    QTest::addColumn<QString>("dataText");

    const bool X = true, o = false;
    QTest::newRow("all dark") << 0x00 << 0 << QList<bool>{o, o, o, o, o, o, o, o} << "0x00 · 0000 0000";
    QTest::newRow("D0 only") << 0x01 << 1 << QList<bool>{X, o, o, o, o, o, o, o} << "0x01 · 0000 0001";
    QTest::newRow("D7 only") << 0x80 << 2 << QList<bool>{o, o, o, o, o, o, o, X} << "0x80 · 1000 0000";
    QTest::newRow("pattern") << 0xA5 << 3 << QList<bool>{X, o, X, o, o, X, o, X} << "0xA5 · 1010 0101";
    QTest::newRow("all lit") << 0xFF << 12 << QList<bool>{X, X, X, X, X, X, X, X} << "0xFF · 1111 1111";
}

void TestRelayBoxWindow::relaysShowTheDataLines()
{
    QFETCH(int, data);
    QFETCH(int, strobePulses);
    QFETCH(QList<bool>, lit);
    QFETCH(QString, dataText);

    QVERIFY(m_library.Initialize());
    m_library.Write(0x378, 0x5A); // a different byte first, so the window has to follow
    RelayBoxModel model(m_path, 0x378);
    RelayBoxWindow window(&model);
    window.show();
    model.Poll();
    QCOMPARE(lamps(window), (QList<bool>{false, true, false, true, true, false, true, false}));

    m_library.Write(0x378, uint8_t(data));
    for (int pulse = 0; pulse < strobePulses; ++pulse) {
        m_library.Write(0x37A, 1);
        m_library.Write(0x37A, 0);
    }
    model.Poll();
    QCOMPARE(lamps(window), lit);
    QCOMPARE(text(window, "data"), dataText);
    QCOMPARE(text(window, "strobePulses"), QString::number(strobePulses));
    const int64_t lastWrite = ReadState(m_path).lastWriteMicros;
    QCOMPARE(text(window, "lastChange"),
             QDateTime::fromMSecsSinceEpoch(lastWrite / 1000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    QCOMPARE(text(window, "status"), QStringLiteral("live"));
    QVERIFY(window.windowTitle().contains(QStringLiteral("0x378")));
}

void TestRelayBoxWindow::relaysAreLabelledByLineAndChannel_data()
{
    QTest::addColumn<int>("bit");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("caption");

    QTest::newRow("D0") << 0 << QStringLiteral("D0 · pin 2") << QStringLiteral("第八路");
    QTest::newRow("D1") << 1 << QStringLiteral("D1 · pin 3") << QStringLiteral("第七路");
    QTest::newRow("D4") << 4 << QStringLiteral("D4 · pin 6") << QStringLiteral("第四路");
    QTest::newRow("D7") << 7 << QStringLiteral("D7 · pin 9") << QStringLiteral("第一路");
}

void TestRelayBoxWindow::relaysAreLabelledByLineAndChannel()
{
    QFETCH(int, bit);
    QFETCH(QString, title);
    QFETCH(QString, caption);

    RelayBoxModel model(m_path, 0x378);
    RelayBoxWindow window(&model);
    const RelayIndicator *relay = window.Relay(bit);
    QCOMPARE(relay->Bit(), bit);
    QCOMPARE(relay->Title(), title);
    QCOMPARE(relay->Caption(), caption);
    QVERIFY(relay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

void TestRelayBoxWindow::showsWhyNothingIsKnown_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("status");

    QTest::newRow("no file yet") << QByteArray() << "waiting for the virtual port…";
    QTest::newRow("wrong size") << QByteArray("short") << "state file unusable: wrong size, 5 bytes instead of 80";
    QTest::newRow("wrong magic") << QByteArray(80, 'x') << "state file unusable: not a virtual port state file";
}

// After the lamps were lit they turn to outlines: nothing is known of the relays.
void TestRelayBoxWindow::showsWhyNothingIsKnown()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, status);

    QVERIFY(m_library.Initialize());
    m_library.Write(0x378, 0xFF);
    m_library.Shutdown();
    RelayBoxModel model(m_path, 0x378);
    RelayBoxWindow window(&model);
    window.show();
    model.Poll();
    QCOMPARE(lamps(window), QList<bool>(8, true));

    QVERIFY(QFile::remove(m_path));
    if (!content.isNull()) {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    model.Poll();
    QCOMPARE(text(window, "status"), status);
    QCOMPARE(lamps(window), QList<bool>(8, false));
    for (int bit = 0; bit < 8; ++bit)
        QVERIFY(!window.Relay(bit)->isEnabledTo(nullptr));
    for (const char *name : {"data", "strobePulses", "lastChange"})
        QCOMPARE(text(window, name), QStringLiteral("—"));
}

void TestRelayBoxWindow::chooserSwitchesPort()
{
    QVERIFY(m_library.Initialize());
    m_library.Write(0x378, 0xF0);
    m_library.Write(0x3BC, 0x0F);
    RelayBoxModel model(m_path, 0x378);
    RelayBoxWindow window(&model);
    window.show();
    model.Poll();
    auto *chooser = window.findChild<QComboBox *>(QStringLiteral("portBox"));
    QVERIFY(chooser);
    QCOMPARE(chooser->currentText(), QStringLiteral("0x378"));
    QCOMPARE(chooser->count(), 3);

    chooser->setCurrentIndex(chooser->findText(QStringLiteral("0x3BC")));
    QCOMPARE(model.Base(), 0x3BC);
    QVERIFY(window.windowTitle().contains(QStringLiteral("0x3BC")));
    QCOMPARE(lamps(window), (QList<bool>{true, true, true, true, false, false, false, false}));
    QCOMPARE(text(window, "data"), QStringLiteral("0x0F · 0000 1111"));
}

QTEST_MAIN(TestRelayBoxWindow)
#include "test_relaybox_window.moc"
