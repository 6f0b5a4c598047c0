// Relays beyond the window's own clicks: several switched in one port write, pulses
// that switch a relay back after a time of the fake clock's timer, and the operator's
// names and pulse lengths. Every case asserts the exact output bytes written.

#include "BoxFixture.h"
#include "platform/Timer.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

Q_DECLARE_METATYPE(RelayChange)

namespace {

using Bytes = std::vector<int>;

// Relay numbers (from 1) as the bits of a RelayChange mask.
quint8 Relays(std::initializer_list<int> relays)
{
    quint8 mask = 0;
    for (int relay : relays)
        mask |= quint8(1 << (relay - 1));
    return mask;
}

} // namespace

class RelaysTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void severalInOneWrite_data();
    void severalInOneWrite();
    void refusals_data();
    void refusals();
    void pulseSwitchesBack_data();
    void pulseSwitchesBack();
    void laterCommandEndsPulse_data();
    void laterCommandEndsPulse();
    void pulseEndThatFailsIsReported();
    void names_data();
    void names();

private:
    // Puts the byte on the port with the manual boxes to match, then forgets the writes.
    void Start(quint8 outputs);
    RelayBox &box() { return f->box; }
    RecordingPort &port() { return f->port; }

    std::unique_ptr<BoxFixture> f;
};

void RelaysTest::init()
{
    f = std::make_unique<BoxFixture>();
}

void RelaysTest::cleanup()
{
    f.reset();
}

void RelaysTest::Start(quint8 outputs)
{
    box().SetQuietly([&](BoxModel &model) {
        for (int channel = 0; channel < Channels; ++channel)
            model.manual[channel] = outputs >> (7 - channel) & 1;
    });
    box().WriteOutputs(outputs);
    port().Clear();
}

void RelaysTest::severalInOneWrite_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<RelayChange>("change");
    QTest::addColumn<Bytes>("written");
    // Relay 1 is the byte's highest bit, relay 8 its lowest, as the manual boxes count.
    QTest::newRow("on 1 and 3") << 0x00 << RelayChange{Relays({1, 3}), 0, 0} << Bytes{0xA0};
    QTest::newRow("off 2") << 0xFF << RelayChange{0, Relays({2}), 0} << Bytes{0xBF};
    QTest::newRow("toggle 4 off, 5 on") << 0x10 << RelayChange{0, 0, Relays({4, 5})} << Bytes{0x08};
    QTest::newRow("on, off and toggle together") << 0x01 << RelayChange{Relays({1}), Relays({8}), Relays({2})}
                                                 << Bytes{0xC0};
    QTest::newRow("already so: nothing written") << 0xA0 << RelayChange{Relays({1, 3}), Relays({2}), 0} << Bytes{};
    QTest::newRow("nothing named") << 0x42 << RelayChange{} << Bytes{};
}

void RelaysTest::severalInOneWrite()
{
    QFETCH(int, before);
    QFETCH(RelayChange, change);
    QFETCH(Bytes, written);
    Start(quint8(before));
    QVERIFY(box().SetRelays(change).Ok());
    QCOMPARE(port().OutputWrites(), written);
    // The boxes follow the port, so the window shows what the relays hold.
    const int after = written.empty() ? before : written.back();
    for (int channel = 0; channel < Channels; ++channel)
        QCOMPARE(box().Model().manual[channel], bool(after >> (7 - channel) & 1));
}

void RelaysTest::refusals_data()
{
    QTest::addColumn<ControlMode>("mode");
    QTest::addColumn<std::function<Outcome(RelayBox &)>>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    using Command = std::function<Outcome(RelayBox &)>;
    const QString lightShow = QStringLiteral("manual switching is disabled in light_show mode");
    const QString range = QStringLiteral("a pulse lasts 10 ms to 86400000 ms");
    QTest::newRow("a relay named twice")
        << ControlMode::Manual << Command([](RelayBox &b) { return b.SetRelays({Relays({2}), 0, Relays({2})}); })
        << int(Outcome::BadValue) << QStringLiteral("a relay may be named once: on, off or toggle");
    QTest::newRow("several, light show")
        << ControlMode::LightShow << Command([](RelayBox &b) { return b.SetRelays({Relays({1}), 0, 0}); })
        << int(Outcome::NotNow) << lightShow;
    QTest::newRow("pulse, light show")
        << ControlMode::LightShow << Command([](RelayBox &b) { return b.Pulse(1, true, 500); })
        << int(Outcome::NotNow) << lightShow;
    QTest::newRow("pulse 9 ms") << ControlMode::Manual << Command([](RelayBox &b) { return b.Pulse(1, true, 9); })
                                << int(Outcome::BadValue) << range;
    QTest::newRow("pulse a day and 1 ms")
        << ControlMode::Manual << Command([](RelayBox &b) { return b.Pulse(1, true, MaxPulseMs + 1); })
        << int(Outcome::BadValue) << range;
    QTest::newRow("pulse with no length of its own")
        << ControlMode::Manual << Command([](RelayBox &b) { return b.Pulse(4, true, 0); }) << int(Outcome::BadValue)
        << QStringLiteral("relay 4 has no pulse length of its own: give one");
    QTest::newRow("pulse relay 9")
        << ControlMode::Manual << Command([](RelayBox &b) { return b.Pulse(9, true, 500); })
        << int(Outcome::BadValue) << QStringLiteral("no relay 9; relays are 1 to 8");
    QTest::newRow("pulse length 5 ms")
        << ControlMode::Manual << Command([](RelayBox &b) { return b.SetPulseLength(1, 5); })
        << int(Outcome::BadValue) << QStringLiteral("a pulse lasts 10 ms to 86400000 ms; 0 for none");
}

void RelaysTest::refusals()
{
    QFETCH(ControlMode, mode);
    QFETCH(std::function<Outcome(RelayBox &)>, command);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    box().PickMode(mode);
    port().Clear();
    const Outcome outcome = command(box());
    QCOMPARE(int(outcome.kind), kind);
    QCOMPARE(outcome.reason, reason);
    QCOMPARE(port().OutputWrites(), Bytes{});
    for (TTimer *timer : box().PulseTimers)
        QVERIFY(!timer->Enabled());
}

void RelaysTest::pulseSwitchesBack_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("defaultMs");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("lasts");
    QTest::addColumn<Bytes>("written");
    QTest::newRow("on for 500 ms") << 0x00 << true << 0 << 500 << 500 << Bytes{0x20, 0x00};
    QTest::newRow("off for 10 ms, others kept") << 0xFF << false << 0 << 10 << 10 << Bytes{0xDF, 0xFF};
    QTest::newRow("its own length") << 0x01 << true << 1500 << 0 << 1500 << Bytes{0x21, 0x01};
    QTest::newRow("a given length over its own") << 0x00 << true << 1500 << 40 << 40 << Bytes{0x20, 0x00};
    QTest::newRow("a whole day") << 0x00 << true << 0 << MaxPulseMs << MaxPulseMs << Bytes{0x20, 0x00};
    // Already on: the pulse still ends with the relay off.
    QTest::newRow("on while on") << 0x20 << true << 0 << 500 << 500 << Bytes{0x00};
}

// Relay 3 (bit 5) pulsed; its timer fired once, as the event loop fires it at the end.
void RelaysTest::pulseSwitchesBack()
{
    QFETCH(int, before);
    QFETCH(bool, on);
    QFETCH(int, defaultMs);
    QFETCH(int, ms);
    QFETCH(int, lasts);
    QFETCH(Bytes, written);
    Start(quint8(before));
    QVERIFY(box().SetPulseLength(3, defaultMs).Ok());
    QVERIFY(box().Pulse(3, on, ms).Ok());
    TTimer *timer = box().PulseTimers[2];
    QVERIFY(timer->Enabled());
    QCOMPARE(timer->Interval(), lasts);
    const ControlState::Relay pulsing = box().State().relayInfo[2];
    QCOMPARE(pulsing.pulseEnds, f->platform.clock.now.addMSecs(lasts));
    QCOMPARE(pulsing.pulseEndsOn, !on);

    timer->Fire();
    QCOMPARE(port().OutputWrites(), written);
    QVERIFY(!timer->Enabled());
    QCOMPARE(box().State().relayInfo[2].pulseEnds, std::nullopt);
    QCOMPARE(box().Model().manual[2], !on);
}

void RelaysTest::laterCommandEndsPulse_data()
{
    QTest::addColumn<std::function<void(RelayBox &)>>("command");
    QTest::addColumn<Bytes>("written"); // by the command, after the pulse's start
    using Command = std::function<void(RelayBox &)>;
    QTest::newRow("the same relay on") << Command([](RelayBox &b) { b.SetRelay(3, true); }) << Bytes{};
    QTest::newRow("the same relay off") << Command([](RelayBox &b) { b.SetRelay(3, false); }) << Bytes{0x00};
    QTest::newRow("toggled") << Command([](RelayBox &b) { b.SetRelays({0, 0, Relays({3})}); }) << Bytes{0x00};
    QTest::newRow("a new pulse") << Command([](RelayBox &b) { b.Pulse(3, false, 20); }) << Bytes{0x00};
    QTest::newRow("its box clicked") << Command([](RelayBox &b) { b.ManualItemClick(2); }) << Bytes{0x00};
    QTest::newRow("all on") << Command([](RelayBox &b) { b.SetAll(true); })
                            << Bytes{0xA0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xFF};
    QTest::newRow("another mode") << Command([](RelayBox &b) { b.PickMode(ControlMode::TimePoint); }) << Bytes{0x00};
}

// Whatever comes later for relay 3 decides its state: the old pulse's end, should
// its tick still come, writes nothing.
void RelaysTest::laterCommandEndsPulse()
{
    QFETCH(std::function<void(RelayBox &)>, command);
    QFETCH(Bytes, written);
    Start(0x00);
    QVERIFY(box().Pulse(3, true, 500).Ok());
    port().Clear();
    const QDateTime started = f->platform.clock.now;
    command(box());
    QCOMPARE(port().OutputWrites(), written);
    const auto ends = box().State().relayInfo[2].pulseEnds;
    QVERIFY(!ends || *ends == started.addMSecs(20)); // only the new pulse runs
    if (!ends) {
        box().PulseTimers[2]->Fire();
        QCOMPARE(port().OutputWrites(), written);
    }
}

// The port refuses the pulse's end: the timer says so as any timer's error and the
// pulse is over, not retried for ever; the box shows the relay off as asked.
void RelaysTest::pulseEndThatFailsIsReported()
{
    Start(0x00);
    QVERIFY(box().Pulse(1, true, 100).Ok());
    QSignalSpy faults(&box(), &BoxControl::Fault);
    port().failWrites = true;
    box().PulseTimers[0]->Fire();
    QCOMPARE(faults.size(), 1);
    QCOMPARE(faults[0][0].toString(), QStringLiteral("pulse end"));
    QVERIFY(!box().PulseTimers[0]->Enabled());
    QCOMPARE(box().State().relayInfo[0].pulseEnds, std::nullopt);
}

void RelaysTest::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("kept");
    QTest::newRow("latin") << "Pump" << true << "Pump";
    QTest::newRow("chinese") << "水泵" << true << "水泵";
    QTest::newRow("blanks around trimmed") << "  Gate 2 " << true << "Gate 2";
    QTest::newRow("markup is only text") << "<b>x</b> & \"y\"" << true << "<b>x</b> & \"y\"";
    QTest::newRow("emoji, one character each") << QString(32, QChar(0x2600)) << true << QString(32, QChar(0x2600));
    QTest::newRow("33 characters") << QString(33, QLatin1Char('a')) << false << "";
    QTest::newRow("32 characters beyond the BMP") << QString::fromUcs4(std::u32string(32, U'\U0001F4A1').data(), 32)
                                                  << true << QString::fromUcs4(std::u32string(32, U'\U0001F4A1').data(), 32);
    QTest::newRow("two lines") << "a\nb" << false << "";
    QTest::newRow("a tab") << "a\tb" << false << "";
    QTest::newRow("direction override") << QStringLiteral("pump\u202Egnp") << false << "";
    QTest::newRow("private use") << QString(QChar(0xE000)) << false << "";
    QTest::newRow("blanks only: no name") << "   " << true << "";
}

// Names are taken in any mode and leave the port alone; the state carries them.
void RelaysTest::names()
{
    QFETCH(QString, name);
    QFETCH(bool, taken);
    QFETCH(QString, kept);
    box().PickMode(ControlMode::LightShow);
    QVERIFY(box().SetRelayName(8, QStringLiteral("old")).Ok());
    port().Clear();
    QCoreApplication::processEvents(); // the changes above are announced
    QSignalSpy changed(&box(), &BoxControl::Changed);
    const Outcome outcome = box().SetRelayName(8, name);
    QCOMPARE(outcome.Ok(), taken);
    QCOMPARE(box().State().relayInfo[7].name, taken ? kept : QStringLiteral("old"));
    QCOMPARE(port().OutputWrites(), Bytes{});
    QCOMPARE(changed.wait(50), taken);
}

QTEST_GUILESS_MAIN(RelaysTest)
#include "test_relays.moc"
