// The relay outputs: the exact port accesses of one output change, the strobe target
// for each base, and what a failing port write leaves behind.

#include "TestPlatform.h"
#include "platform/Errors.h"
#include "port/LptPort.h"

#include <QTest>

namespace {

// The selector's text and the lamp timer, as the main window provides them; each
// switch of the lamp timer goes into the port's trace.
class Host : public OutputsHost {
public:
    QString text = QStringLiteral("0x378");
    QString SelectorText() const override { return text; }
    void SetLampTimerEnabled(bool enabled) override { RecordingPort::current->Note('T', enabled); }
};

} // namespace

using Accesses = std::vector<PortAccessRecord>;
Q_DECLARE_METATYPE(Accesses)

class OutputsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void writeSequence_data();
    void writeSequence();
    void readBackUsesDataRegister();
    void unknownSelectorTextPulsesTheDataRegister();
    void failedWriteRestoresBaseAndLampTimer();

private:
    TestPlatform *m_platform = nullptr;
    RecordingPort *m_port = nullptr;
    Host m_host;
};

void OutputsTest::init()
{
    m_platform = new TestPlatform;
    m_port = new RecordingPort;
    m_host = {};
    SetOutputsHost(&m_host);
    LptPort.SetBase(0x378);
}

void OutputsTest::cleanup()
{
    SetOutputsHost(nullptr);
    delete m_port;
    delete m_platform;
}

void OutputsTest::writeSequence_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<int>("value");
    QTest::addColumn<Accesses>("expected");
    // The byte, the lamp timer off, the strobe pulse 0, 1, 0 with a pause after each
    // of the first two levels, the lamp timer on.
    auto sequence = [](uint16_t data, uint16_t control, uint32_t byte) {
        return Accesses{{'W', data, byte},  {'T', 0, 0},         {'W', control, 0}, {'P', 0, 0},
                        {'W', control, 1}, {'P', 0, 0},         {'W', control, 0}, {'T', 0, 1}};
    };
    QTest::newRow("0xA5 on 0x378") << "0x378" << 0xA5 << sequence(0x378, 0x37A, 0xA5);
    QTest::newRow("256 + 5 keeps the low byte") << "0x378" << 261 << sequence(0x378, 0x37A, 5);
    QTest::newRow("-128 keeps the low byte") << "0x378" << -128 << sequence(0x378, 0x37A, 128);
    QTest::newRow("0x278") << "0x278" << 0xFF << sequence(0x278, 0x27A, 0xFF);
    QTest::newRow("0x3bc") << "0x3bc" << 0 << sequence(0x3BC, 0x3BE, 0);
}

void OutputsTest::writeSequence()
{
    QFETCH(QString, selector);
    QFETCH(int, value);
    QFETCH(Accesses, expected);
    m_host.text = selector;
    WriteOutputs(value);
    QCOMPARE(m_port->trace, expected);
    QCOMPARE(LptPort.DataPort, expected.front().port);
}

void OutputsTest::readBackUsesDataRegister()
{
    WriteOutputs(0x5A);
    m_port->Clear();
    QCOMPARE(ReadOutputs(), uint8_t(0x5A));
    QCOMPARE(m_port->accesses, (Accesses{{'R', 0x378, 0x5A}}));
}

// Were the text none of the three bases, the pulse would stay on the data register
// and leave 0 on the outputs.
void OutputsTest::unknownSelectorTextPulsesTheDataRegister()
{
    m_host.text = QStringLiteral("0x378 ");
    QVERIFY_THROWS_EXCEPTION(EConvertError, WriteOutputs(7));
    m_host.text = QStringLiteral("0X378");
    WriteOutputs(7);
    QCOMPARE(m_port->WritesTo(0x378), (std::vector<int>{7, 0, 1, 0}));
}

void OutputsTest::failedWriteRestoresBaseAndLampTimer()
{
    m_port->failingPorts = {0x37A};
    QVERIFY_THROWS_EXCEPTION(EPortError, WriteOutputs(2));
    QCOMPARE(LptPort.DataPort, uint16_t(0x378));
    QCOMPARE(m_port->trace, (Accesses{{'W', 0x378, 2}, {'T', 0, 0}, {'T', 0, 1}}));
    m_port->failingPorts.clear();
    QCOMPARE(ReadOutputs(), uint8_t(2));
}

QTEST_GUILESS_MAIN(OutputsTest)
#include "test_outputs.moc"
