// The relay outputs: the exact port accesses of one output change, the strobe target
// for each base, and what a failing port write leaves behind. The box runs here with
// no window and no widget library linked.

#include "BoxFixture.h"
#include "platform/Errors.h"
#include "platform/Timer.h"
#include "port/LptPort.h"

#include <QTest>
#include <memory>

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
    void baseInEitherCase();
    void failedWriteRestoresBaseAndLampTimer();

private:
    std::unique_ptr<BoxFixture> f;
    RelayBox *m_box = nullptr;
    RecordingPort *m_port = nullptr;
};

// The box switches every relay off as it starts; each test begins after that, with
// each switch of the lamp timer in the port's trace.
void OutputsTest::init()
{
    f = std::make_unique<BoxFixture>();
    m_box = &f->box;
    m_port = &f->port;
    QCOMPARE(f->platform.dialogs.errors, QStringList());
    QCOMPARE(m_port->OutputWrites(), std::vector<int>{0});
    QCOMPARE(m_port->WritesTo(0x37A), (std::vector<int>{0, 1, 0}));
    m_port->Clear();
    connect(m_box->Timer1, &TTimer::Switched, m_box, [this](bool on) { m_port->Note('T', on); });
}

void OutputsTest::cleanup()
{
    f.reset();
}

void OutputsTest::writeSequence_data()
{
    QTest::addColumn<QString>("base");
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
    QFETCH(QString, base);
    QFETCH(int, value);
    QFETCH(Accesses, expected);
    m_box->PickBase(base);
    m_box->WriteOutputs(value);
    QCOMPARE(m_port->trace, expected);
    QCOMPARE(LptPort.DataPort, expected.front().port);
}

void OutputsTest::readBackUsesDataRegister()
{
    m_box->WriteOutputs(0x5A);
    m_port->Clear();
    QCOMPARE(ReadOutputs(), uint8_t(0x5A));
    QCOMPARE(m_port->accesses, (Accesses{{'R', 0x378, 0x5A}}));
}

// A face may name the base in either case, as hex digits go; the box takes the
// selector's own text, and the strobe goes to that base's control register.
void OutputsTest::baseInEitherCase()
{
    QVERIFY(m_box->SetBase(QStringLiteral("0X3BC")).Ok());
    QCOMPARE(m_box->State().base, QStringLiteral("0x3bc"));
    m_box->WriteOutputs(7);
    QCOMPARE(m_port->WritesTo(0x3BC), std::vector<int>{7});
    QCOMPARE(m_port->WritesTo(0x3BE), (std::vector<int>{0, 1, 0}));
    QCOMPARE(m_box->SetBase(QStringLiteral("0x378 ")).kind, Outcome::BadValue);
}

void OutputsTest::failedWriteRestoresBaseAndLampTimer()
{
    m_port->failingPorts = {0x37A};
    QVERIFY_THROWS_EXCEPTION(EPortError, m_box->WriteOutputs(2));
    QCOMPARE(LptPort.DataPort, uint16_t(0x378));
    QCOMPARE(m_port->trace, (Accesses{{'W', 0x378, 2}, {'T', 0, 0}, {'T', 0, 1}}));
    m_port->failingPorts.clear();
    QCOMPARE(ReadOutputs(), uint8_t(2));
}

QTEST_GUILESS_MAIN(OutputsTest)
#include "test_outputs.moc"
