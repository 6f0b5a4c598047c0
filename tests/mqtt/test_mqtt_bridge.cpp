// The real main window, offscreen on the recording port, put on a real broker: what
// it publishes, the commands it takes and refuses, and what network trouble does.

#include "MqttTestSupport.h"
#include "StderrCapture.h"
#include "WindowFixture.h"
#include "mqtt/MqttBridge.h"
#include "engine/RelayBox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <sys/resource.h>

namespace {

constexpr int Wait = 10000; // ms; every wait below ends as soon as its condition holds

const QString P = QStringLiteral("tolvane/box1");

MqttSettings Settings(int port, QStringList groups = {}, const QString &node = QStringLiteral("box1"))
{
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.node = node;
    settings.groups = groups;
    return settings;
}

// The process's peak resident memory, in KiB; zeroed first by Reset where the kernel allows.
struct PeakMemory {
    static void Reset()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    static long KiB()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    return line.mid(6).trimmed().split(' ').first().toLong();
            }
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
};

// A JSON object; none for an empty payload (nothing received yet).
QJsonObject Json(const QByteArray &payload)
{
    if (payload.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", payload.constData());
    return document.object();
}

// The port accesses of one output change: the byte, then the strobe 0, 1, 0.
std::vector<PortAccessRecord> OutputChange(int value)
{
    return {{'W', 0x378, uint32_t(value)}, {'W', 0x37A, 0}, {'W', 0x37A, 1}, {'W', 0x37A, 0}};
}

std::vector<PortAccessRecord> Writes(const RecordingPort &port)
{
    std::vector<PortAccessRecord> writes;
    for (const PortAccessRecord &access : port.accesses) {
        if (access.kind == 'W')
            writes.push_back(access);
    }
    return writes;
}

QString Yes(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Where the fake clock stands in the sun-time tests, and the box's place.
const QDate SunDay(2026, 12, 16);
const QTimeZone SunZone(3600);
const GeoPoint Berlin{52.52, 13.405};

// A sun time's clock time on SunDay in Berlin, as P/state writes it; null without one.
QJsonValue SunAt(const QString &text)
{
    const std::optional<QTime> at = SunTimeOn(*ParseSunTime(text), SunDay, Berlin, SunZone);
    return at ? QJsonValue(at->toString(QStringLiteral("HH:mm:ss"))) : QJsonValue();
}

} // namespace

class MqttBridgeTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void retainedStateAndDiscovery();
    void relayCommands();
    void allAndModeCommands();
    void refusedCommands_data();
    void refusedCommands();
    void retainedCommandRefused();
    void retainedOnlineSendsNoSecondDiscovery();
    void oversizedNeverArrives();
    void oversizedDroppedUnreadOn311();
    void errorsRateLimited();
    void nameGivenTwice();
    void nameClaimedAtOnce();
    void nameNotTakenByStrangers_data();
    void nameNotTakenByStrangers();
    void discoveryForAnyNode_data();
    void discoveryForAnyNode();
    void relayAvailability_data();
    void relayAvailability();
    void powerOnSelect();
    void powerOnNotKept();
    void relayChanges_data();
    void relayChanges();
    void boxStateAndGet();
    void noChangeAnswered_data();
    void noChangeAnswered();
    void relayNames_data();
    void relayNames();
    void discoveryFollowsNamesAndPulses();
    void forgetCoversEveryRetainedTopic();
    void lastChange_data();
    void lastChange();
    void lightShowToldOnce();
    void lastChangeCounted();
    void brokerOf311();
    void timerFaultsNamed();
    void groupCommands();
    void overnightCommand();
    void timeCommands();
    void timeRefusals();
    void sunTimesShown();
    void sunTimePointFires();
    void boxStateFitsAPacket();
    void brokerRestart();
    void brokerAbsentAtStart();

private:
    void StartBridge(QStringList groups = {}, const QString &node = QStringLiteral("box1"));
    // The bridge on a broker that speaks MQTT 3.1.1 only: the test's broker behind a
    // front that refuses MQTT 5.
    void StartBridgeBehind311(QProcess &front);
    // Publishes a command and waits until the window has taken it or refused it.
    void Send(const QString &topic, const QByteArray &payload, bool retain = false);
    // Waits for a refusal sent after everything the bridge has published so far: once
    // it is in, so is all that came before it.
    void AllIn();
    // The topics the broker keeps and their payloads, as a client connecting now gets them.
    void Kept(std::map<QString, QByteArray> &kept);
    // P/state as the test client last received it.
    QJsonObject BoxState() const { return Json(m_client->Last(P + "/state")); }

    std::unique_ptr<TestBroker> m_broker;
    std::unique_ptr<WindowFixture> m_fixture;
    RelayBox *m_control = nullptr;
    std::unique_ptr<MqttBridge> m_bridge;
    std::unique_ptr<TestClient> m_client;
};

void MqttBridgeTest::StartBridgeBehind311(QProcess &front)
{
    const int frontPort = FreePort();
    front.start(QStringLiteral("python3"), {QStringLiteral(MQTT311_FRONT), QString::number(frontPort),
                                            QString::number(m_broker->port)});
    QVERIFY(front.waitForReadyRead(Wait));
    m_bridge = std::make_unique<MqttBridge>(*m_control, Settings(frontPort));
    m_bridge->Start();
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->HoldsName(), Wait);
    QVERIFY(!m_bridge->SpeaksMqtt5());
}

void MqttBridgeTest::init()
{
    m_broker = std::make_unique<TestBroker>();
    m_fixture = std::make_unique<WindowFixture>();
    m_control = m_fixture->box.get();
}

void MqttBridgeTest::cleanup()
{
    m_client.reset();
    m_bridge.reset();
    m_control = nullptr;
    m_fixture.reset();
    m_broker.reset();
}

void MqttBridgeTest::StartBridge(QStringList groups, const QString &node)
{
    m_bridge = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port, groups, node));
    m_fixture->Tick(m_fixture->box->Timer1);
    m_bridge->Start();
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->Connected(), Wait);
    m_client = std::make_unique<TestClient>(m_broker->port);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Ready(), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(QStringLiteral("tolvane/%1/mode").arg(node)), Wait);
    m_fixture->port.Clear();
}

void MqttBridgeTest::Send(const QString &topic, const QByteArray &payload, bool retain)
{
    QSignalSpy handled(m_bridge.get(), &MqttBridge::MessageHandled);
    m_client->Publish(topic, payload, retain);
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, Wait);
}

void MqttBridgeTest::AllIn()
{
    const qsizetype errors = m_client->On(P + "/error").size();
    Send(P + "/relay/9/set", "ON");
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), errors + 1, Wait);
}

void MqttBridgeTest::Kept(std::map<QString, QByteArray> &kept)
{
    kept.clear();
    TestClient late(m_broker->port, "late");
    QTRY_VERIFY_WITH_TIMEOUT(late.Ready(), Wait);
    late.Publish(QStringLiteral("probe"), "after the retained ones");
    QTRY_VERIFY_WITH_TIMEOUT(late.Has(QStringLiteral("probe")), Wait);
    for (const ReceivedMessage &message : late.Received()) {
        if (message.retained && !message.payload.isEmpty())
            kept[message.topic] = message.payload;
    }
}

// A client that comes after the bridge finds every state and discovery topic kept.
void MqttBridgeTest::retainedStateAndDiscovery()
{
    m_fixture->port.registers[0x378] = 0xA1; // channels 1, 3 and 8 on
    StartBridge();
    // Everything is published by now; a client subscribing now gets what was kept.
    TestClient late(m_broker->port, "late");
    QTRY_VERIFY_WITH_TIMEOUT(late.Has("homeassistant/select/box1/mode/config"), Wait);
    std::map<QString, QByteArray> retained;
    for (const ReceivedMessage &message : late.Received()) {
        if (message.retained)
            retained[message.topic] = message.payload;
    }
    QCOMPARE(retained[P + "/status"], QByteArray("online"));
    QCOMPARE(retained[P + "/outputs"], QByteArray("A1"));
    QCOMPARE(retained[P + "/mode"], QByteArray("manual"));
    const char *states[] = {"ON", "OFF", "ON", "OFF", "OFF", "OFF", "OFF", "ON"};
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(retained[P + QStringLiteral("/relay/%1/state").arg(n)], QByteArray(states[n - 1]));

    const QStringList names{"第一路", "第二路", "第三路", "第四路", "第五路", "第六路", "第七路", "第八路"};
    for (int n = 1; n <= 8; ++n) {
        const QJsonObject config = Json(retained[QStringLiteral("homeassistant/switch/box1/relay%1/config").arg(n)]);
        QCOMPARE(config["name"].toString(), names[n - 1]);
        QCOMPARE(config["unique_id"].toString(), QStringLiteral("tolvane_box1_relay%1").arg(n));
        QCOMPARE(config["default_entity_id"].toString(), QStringLiteral("switch.tolvane_box1_relay%1").arg(n));
        QCOMPARE(config["origin"]["name"].toString(), QStringLiteral("Tolvane"));
        QCOMPARE(config["origin"]["sw_version"].toString(), QStringLiteral("1.1"));
        QCOMPARE(config["state_topic"].toString(), P + QStringLiteral("/relay/%1/state").arg(n));
        QCOMPARE(config["command_topic"].toString(), P + QStringLiteral("/relay/%1/set").arg(n));
        QCOMPARE(config["json_attributes_topic"].toString(), P + QStringLiteral("/relay/%1/last_change").arg(n));
        QCOMPARE(config["availability"][0]["topic"].toString(), P + "/status");
        QCOMPARE(config["availability"][1]["topic"].toString(), P + QStringLiteral("/relay/%1/available").arg(n));
        QCOMPARE(config["availability_mode"].toString(), QStringLiteral("all"));
        QCOMPARE(config["device"]["name"].toString(), QStringLiteral("Tolvane box1"));
        QCOMPARE(config["device"]["identifiers"][0].toString(), QStringLiteral("tolvane_box1"));
        QVERIFY(!config["device"]["model"].toString().isEmpty());
        QCOMPARE(config["device"]["sw_version"].toString(), QStringLiteral("1.1"));
    }
    const QJsonObject select = Json(retained["homeassistant/select/box1/mode/config"]);
    QCOMPARE(select["state_topic"].toString(), P + "/mode");
    QCOMPARE(select["command_topic"].toString(), P + "/mode/set");
    QCOMPARE(select["options"].toArray(), (QJsonArray{"manual", "light_show", "time_point", "time_period"}));
    QCOMPARE(select["default_entity_id"].toString(), QStringLiteral("select.tolvane_box1_mode"));
    QCOMPARE(select["device"]["identifiers"][0].toString(), QStringLiteral("tolvane_box1"));

    // Home Assistant coming back online gets the discovery again, after a pause.
    m_client->Clear();
    Send(QStringLiteral("homeassistant/status"), "online");
    QVERIFY(m_bridge->DiscoveryPending());
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has("homeassistant/select/box1/mode/config"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On("homeassistant/switch/box1/relay8/config").size(), 1, Wait);
    QVERIFY(Writes(m_fixture->port).empty());
}

// The broker is told the largest packet Tolvane takes: a larger message is dropped
// there and never reaches the program, not even as a refusal.
void MqttBridgeTest::oversizedNeverArrives()
{
    StartBridge();
    QVERIFY(m_bridge->SpeaksMqtt5());
    QSignalSpy handled(m_bridge.get(), &MqttBridge::MessageHandled);
    m_client->Publish(P + "/relay/1/set", QByteArray(1 << 20, 'O'));
    m_client->Publish(P + "/relay/1/set", QByteArray(5000, 'O'));
    Send(P + "/relay/2/set", "ON");
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled[0][0].toString(), P + "/relay/2/set");
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{0x40});
    QVERIFY(!m_client->Has(P + "/error"));
}

// Two instances given one node name: the one that came second hears that the name is
// held, says so once and keeps away for a minute; the first one stays connected,
// says so once too, and puts its retained state back.
void MqttBridgeTest::nameGivenTwice()
{
    StartBridge();
    QSignalSpy changes(m_bridge.get(), &MqttBridge::ConnectionChanged);
    StderrCapture errors;
    MqttBridge second(*m_control, Settings(m_broker->port));
    QSignalSpy secondChanges(&second, &MqttBridge::ConnectionChanged);
    second.Start();
    QTRY_COMPARE_WITH_TIMEOUT(secondChanges.size(), 2, Wait); // connected, then left
    // A pause of 50 to 70 s drawn when it left, less the time since: not the short
    // retry after a lost connection.
    QVERIFY(second.NextAttemptIn() > 40000);
    QVERIFY(m_bridge->Connected());
    QCOMPARE(changes.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/status"), QByteArray("online"), Wait);
    const QString text = errors.text();
    QCOMPARE(text.count("--mqtt-node box1 is given to two instances"), 2);
    QCOMPARE(text.count("this one keeps away"), 1);
}

// A broker of MQTT 3.1.1 refuses a CONNECT of 5: Tolvane says so once and connects
// with 3.1.1, where commands work as before.
void MqttBridgeTest::brokerOf311()
{
    QProcess front;
    StderrCapture errors;
    StartBridgeBehind311(front);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(errors.text().count("does not speak MQTT 5; using MQTT 3.1.1"), 1);
    m_client = std::make_unique<TestClient>(m_broker->port);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Ready(), Wait);
    m_fixture->port.Clear();
    Send(P + "/relay/8/set", "ON");
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{0x01});
    m_bridge.reset();
    front.kill();
    front.waitForFinished();
}

// A fault in a timer's handler reaches P/error named by the timer, once for a fault
// that repeats tick after tick, as the window reports it.
void MqttBridgeTest::timerFaultsNamed()
{
    StartBridge();
    m_fixture->port.failReads = true;
    m_fixture->Tick(m_fixture->box->Timer1);
    m_fixture->Tick(m_fixture->box->Timer1);
    Send(P + "/relay/9/set", "ON"); // a refusal after them: once it is there, so are they
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), 2, Wait);
    QCOMPARE(m_client->On(P + "/error")[0], QByteArray("lamp refresh: Reading port failed."));
}

// Home Assistant's retained "online" comes with the subscription, right after the
// discovery went out: it asks for nothing more.
void MqttBridgeTest::retainedOnlineSendsNoSecondDiscovery()
{
    {
        TestClient homeAssistant(m_broker->port, "ha");
        QTRY_VERIFY_WITH_TIMEOUT(homeAssistant.Ready(), Wait);
        homeAssistant.Publish(QStringLiteral("homeassistant/status"), "online", true);
        QTRY_VERIFY_WITH_TIMEOUT(homeAssistant.Has("homeassistant/status"), Wait);
    }
    m_bridge = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port));
    QSignalSpy handled(m_bridge.get(), &MqttBridge::MessageHandled);
    m_bridge->Start();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, Wait);
    QCOMPARE(handled[0][0].toString(), QStringLiteral("homeassistant/status"));
    QVERIFY(!m_bridge->DiscoveryPending());
}

// A relay command does what checking the box does; its state follows at once.
void MqttBridgeTest::relayCommands()
{
    StartBridge();
    Send(P + "/relay/2/set", "ON");
    QCOMPARE(Writes(m_fixture->port), OutputChange(64));
    QVERIFY(m_fixture->form->manualBox[1]->isChecked());
    // The write is read back at once, and that read is what is published.
    QCOMPARE(m_fixture->port.accesses.back(), (PortAccessRecord{'R', 0x378, 64}));
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/outputs"), QByteArray("40"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/relay/2/state"), QByteArray("ON"), Wait);

    m_fixture->port.Clear();
    Send(P + "/relay/2/set", "OFF");
    QCOMPARE(Writes(m_fixture->port), OutputChange(0));
    // The box already in the asked state: as a click that changes nothing, no write.
    m_fixture->port.Clear();
    Send(P + "/relay/2/set", "OFF");
    QVERIFY(Writes(m_fixture->port).empty());
    QVERIFY(!m_client->Has(P + "/error"));
}

void MqttBridgeTest::allAndModeCommands()
{
    StartBridge();
    Send(P + "/all/set", "ON");
    QCOMPARE(m_fixture->port.OutputWrites(), (std::vector<int>{128, 192, 224, 240, 248, 252, 254, 255, 255}));
    m_fixture->port.Clear();
    Send(P + "/all/set", "OFF");
    QCOMPARE(m_fixture->port.OutputWrites(), (std::vector<int>{127, 63, 31, 15, 7, 3, 1, 0, 0}));

    m_fixture->port.Clear();
    Send(P + "/mode/set", "time_period");
    QVERIFY(m_fixture->form->modeButton[int(ControlMode::TimePeriod)]->isChecked());
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{0});
    m_fixture->Tick(m_fixture->box->Timer1);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/mode"), QByteArray("time_period"), Wait);
    // "全开" stays usable in the time-period mode.
    m_fixture->port.Clear();
    Send(P + "/all/set", "ON");
    QCOMPARE(m_fixture->port.OutputWrites().back(), 255);
    // The active mode chosen again: nothing.
    m_fixture->port.Clear();
    Send(P + "/mode/set", "time_period");
    QVERIFY(Writes(m_fixture->port).empty());
    QVERIFY(!m_client->Has(P + "/error"));
}

// Each command the window would not take now changes nothing and gets one reason on
// P/error that names its topic.
void MqttBridgeTest::refusedCommands_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");
    const QByteArray on("ON");
    QTest::newRow("relay in light show") << "light_show" << "/relay/1/set" << on << "disabled in light_show mode";
    QTest::newRow("relay in time point") << "time_point" << "/relay/8/set" << on << "disabled in time_point mode";
    QTest::newRow("relay in time period") << "time_period" << "/relay/3/set" << on << "disabled in time_period mode";
    QTest::newRow("all on in light show") << "light_show" << "/all/set" << on << "全开 is disabled";
    QTest::newRow("all off in time point") << "time_point" << "/all/set" << QByteArray("OFF") << "全关 is disabled";
    QTest::newRow("lower case") << "manual" << "/relay/1/set" << QByteArray("on") << "must be ON, OFF or TOGGLE";
    QTest::newRow("toggle in lower case") << "manual" << "/relay/1/set" << QByteArray("toggle") << "must be ON, OFF or TOGGLE";
    QTest::newRow("empty") << "manual" << "/relay/1/set" << QByteArray() << "must be ON, OFF or TOGGLE";
    QTest::newRow("trailing newline") << "manual" << "/all/set" << QByteArray("ON\n") << "must be ON or OFF";
    QTest::newRow("binary") << "manual" << "/relay/1/set" << QByteArray("O\0N\xff", 4) << "must be ON, OFF or TOGGLE";
    QTest::newRow("257 bytes") << "manual" << "/relay/1/set" << QByteArray(257, 'N') << "longer than 256 bytes";
    QTest::newRow("256 bytes") << "manual" << "/mode/set" << QByteArray(256, 'm') << "must be manual, light_show";
    QTest::newRow("toggle in light show") << "light_show" << "/relay/2/set" << QByteArray("TOGGLE")
                                          << "disabled in light_show mode";
    QTest::newRow("relay 0") << "manual" << "/relay/0/set" << on << "relays are 1 to 8";
    QTest::newRow("relay 9") << "manual" << "/relay/9/set" << on << "relays are 1 to 8";
    QTest::newRow("relay 01") << "manual" << "/relay/01/set" << on << "relays are 1 to 8";
    QTest::newRow("relay one") << "manual" << "/relay/one/set" << on << "relays are 1 to 8";
    QTest::newRow("overnight in manual") << "manual" << "/schedule/2/overnight/set" << on
                                         << "the overnight setting of page 2 is disabled in manual mode";
    QTest::newRow("overnight page 9") << "time_period" << "/schedule/9/overnight/set" << on
                                      << "schedule pages are 1 to 8";
    QTest::newRow("overnight lower case") << "time_period" << "/schedule/1/overnight/set" << QByteArray("on")
                                          << "must be ON or OFF";

    const QString pulseWords = "must be a length in ms, ON or OFF, or both (ON 500)";
    QTest::newRow("pulse in time point") << "time_point" << "/relay/1/pulse" << QByteArray("500") << "disabled in time_point mode";
    QTest::newRow("pulse without a length of its own") << "manual" << "/relay/3/pulse" << QByteArray("ON")
                                                       << "relay 3 has no pulse length of its own";
    QTest::newRow("pulse of 9 ms") << "manual" << "/relay/1/pulse" << QByteArray("9") << "a pulse lasts 10 ms to 86400000 ms";
    QTest::newRow("pulse over a day") << "manual" << "/relay/1/pulse" << QByteArray("OFF 86400001")
                                      << "a pulse lasts 10 ms to 86400000 ms";
    QTest::newRow("pulse of ten digits") << "manual" << "/relay/1/pulse" << QByteArray("4294967796") << pulseWords;
    QTest::newRow("pulse in lower case") << "manual" << "/relay/1/pulse" << QByteArray("on 500") << pulseWords;
    QTest::newRow("pulse, two blanks") << "manual" << "/relay/1/pulse" << QByteArray("ON  500") << pulseWords;
    QTest::newRow("pulse, length first") << "manual" << "/relay/1/pulse" << QByteArray("500 ON") << pulseWords;
    QTest::newRow("pulse negative") << "manual" << "/relay/1/pulse" << QByteArray("-500") << pulseWords;
    QTest::newRow("pulse in hex") << "manual" << "/relay/1/pulse" << QByteArray("0x1f4") << pulseWords;
    QTest::newRow("pulse, unit") << "manual" << "/relay/1/pulse" << QByteArray("500ms") << pulseWords;
    QTest::newRow("pulse of relay 9") << "manual" << "/relay/9/pulse" << QByteArray("500") << "relays are 1 to 8";

    const QString object = R"(payload must be a JSON object such as {"on":[1,3],"off":[2],"toggle":[4]})";
    QTest::newRow("relays in light show") << "light_show" << "/relays/set" << QByteArray(R"({"on":[1]})")
                                          << "disabled in light_show mode";
    QTest::newRow("relays, one in two lists") << "manual" << "/relays/set" << QByteArray(R"({"on":[1,2],"toggle":[2]})")
                                              << "a relay may be named once";
    QTest::newRow("relays, unclosed") << "manual" << "/relays/set" << QByteArray(R"({"on":[1])") << object;
    QTest::newRow("relays, a list") << "manual" << "/relays/set" << QByteArray("[1,2]") << object;
    QTest::newRow("relays, empty") << "manual" << "/relays/set" << QByteArray() << object;
    QTest::newRow("relays, trailing text") << "manual" << "/relays/set" << QByteArray(R"({"on":[1]} x)") << object;
    QTest::newRow("relays, nested deep") << "manual" << "/relays/set" << QByteArray(120, '[') + QByteArray(120, ']') << object;
    QTest::newRow("relays, invalid UTF-8") << "manual" << "/relays/set" << QByteArray("{\"o\xff\":[1]}") << object;
    QTest::newRow("relays, unknown key") << "manual" << "/relays/set" << QByteArray(R"({"on":[1],"flip":[2]})")
                                         << "unknown key 'flip'; the keys are on, off and toggle";
    QTest::newRow("relays, key with a newline") << "manual" << "/relays/set" << QByteArray(R"({"a\nb":[2]})")
                                                << "unknown key 'a?b'";
    QTest::newRow("relays, fraction") << "manual" << "/relays/set" << QByteArray(R"({"on":[1.5]})")
                                      << "'on' must be a list of relay numbers from 1 to 8";
    QTest::newRow("relays, number as text") << "manual" << "/relays/set" << QByteArray(R"({"off":["2"]})")
                                            << "'off' must be a list of relay numbers from 1 to 8";
    QTest::newRow("relays, relay 9") << "manual" << "/relays/set" << QByteArray(R"({"toggle":[9]})")
                                     << "'toggle' must be a list of relay numbers from 1 to 8";
    QTest::newRow("relays, relay 0") << "manual" << "/relays/set" << QByteArray(R"({"on":[0]})") << "'on' must be a list";
    QTest::newRow("relays, huge number") << "manual" << "/relays/set" << QByteArray(R"({"on":[4294967297]})")
                                         << "'on' must be a list";
    QTest::newRow("relays, not a list") << "manual" << "/relays/set" << QByteArray(R"({"on":1})") << "'on' must be a list";

    const QString unnameable = "a relay's name is at most 32 letters";
    QTest::newRow("name with a newline") << "manual" << "/relay/4/name/set" << QByteArray("Pump\nValve") << unnameable;
    QTest::newRow("name with an escape") << "manual" << "/relay/4/name/set" << QByteArray("\x1b[31mPump") << unnameable;
    QTest::newRow("name with NUL") << "manual" << "/relay/4/name/set" << QByteArray("Pu\0mp", 5) << unnameable;
    QTest::newRow("name turned right to left") << "manual" << "/relay/4/name/set" << QByteArray("\u202epmuP") << unnameable;
    QTest::newRow("name of 33 characters") << "manual" << "/relay/4/name/set" << QString(33, QChar(0x6CF5)).toUtf8()
                                           << unnameable;
    QTest::newRow("name not UTF-8") << "manual" << "/relay/4/name/set" << QByteArray("Pump\xff\xfe") << "payload must be UTF-8 text";
    QTest::newRow("name of 300 bytes") << "manual" << "/relay/4/name/set" << QString(100, QChar(0x6CF5)).toUtf8()
                                       << "payload longer than 256 bytes";
    QTest::newRow("name of relay 0") << "manual" << "/relay/0/name/set" << QByteArray("Pump") << "relays are 1 to 8";

    const QString length = "payload must be a pulse length in ms, 0 for none";
    QTest::newRow("pulse length empty") << "manual" << "/relay/2/pulse_ms/set" << QByteArray() << length;
    QTest::newRow("pulse length negative") << "manual" << "/relay/2/pulse_ms/set" << QByteArray("-1") << length;
    QTest::newRow("pulse length with a blank") << "manual" << "/relay/2/pulse_ms/set" << QByteArray(" 500") << length;
    QTest::newRow("pulse length in seconds") << "manual" << "/relay/2/pulse_ms/set" << QByteArray("1.5") << length;
    QTest::newRow("pulse length too short") << "manual" << "/relay/2/pulse_ms/set" << QByteArray("9")
                                            << "a pulse lasts 10 ms to 86400000 ms; 0 for none";
    QTest::newRow("pulse length over a day") << "manual" << "/relay/2/pulse_ms/set" << QByteArray("86400001")
                                             << "a pulse lasts 10 ms to 86400000 ms; 0 for none";

    QTest::newRow("get with a payload") << "manual" << "/get" << QByteArray("all") << "payload must be empty";
}

void MqttBridgeTest::refusedCommands()
{
    QFETCH(QString, mode);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    StartBridge();
    if (mode != QLatin1String("manual"))
        Send(P + "/mode/set", mode.toUtf8());
    m_fixture->port.Clear();
    m_fixture->platform.dialogs.messages.clear();

    Send(P + topic, payload);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), 1, Wait);
    const QString error = QString::fromUtf8(m_client->Last(P + "/error"));
    QVERIFY2(error.startsWith(P + topic + ": "), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!error.contains('\n'));
    QVERIFY(Writes(m_fixture->port).empty());
    QVERIFY(m_fixture->platform.dialogs.messages.isEmpty());
    QVERIFY(m_fixture->platform.dialogs.errors.isEmpty());
    for (const ControlState::Relay &relay : m_control->State().relayInfo)
        QCOMPARE(relay, ControlState::Relay{});
    for (const ReceivedMessage &message : m_client->Received()) {
        if (message.topic == P + "/error")
            QVERIFY(!message.retained);
    }
}

// A command the broker kept would switch the relays again at every connection: it
// is refused.
void MqttBridgeTest::retainedCommandRefused()
{
    {
        TestClient early(m_broker->port, "early");
        QTRY_VERIFY_WITH_TIMEOUT(early.Ready(), Wait);
        early.Publish(P + "/relay/1/set", "ON", true);
        QTRY_VERIFY_WITH_TIMEOUT(early.Has(P + "/relay/1/set"), Wait);
    }
    m_bridge = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port));
    QSignalSpy handled(m_bridge.get(), &MqttBridge::MessageHandled);
    m_fixture->port.Clear();
    m_bridge->Start();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, Wait);
    QCOMPARE(handled[0][1].toString(), QStringLiteral("retained commands are not carried out"));
    QVERIFY(Writes(m_fixture->port).empty());

    // Published with the retain flag while connected: delivered at once, and still
    // recognised as retained.
    m_client = std::make_unique<TestClient>(m_broker->port);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Ready(), Wait);
    Send(P + "/relay/2/set", "ON", true);
    QCOMPARE(handled.last()[1].toString(), QStringLiteral("retained commands are not carried out"));
    // Every other command too, each with a payload it would take live.
    const std::pair<const char *, QByteArray> commands[] = {
        {"/relay/1/set", "TOGGLE"},     {"/relays/set", R"({"on":[1]})"}, {"/relay/1/pulse", "ON 500"},
        {"/relay/1/name/set", "Pump"}, {"/relay/1/pulse_ms/set", "500"}, {"/get", ""},
    };
    for (const auto &[topic, payload] : commands) {
        Send(P + topic, payload, true);
        QCOMPARE(handled.last()[1].toString(), QStringLiteral("retained commands are not carried out"));
    }
    QVERIFY(Writes(m_fixture->port).empty());
    QCOMPARE(m_control->State().relayInfo[0], ControlState::Relay{});

    // The time points' and the schedule's, each after the live commands that make the
    // box take it ("topic payload").
    const std::pair<QStringList, QList<std::pair<const char *, QByteArray>>> timed[] = {
        {{"/mode/set time_point", "/time-point/1/choose "},
         {{"/time-point/2/choose", ""}, {"/time-point/1/time/set", "18:00:00"}, {"/time-point/1/arm/set", "OFF"}}},
        {{"/mode/set time_period"},
         {{"/schedule/1/period/1/start/set", "08:00:00"}, {"/schedule/1/period/1/end/set", "09:00:00"},
          {"/schedule/1/period/1/enabled/set", "OFF"}, {"/schedule/arm", ""}}},
    };
    for (const auto &[live, kept] : timed) {
        for (const QString &step : live)
            Send(P + step.section(' ', 0, 0), step.section(' ', 1).toUtf8());
        m_fixture->port.Clear();
        const ControlState before = m_control->State();
        for (const auto &[topic, payload] : kept) {
            Send(P + topic, payload, true);
            QCOMPARE(handled.last()[1].toString(), QStringLiteral("retained commands are not carried out"));
        }
        QVERIFY(Writes(m_fixture->port).empty());
        QVERIFY(m_control->State() == before);
    }
}

// A group command reaches the instance that joined the group, not one that did not.
void MqttBridgeTest::groupCommands()
{
    StartBridge({QStringLiteral("shop"), QStringLiteral("front")});
    Send(QStringLiteral("tolvane/group/front/relay/1/set"), "ON");
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{128});
    m_fixture->port.Clear();
    Send(QStringLiteral("tolvane/group/shop/mode/set"), "light_show");
    QCOMPARE(m_fixture->port.OutputWrites(), (std::vector<int>{0, 0}));
    m_fixture->port.Clear();
    m_client->Publish(QStringLiteral("tolvane/group/back/mode/set"), "manual"); // not joined
    Send(QStringLiteral("tolvane/group/shop/all/set"), "ON");
    QVERIFY(Writes(m_fixture->port).empty());
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/error"),
                              QByteArray("tolvane/group/shop/all/set: 全开 is disabled in light_show mode"), Wait);
    QVERIFY(m_fixture->form->modeButton[int(ControlMode::LightShow)]->isChecked());
}

// A schedule page's periods past midnight, turned on and off again; the port sees
// nothing of it.
void MqttBridgeTest::overnightCommand()
{
    StartBridge();
    Send(P + "/mode/set", "time_period");
    m_fixture->port.Clear();
    Send(P + "/schedule/3/overnight/set", "ON");
    QVERIFY(m_control->Model().pages[2].overnight);
    Send(P + "/schedule/3/overnight/set", "OFF");
    QVERIFY(!m_control->Model().pages[2].overnight);
    QVERIFY(Writes(m_fixture->port).empty());
    QVERIFY(m_client->On(P + "/error").isEmpty());
}

// Time-point row n as a test reads it.
QString PointRow(const ControlState &s, int n)
{
    const ControlState::TimePointRow &r = s.timePoints[n - 1];
    return QStringLiteral("chosen %1, %2, off %3, on %4").arg(Yes(r.chosen.on), r.time.text, Yes(r.off.on), Yes(r.on.on));
}

// Period 3 of schedule page n as a test reads it, and whether the schedule is armed.
QString Period(const ControlState &s, int n)
{
    const ControlState::Period &p = s.schedule[n - 1].periods[2];
    return QStringLiteral("%1 %2-%3, armed %4").arg(Yes(p.enabled.on), p.start.text, p.end.text, Yes(s.scheduleArmed));
}

// The time points' and the schedule's commands taken, in turn on one bridge, each on
// a row or page of its own after the commands that set its scene ("topic payload";
// choosing a row disarms every row): what the box then holds and the bytes written
// to the port. Each is answered with P/state, changed or not.
void MqttBridgeTest::timeCommands()
{
    struct Case {
        const char *name;
        QStringList before;
        const char *topic;
        QByteArray payload;
        std::vector<int> writes;
        std::function<QString(const ControlState &)> probe;
        QString value;
    };
    const Case cases[] = {
        {"choose a row", {"/mode/set time_point"}, "/time-point/1/choose", "", {0x00},
         [](const ControlState &s) { return PointRow(s, 1); }, "chosen true, 18:01:55, off false, on false"},
        {"choose the chosen row", {"/time-point/2/choose"}, "/time-point/2/choose", "", {},
         [](const ControlState &s) { return PointRow(s, 2); }, "chosen true, 在此输入时间, off false, on false"},
        {"time of the chosen row", {"/time-point/3/choose"}, "/time-point/3/time/set", "18:30:00", {},
         [](const ControlState &s) { return PointRow(s, 3); }, "chosen true, 18:30:00, off false, on false"},
        {"time as it was", {"/time-point/4/choose", "/time-point/4/time/set 18:30:00"}, "/time-point/4/time/set",
         "18:30:00", {}, [](const ControlState &s) { return PointRow(s, 4); }, "chosen true, 18:30:00, off false, on false"},
        {"arm to switch off", {"/time-point/5/choose", "/time-point/5/time/set 18:30:00"}, "/time-point/5/arm/set", "OFF",
         {0x08}, [](const ControlState &s) { return PointRow(s, 5); }, "chosen true, 18:30:00, off true, on false"},
        {"arm to switch on", {"/time-point/6/choose", "/time-point/6/time/set 18:30:00"}, "/time-point/6/arm/set", "ON",
         {0x00}, [](const ControlState &s) { return PointRow(s, 6); }, "chosen true, 18:30:00, off false, on true"},
        {"armed off, then on", {"/time-point/7/choose", "/time-point/7/time/set 18:30:00", "/time-point/7/arm/set OFF"},
         "/time-point/7/arm/set", "ON", {0x00}, [](const ControlState &s) { return PointRow(s, 7); },
         "chosen true, 18:30:00, off false, on true"},
        {"none where none is armed", {"/time-point/8/choose", "/time-point/8/time/set 18:30:00"}, "/time-point/8/arm/set",
         "NONE", {}, [](const ControlState &s) { return PointRow(s, 8); }, "chosen true, 18:30:00, off false, on false"},
        {"start of a period", {"/mode/set time_period"}, "/schedule/1/period/3/start/set", "06:00:00", {},
         [](const ControlState &s) { return Period(s, 1); }, "true 06:00:00-17:00:50, armed false"},
        {"end of a period", {}, "/schedule/2/period/3/end/set", "07:15:00", {},
         [](const ControlState &s) { return Period(s, 2); }, "true 17:00:42-07:15:00, armed false"},
        {"period off", {}, "/schedule/3/period/3/enabled/set", "OFF", {},
         [](const ControlState &s) { return Period(s, 3); }, "false 17:00:45-17:00:55, armed false"},
        {"arm the schedule", {}, "/schedule/arm", "", {}, [](const ControlState &s) { return Period(s, 4); },
         "true 17:00:47-17:00:57, armed true"},
        {"stop it", {}, "/schedule/stop", "", {0x00}, [](const ControlState &s) { return Period(s, 4); },
         "true 17:00:47-17:00:57, armed false"},
    };
    StartBridge();
    for (const Case &taken : cases) {
        for (const QString &step : taken.before)
            Send(P + step.section(' ', 0, 0), step.section(' ', 1).toUtf8());
        m_fixture->port.Clear();
        m_client->Clear();
        Send(P + taken.topic, taken.payload);
        QVERIFY2(m_fixture->port.OutputWrites() == taken.writes, taken.name);
        QCOMPARE(taken.probe(m_control->State()), taken.value);
        AllIn();
        QVERIFY2(m_client->On(P + "/error").size() == 1, taken.name); // AllIn's own
        QVERIFY2(m_client->Has(P + "/state"), taken.name);
    }
    QVERIFY(m_fixture->platform.dialogs.messages.isEmpty());
}

// The time points' and the schedule's commands the box does not take, in turn on one
// bridge: each after the commands that set the scene ("topic payload"), refused with
// one line on P/error, the box and the port untouched. A sun time without the box's
// place is refused with the box's reason; hostile texts never reach the box.
void MqttBridgeTest::timeRefusals()
{
    const QString noPlace = "a sun time needs the box's place: start Tolvane with --location LAT,LON";
    const QString untypeable = "payload must be a time of at most 32 characters on one line, "
                               "without control or format characters";
    const QStringList pointSet{"/mode/set time_point", "/time-point/2/choose", "/time-point/2/time/set 18:30:00"};
    const QStringList periods{"/mode/set time_period"};
    struct Case {
        QStringList before;
        const char *topic;
        QByteArray payload;
        QString reason;
    };
    // In an order in which no scene undoes an earlier one's: arming comes last.
    const Case cases[] = {
        {{"/mode/set manual"}, "/time-point/2/choose", "", "time-point row 2 is disabled in manual mode"},
        {{}, "/time-point/1/time/set", "18:30:00", "the time of row 1 is disabled in manual mode"},
        {{}, "/schedule/2/period/3/start/set", "06:00:00", "the start of period 3 of page 2 is disabled in manual mode"},
        {{}, "/schedule/arm", "", "arming the schedule is disabled in manual mode"},
        {pointSet, "/time-point/2/choose", "x", "payload must be empty"},
        {pointSet, "/time-point/9/choose", "", "no time-point row '9'; time-point rows are 1 to 8"},
        {pointSet, "/time-point/02/choose", "", "no time-point row '02'; time-point rows are 1 to 8"},
        {pointSet, "/time-point/2/time/set", "日落+00:30", "the time of row 2: " + noPlace},
        {pointSet, "/time-point/2/time/set", "sunset", "the time of row 2: " + noPlace},
        {pointSet, "/time-point/3/time/set", "18:30:00", "the time of row 3 cannot be changed now"},
        {pointSet, "/time-point/2/time/set", "18:30:00\n", untypeable},
        {pointSet, "/time-point/2/time/set", "\x1b[2J18:30:00", untypeable},
        {pointSet, "/time-point/2/time/set", QByteArray("18:30\0:00", 9), untypeable},
        {pointSet, "/time-point/2/time/set", "\u202e00:03:81", untypeable},
        {pointSet, "/time-point/2/time/set", QByteArray(33, '0'), untypeable},
        {pointSet, "/time-point/2/time/set", "18:30\xff", untypeable},
        {pointSet, "/time-point/2/time/set", QByteArray(300, '1'), "payload longer than 256 bytes"},
        {pointSet, "/time-point/2/arm/set", "off", "payload must be OFF, ON or NONE"},
        {pointSet, "/time-point/1/arm/set", "ON", "the on box of row 1 cannot be changed now"},
        {pointSet + QStringList{"/time-point/2/arm/set OFF"}, "/time-point/2/arm/set", "NONE",
         "the off box of row 2 cannot be changed now"},
        {periods, "/schedule/2/period/3/end/set", "dusk", "the end of period 3 of page 2: " + noPlace},
        {periods, "/schedule/2/period/3/start/set", "sunset\t", untypeable},
        {periods, "/schedule/2/period/4/start/set", "06:00:00", "no period '4'; periods are 1 to 3"},
        {periods, "/schedule/2/period/0/end/set", "06:00:00", "no period '0'; periods are 1 to 3"},
        {periods, "/schedule/9/period/1/start/set", "06:00:00", "no schedule page '9'; schedule pages are 1 to 8"},
        {periods, "/schedule/2/period/3/enabled/set", "on", "payload must be ON or OFF"},
        {periods, "/schedule/stop", "", "the schedule is not armed"},
        {periods, "/schedule/arm", "now", "payload must be empty"},
        {{"/schedule/2/period/3/enabled/set OFF"}, "/schedule/2/period/3/start/set", "06:00:00",
         "the start of period 3 of page 2 cannot be changed now"},
        {{"/schedule/arm"}, "/schedule/1/period/1/start/set", "06:00:00",
         "the start of period 1 of page 1 is disabled until the schedule is stopped"},
    };
    StartBridge();
    qsizetype errors = 0;
    for (const Case &refused : cases) {
        for (const QString &step : refused.before)
            Send(P + step.section(' ', 0, 0), step.section(' ', 1).toUtf8());
        m_fixture->port.Clear();
        const ControlState before = m_control->State();
        Send(P + refused.topic, refused.payload);
        QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), errors + 1, Wait);
        errors = m_client->On(P + "/error").size();
        QCOMPARE(QString::fromUtf8(m_client->Last(P + "/error")), P + refused.topic + ": " + refused.reason);
        QVERIFY2(m_control->State() == before, refused.topic);
        QVERIFY2(Writes(m_fixture->port).empty(), refused.topic);
    }
    QVERIFY(m_fixture->platform.dialogs.messages.isEmpty());
}

// Sun times typed over MQTT, with the box's place given, in turn on one bridge:
// P/state shows each as typed and with its clock time on the fake clock's day (null
// on a day without it), for a time point and for both ends of a period; a clock time
// has no sun key.
void MqttBridgeTest::sunTimesShown()
{
    const std::pair<QString, QJsonValue> texts[] = {
        {"sunset", SunAt("sunset")},
        {"sunrise-1:15", SunAt("sunrise-1:15")},
        {"日落+00:30", SunAt("日落+00:30")},
        {"dawn", SunAt("dawn")},
        {"dusk", SunAt("dusk")},
        {" 日出 - 0:05:30 ", SunAt(" 日出 - 0:05:30 ")},
        {"日落+12:00", QJsonValue()}, // on the next day
        {"18:30:00", QJsonValue(QJsonValue::Undefined)},
    };
    m_fixture->SetClock(QDateTime(SunDay, QTime(12, 0), SunZone));
    m_control->SetQuietly([](BoxModel &m) { m.location = Berlin; });
    StartBridge();
    for (const auto &[text, sun] : texts) {
        Send(P + "/mode/set", "time_point");
        Send(P + "/time-point/1/choose", "");
        Send(P + "/time-point/1/time/set", text.toUtf8());
        Send(P + "/mode/set", "time_period");
        Send(P + "/schedule/4/period/2/start/set", text.toUtf8());
        Send(P + "/schedule/4/period/2/end/set", text.toUtf8());
        AllIn();
        const QJsonObject box = BoxState();
        const QJsonObject row = box["timePoints"][0].toObject();
        const QJsonObject period = box["schedule"]["pages"][3]["periods"][1].toObject();
        QCOMPARE(row["text"].toString(), text);
        QVERIFY2(row.value("sun") == sun, qPrintable(text));
        QCOMPARE(period["start"].toString(), text);
        QVERIFY2(period.value("startSun") == sun, qPrintable(text));
        QCOMPARE(period["end"].toString(), text);
        QVERIFY2(period.value("endSun") == sun, qPrintable(text));
        QCOMPARE(box["location"], (QJsonValue(QJsonObject{{"latitude", 52.52}, {"longitude", 13.405}})));
    }
    QCOMPARE(m_client->On(P + "/error").size(), qsizetype(std::size(texts))); // AllIn's own
}

// A time point set to a sun time over MQTT and armed switches its relay at that second
// of the fake clock's day, not a second before, and is then disarmed.
void MqttBridgeTest::sunTimePointFires()
{
    const QString text = QStringLiteral("日落+00:30");
    const QTime at = SunTimeOn(*ParseSunTime(text), SunDay, Berlin, SunZone).value();
    m_fixture->SetClock(QDateTime(SunDay, QTime(12, 0), SunZone));
    m_control->SetQuietly([](BoxModel &m) { m.location = Berlin; });
    StartBridge();
    Send(P + "/mode/set", "time_point");
    Send(P + "/time-point/3/choose", "");
    Send(P + "/time-point/3/time/set", text.toUtf8());
    Send(P + "/time-point/3/arm/set", "ON");
    // The commands are carried out in order: once the last one shows, all have.
    QTRY_COMPARE_WITH_TIMEOUT(BoxState()["timePoints"][2]["armed"].toString(), QStringLiteral("on"), Wait);
    QCOMPARE(BoxState()["timePoints"][2]["sun"].toString(), at.toString("HH:mm:ss"));

    m_fixture->port.Clear();
    m_fixture->SetClock(QDateTime(SunDay, at.addSecs(-1), SunZone));
    m_control->Timer3->Fire();
    QVERIFY(Writes(m_fixture->port).empty());
    m_fixture->SetClock(QDateTime(SunDay, at, SunZone));
    m_control->Timer3->Fire();
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{0x20});
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/relay/3/state"), QByteArray("ON"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(BoxState()["timePoints"][2]["armed"].toString(), QStringLiteral("none"), Wait);
    QVERIFY(!m_client->Has(P + "/error"));
}

// The whole box at its longest, in turn on one bridge: every name and text 32
// characters of four bytes, every text a sun time padded with blanks at a place, or
// every one of quotes and backslashes, with a pulse running on every relay. P/state
// still fits the largest packet Tolvane takes, its names and texts cut short and
// marked.
void MqttBridgeTest::boxStateFitsAPacket()
{
    const QString flames = QString::fromUcs4(std::u32string(32, U'\U0001F525').c_str(), 32);
    const std::pair<QString, QString> longest[] = {
        {flames, flames},
        {flames, QStringLiteral("sunrise - 1:15:00").leftJustified(32, ' ')},
        {QString(32, '"'), QString(32, '\\')},
    };
    m_fixture->SetClock(QDateTime(SunDay, QTime(12, 0), SunZone));
    StartBridge();
    for (int relay = 1; relay <= 8; ++relay)
        QVERIFY(m_control->Pulse(relay, relay % 2, MaxPulseMs).Ok());
    for (const auto &[name, text] : longest) {
        m_control->SetQuietly([&](BoxModel &m) {
            m.location = GeoPoint{-45.123456789012, -170.123456789012};
            for (BoxModel::Relay &relay : m.relays)
                relay.name = name;
            for (BoxModel::Row &row : m.rows)
                row.time.text = text;
            for (BoxModel::Page &page : m.pages) {
                for (BoxModel::Period &period : page.periods)
                    period.start.text = period.end.text = text;
            }
        });
        Send(P + "/get", "");
        AllIn();
        const QByteArray state = m_client->Last(P + "/state");
        const int packet = int(state.size() + (P + "/state").toUtf8().size()) + 10; // header, topic length, id, properties
        const QJsonObject box = Json(state);
        const QString shown = box["timePoints"][7]["text"].toString();
        qInfo("P/state of %d bytes in a packet of %d, texts shown as '%s'", int(state.size()), packet, qPrintable(shown));
        QVERIFY2(packet <= MqttBridge::MaximumPacketSize, qPrintable(QString::number(packet)));
        QCOMPARE(box["relays"].toArray().size(), 8);
        QVERIFY(shown.endsWith(QStringLiteral("…")) && text.startsWith(shown.chopped(1)));
        QVERIFY(box["schedule"]["pages"][7]["periods"][2]["end"].toString().endsWith(QStringLiteral("…")));
    }
}

// The broker goes away and comes back: the window goes on, the bridge reconnects and
// the broker (which kept nothing) holds every retained topic again, the relays' last
// changes too, the one made while it was away among them; the reconnection itself
// writes nothing to the port.
void MqttBridgeTest::brokerRestart()
{
    StartBridge();
    Send(P + "/relay/3/set", "ON");
    m_fixture->Tick(m_fixture->box->Timer1);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/outputs"), QByteArray("20"), Wait);
    m_client.reset();
    QSignalSpy changes(m_bridge.get(), &MqttBridge::ConnectionChanged);

    m_broker->Stop();
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, Wait);
    QCOMPARE(changes[0][0].toBool(), false);
    m_fixture->port.Clear();
    m_fixture->Click(m_fixture->form->manualBox[7]); // the window works on meanwhile
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{0x21});
    m_fixture->Tick(m_fixture->box->Timer1);

    m_fixture->port.Clear();
    m_broker->Start();
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 3 * Wait);
    QCOMPARE(changes[1][0].toBool(), true);
    m_client = std::make_unique<TestClient>(m_broker->port);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/outputs"), QByteArray("21"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/relay/8/state"), QByteArray("ON"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(Json(m_client->Last(P + "/relay/3/last_change"))["detail"].toString(),
                              P + "/relay/3/set", Wait);
    QTRY_COMPARE_WITH_TIMEOUT(Json(m_client->Last(P + "/relay/8/last_change"))["cause"].toString(),
                              QStringLiteral("window"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/status"), QByteArray("online"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has("homeassistant/switch/box1/relay1/config"), Wait);
    QVERIFY(Writes(m_fixture->port).empty());
}

// No broker at start: the program works as without the option and connects once
// the broker is there.
void MqttBridgeTest::brokerAbsentAtStart()
{
    m_broker->Stop();
    m_bridge = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port));
    m_bridge->Start();
    QVERIFY(!m_bridge->Connected());
    m_fixture->port.Clear();
    m_fixture->Click(m_fixture->form->manualBox[0]);
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{128});
    m_fixture->Tick(m_fixture->box->Timer1);
    QVERIFY(m_fixture->platform.dialogs.errors.isEmpty());

    m_broker->Start();
    QTRY_VERIFY_WITH_TIMEOUT(m_bridge->Connected(), 3 * Wait);
    m_client = std::make_unique<TestClient>(m_broker->port);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/outputs"), QByteArray("80"), Wait);
}

// Behind a broker of MQTT 3.1.1 nothing tells the broker the largest packet, and a
// message of 64 MiB reaches the connection: it is dropped unread on its way in,
// refused once on P/error and named once on standard error, and the program's
// memory grows by far less than the message; the next command is carried out.
void MqttBridgeTest::oversizedDroppedUnreadOn311()
{
    QProcess front;
    StderrCapture errors;
    StartBridgeBehind311(front);
    if (QTest::currentTestFailed())
        return;
    // Not subscribed to the command: this process holds no copy of the message.
    m_client = std::make_unique<TestClient>(m_broker->port, "errors", qPrintable(P + "/error"));
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Ready(), Wait);

    constexpr qint64 Size = 64 << 20;
    QTemporaryDir dir;
    QFile big(dir.filePath(QStringLiteral("big")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    const QByteArray mebibyte(1 << 20, 'O');
    for (int i = 0; i < Size >> 20; ++i)
        big.write(mebibyte);
    big.close();
    QSignalSpy handled(m_bridge.get(), &MqttBridge::MessageHandled);
    PeakMemory::Reset();
    const long before = PeakMemory::KiB();
    QProcess publisher; // a process of its own, so that only the bridge's memory is measured here
    publisher.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-p"), QString::number(m_broker->port), QStringLiteral("-q"),
                                                      QStringLiteral("1"), QStringLiteral("-t"), P + "/relay/1/set",
                                                      QStringLiteral("-f"), big.fileName()});
    QVERIFY(publisher.waitForFinished(3 * Wait));
    QCOMPARE(publisher.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 3 * Wait);
    const long grownKiB = PeakMemory::KiB() - before;
    qInfo("peak memory grew by %ld KiB while a message of %lld MiB came", grownKiB, Size >> 20);
    const QString reason = QStringLiteral("a message of %1 bytes is dropped unread").arg(Size);
    QVERIFY2(handled[0][1].toString().contains(reason), qPrintable(handled[0][1].toString()));
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grownKiB)));

    m_fixture->port.Clear();
    Send(P + "/relay/2/set", "ON");
    QCOMPARE(m_fixture->port.OutputWrites(), std::vector<int>{0x40});
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), 1, Wait);
    QVERIFY(m_client->Last(P + "/error").startsWith((P + "/relay/1/set: " + reason).toUtf8()));
    QCOMPARE(errors.text().count("dropped unread"), 1);
    m_bridge.reset();
    front.kill();
    front.waitForFinished();
}

// A flood of refused commands: at most ErrorsPerSecond error lines in a second, then
// one line with the count of those not sent; every refusal is either sent or
// counted, and once the second is over a refusal is sent again.
void MqttBridgeTest::errorsRateLimited()
{
    StartBridge();
    QSignalSpy handled(m_bridge.get(), &MqttBridge::MessageHandled);
    constexpr int Flood = 300;
    for (int i = 0; i < Flood; ++i)
        m_client->Publish(P + "/relay/9/set", "ON");
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), Flood, 3 * Wait);
    static const QRegularExpression summary(
        QStringLiteral("^(\\d+) more error messages in the last second not sent \\(at most %1 a second\\)$")
            .arg(MqttBridge::ErrorsPerSecond));
    int sent = 0, counted = 0, summaries = 0;
    const auto tally = [&] {
        sent = counted = summaries = 0;
        for (const QByteArray &line : m_client->On(P + "/error")) {
            const QRegularExpressionMatch match = summary.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
                ++summaries;
                counted += match.captured(1).toInt();
            } else if (line.startsWith((P + "/relay/9/set: ").toUtf8())) {
                ++sent;
            }
        }
        return summaries > 0 && sent + counted == Flood;
    };
    // The count goes out when its second is over.
    QTRY_VERIFY_WITH_TIMEOUT(tally(), 3 * Wait);
    QVERIFY2(sent <= MqttBridge::ErrorsPerSecond * (summaries + 1),
             qPrintable(QStringLiteral("%1 lines sent in %2 seconds").arg(sent).arg(summaries + 1)));
    const int lines = int(m_client->On(P + "/error").size());
    Send(P + "/relay/0/set", "ON");
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), lines + 1, Wait);
    QVERIFY(m_client->Last(P + "/error").startsWith((P + "/relay/0/set: ").toUtf8()));
}

// Two instances given one node name connect at the same moment, six times: each
// time exactly one holds the name and publishes its state, and the other gives way
// without having published any; it tries again after 50 to 70 s, a pause drawn anew
// each time, so that two instances never keep meeting at the same moment.
void MqttBridgeTest::nameClaimedAtOnce()
{
    m_client = std::make_unique<TestClient>(m_broker->port);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Ready(), Wait);
    QList<int> pauses;
    for (int round = 0; round < 6; ++round) {
        m_client->Clear();
        auto one = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port));
        auto other = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port));
        MqttBridge &first = *one, &second = *other;
        first.Start();
        second.Start();
        QTRY_VERIFY_WITH_TIMEOUT(first.HoldsName() != second.HoldsName()
                                     && std::max(first.NextAttemptIn(), second.NextAttemptIn()) > 0,
                                 Wait);
        const MqttBridge &away = first.HoldsName() ? second : first;
        QVERIFY(!away.Connected());
        pauses << away.NextAttemptIn();
        QVERIFY2(pauses.last() > 45000 && pauses.last() <= 70000, qPrintable(QString::number(pauses.last())));
        QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/relay/8/state").size(), 1, Wait);
        // Whatever the one that gave way sent is in by the time this comes back.
        m_client->Publish(QStringLiteral("probe"), QByteArray::number(round));
        QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(QStringLiteral("probe")), Wait);
        for (int n = 1; n <= 8; ++n)
            QCOMPARE(m_client->On(P + QStringLiteral("/relay/%1/state").arg(n)).size(), 1);
        // One "online", from the holder. On a busy machine the last round's holder may
        // leave without its clean DISCONNECT getting out, and the broker then sends its
        // last will late, in this round: the holder answers such an "offline" with
        // "online" again. The one that gave way says nothing either way.
        const QList<QByteArray> statuses = m_client->On(P + "/status");
        QVERIFY2(!statuses.isEmpty() && statuses.last() == "online"
                     && statuses.count("online") == statuses.count("offline") + 1,
                 statuses.join(' ').constData());
        one.reset();
        other.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/status"), QByteArray("offline"), Wait);
    }
    const auto [least, most] = std::minmax_element(pauses.begin(), pauses.end());
    QVERIFY2(*most - *least > 2000, qPrintable(QStringLiteral("pauses from %1 to %2 ms").arg(*least).arg(*most)));
}

// Messages on P/instance from a client that is no instance: the holder of the name
// stays, a claim left retained on the broker does not keep a new instance off, and
// a hello is answered.
void MqttBridgeTest::nameNotTakenByStrangers_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retain");
    QTest::newRow("here 0") << QByteArray("here 0") << false;
    QTest::newRow("here 0, retained") << QByteArray("here 0") << true;
    QTest::newRow("here with a token") << QByteArray("here 0123456789abcdef") << false;
    QTest::newRow("here with a token, retained") << QByteArray("here 0000000000000000") << true;
    QTest::newRow("hello with the lowest token") << QByteArray("hello 0000000000000000") << false;
}

void MqttBridgeTest::nameNotTakenByStrangers()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, retain);
    StartBridge();
    QSignalSpy changes(m_bridge.get(), &MqttBridge::ConnectionChanged);
    m_client->Publish(P + "/instance", payload, retain);
    Send(P + "/relay/9/set", "ON"); // handled after the stranger's message
    QVERIFY(m_bridge->HoldsName());
    QCOMPARE(changes.size(), 0);
    QCOMPARE(m_bridge->NextAttemptIn(), -1);
    if (payload.startsWith("hello"))
        QTRY_VERIFY_WITH_TIMEOUT(m_client->Last(P + "/instance").startsWith("here "), Wait);
    QCOMPARE(m_client->Last(P + "/status"), QByteArray("online"));
    if (retain) {
        m_bridge.reset();
        m_client->Clear();
        m_bridge = std::make_unique<MqttBridge>(*m_control, Settings(m_broker->port));
        m_bridge->Start();
        QTRY_VERIFY_WITH_TIMEOUT(m_bridge->HoldsName(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/status"), QByteArray("online"), Wait);
    }
}

// Home Assistant's discovery for node names that --mqtt-node allows and host names
// have (a relay's pulse button among the entities): entity ids valid in Home Assistant (its own check), unique ids as before,
// the QoS named, no deprecated object_id, no support address.
void MqttBridgeTest::discoveryForAnyNode_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("entityPart"); // of the entity ids: tolvane_<part>_relay1
    QTest::newRow("lower case") << "box1" << "box1";
    QTest::newRow("capitals and dash") << "Shop-2" << "shop_2";
    QTest::newRow("runs of separators at the ends") << "-A__b--" << "a_b";
    QTest::newRow("only separators") << "-_" << "";
    QTest::newRow("a digit") << "7" << "7";
}

void MqttBridgeTest::discoveryForAnyNode()
{
    QFETCH(QString, node);
    QFETCH(QString, entityPart);
    QVERIFY(m_control->SetPulseLength(1, 500).Ok()); // for a pulse button
    StartBridge({}, node);
    static const QRegularExpression validEntityId(
        QStringLiteral(R"(^(?!.+__)(?!_)[\da-z_]+(?<!_)\.(?!_)[\da-z_]+(?<!_)$)"));
    const QString entityPrefix = entityPart.isEmpty() ? QStringLiteral("tolvane_") : QStringLiteral("tolvane_%1_").arg(entityPart);
    QList<std::pair<QString, QString>> entities; // domain, id
    for (int n = 1; n <= 8; ++n)
        entities << std::pair{QStringLiteral("switch"), QStringLiteral("relay%1").arg(n)};
    entities << std::pair{QStringLiteral("select"), QStringLiteral("mode")}
             << std::pair{QStringLiteral("button"), QStringLiteral("pulse1")};
    for (const auto &[domain, id] : entities) {
        const QString topic = QStringLiteral("homeassistant/%1/%2/%3/config").arg(domain, node, id);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(topic), Wait);
        const QJsonObject config = Json(m_client->Last(topic));
        const QString entityId = config["default_entity_id"].toString();
        QCOMPARE(entityId, domain + QLatin1Char('.') + entityPrefix + id);
        QVERIFY2(validEntityId.match(entityId).hasMatch(), qPrintable(entityId));
        QCOMPARE(config["unique_id"].toString(), QStringLiteral("tolvane_%1_%2").arg(node, id));
        QCOMPARE(config["qos"].toInt(-1), 1);
        QVERIFY(!config.contains("object_id"));
        QVERIFY(config["origin"].isObject());
        QVERIFY(!config["origin"].toObject().contains("support_url"));
        QCOMPARE(config["device"]["name"].toString(), QStringLiteral("Tolvane ") + node);
    }
}

// Each relay switch is available while its manual box takes a click: in the other
// modes Home Assistant shows it unavailable instead of a toggle that bounces back.
void MqttBridgeTest::relayAvailability_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("available");
    QTest::newRow("manual") << "manual" << QByteArray("online");
    QTest::newRow("light show") << "light_show" << QByteArray("offline");
    QTest::newRow("time point") << "time_point" << QByteArray("offline");
    QTest::newRow("time period") << "time_period" << QByteArray("offline");
}

void MqttBridgeTest::relayAvailability()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, available);
    StartBridge();
    const auto relays = [this](const QByteArray &payload) {
        for (int n = 1; n <= 8; ++n) {
            if (m_client->Last(P + QStringLiteral("/relay/%1/available").arg(n)) != payload)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(relays("online"), Wait);
    Send(P + "/mode/set", mode.toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT(relays(available), Wait);
    const QJsonObject config = Json(m_client->Last("homeassistant/switch/box1/relay3/config"));
    QCOMPARE(config["availability"][1]["topic"].toString(), P + "/relay/3/available");
    Send(P + "/mode/set", "manual");
    QTRY_VERIFY_WITH_TIMEOUT(relays("online"), Wait);
}

// Where a set-up file keeps the power-on choice, Home Assistant gets a select for it:
// its options list a fixed byte chosen by a plain command, and each choice goes to
// the keeper. Nothing is written to the port.
void MqttBridgeTest::powerOnSelect()
{
    m_control->OfferPowerOn(PowerOn{PowerOn::Restore});
    QSignalSpy chosen(m_control, &RelayBox::PowerOnChosen);
    StartBridge();
    const QString config = QStringLiteral("homeassistant/select/box1/power_on/config");
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(config), Wait);
    QJsonObject select = Json(m_client->Last(config));
    QCOMPARE(select["state_topic"].toString(), P + "/power-on");
    QCOMPARE(select["command_topic"].toString(), P + "/power-on/set");
    QCOMPARE(select["options"].toArray(), (QJsonArray{"off", "restore"}));
    QCOMPARE(select["entity_category"].toString(), QStringLiteral("config"));
    QCOMPARE(select["default_entity_id"].toString(), QStringLiteral("select.tolvane_box1_power_on"));
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/power-on"), QByteArray("restore"), Wait);

    const struct {
        QByteArray payload, state;
        QJsonArray options;
    } choices[] = {
        {"off", "off", {"off", "restore"}},
        {"129", "0x81", {"off", "restore", "0x81"}},
        {"0x0f", "0x0F", {"off", "restore", "0x0F"}},
        {"restore", "restore", {"off", "restore"}},
    };
    for (const auto &choice : choices) {
        m_client->Clear();
        Send(P + "/power-on/set", choice.payload);
        QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/power-on"), choice.state, Wait);
        QCOMPARE(chosen.takeLast().at(0).value<PowerOn>().Text(), QString::fromUtf8(choice.state));
        if (choice.options.size() == 3 || choice.payload == "restore") {
            QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(config), Wait);
            QCOMPARE(Json(m_client->Last(config))["options"].toArray(), choice.options);
        }
    }
    for (const QByteArray &bad : {QByteArray("0x100"), QByteArray("on"), QByteArray("")}) {
        m_client->Clear();
        Send(P + "/power-on/set", bad);
        QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(P + "/error"), Wait);
        QVERIFY(QString::fromUtf8(m_client->Last(P + "/error")).contains("power-on must be off, restore or a byte"));
    }
    QVERIFY(chosen.isEmpty());
    QCOMPARE(m_control->PowerOnChoice()->Text(), QStringLiteral("restore"));
    QVERIFY(Writes(m_fixture->port).empty());
}

// Without a set-up file nothing keeps the choice: no select, and the command is refused.
void MqttBridgeTest::powerOnNotKept()
{
    StartBridge();
    Send(P + "/power-on/set", "off");
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(P + "/error"), Wait);
    QVERIFY(QString::fromUtf8(m_client->Last(P + "/error")).contains("kept only with a settings file"));
    QVERIFY(!m_client->Has("homeassistant/select/box1/power_on/config"));
    QVERIFY(!m_client->Has(P + "/power-on"));
}

// The commands that switch several relays, toggle one or pulse one: the byte each
// writes from the byte the port held, in one write, and the pulse P/state shows.
void MqttBridgeTest::relayChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<int>("pulsed");   // the relay pulsed, 0 for none
    QTest::addColumn<QString>("ends"); // its pulse's end as P/state shows it
    QTest::addColumn<bool>("endsOn");
    const auto row = [](const char *name, int before, const char *topic, const QByteArray &payload, QList<int> writes,
                        int pulsed = 0, const char *ends = "", bool endsOn = false) {
        QTest::newRow(name) << before << topic << payload << writes << pulsed << QString(ends) << endsOn;
    };
    row("toggle on", 0x00, "/relay/2/set", "TOGGLE", {0x40});
    row("toggle off", 0x41, "/relay/2/set", "TOGGLE", {0x01});
    row("relays on, off and toggled at once", 0x21, "/relays/set", R"({"on":[1,2],"off":[3],"toggle":[8,4]})", {0xD0});
    row("relays, one list", 0x00, "/relays/set", R"({"on":[1,8]})", {0x81});
    row("relays, a relay twice in one list", 0x08, "/relays/set", R"({"off":[5,5]})", {0x00});
    row("relays, numbers written 2.0", 0x00, "/relays/set", R"( {"toggle" : [2.0, 3e0]} )", {0x60});
    row("relays already so", 0x80, "/relays/set", R"({"on":[1],"off":[2]})", {});
    row("relays, none named", 0x10, "/relays/set", "{}", {});
    row("pulse on by a length", 0x00, "/relay/1/pulse", "90000", {0x80}, 1, "2026-12-16T17:01:30.000+01:00", false);
    row("pulse ON with a length", 0x01, "/relay/1/pulse", "ON 90000", {0x81}, 1, "2026-12-16T17:01:30.000+01:00", false);
    row("pulse OFF with a length", 0x81, "/relay/1/pulse", "OFF 45010", {0x01}, 1, "2026-12-16T17:00:45.010+01:00", true);
    row("pulse of the relay's length", 0x00, "/relay/3/pulse", "", {0x20}, 3, "2026-12-16T17:02:00.000+01:00", false);
    row("pulse ON of the relay's length", 0x00, "/relay/3/pulse", "ON", {0x20}, 3, "2026-12-16T17:02:00.000+01:00", false);
    row("pulse OFF of the relay's length", 0x20, "/relay/3/pulse", "OFF", {0x00}, 3, "2026-12-16T17:02:00.000+01:00", true);
    row("pulse of length 0: the relay's", 0x00, "/relay/3/pulse", "0", {0x20}, 3, "2026-12-16T17:02:00.000+01:00", false);
    row("name", 0x00, "/relay/4/name/set", "Pump", {});
    row("pulse length of a day", 0x00, "/relay/4/pulse_ms/set", "86400000", {});
}

void MqttBridgeTest::relayChanges()
{
    QFETCH(int, before);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QList<int>, writes);
    QFETCH(int, pulsed);
    QFETCH(QString, ends);
    QFETCH(bool, endsOn);
    m_fixture->SetClock(QDateTime(QDate(2026, 12, 16), QTime(17, 0), QTimeZone(3600)));
    m_fixture->port.registers[0x378] = before;
    QVERIFY(m_control->SetPulseLength(3, 120000).Ok());
    StartBridge();
    QStringList causes; // each write's, as the switching history gets it
    connect(m_control, &BoxControl::OutputsWritten, this,
            [&](quint8, quint8, const Cause &cause) { causes << cause.kind + ' ' + cause.detail; });
    Send(P + topic, payload);
    const std::vector<int> written = m_fixture->port.OutputWrites();
    QCOMPARE(QList<int>(written.begin(), written.end()), writes);
    QCOMPARE(causes, QStringList(writes.size(), "mqtt " + P + topic));
    const int after = writes.isEmpty() ? before : writes.last();
    QTRY_COMPARE_WITH_TIMEOUT(BoxState()["outputs"].toInt(-1), after, Wait);
    QCOMPARE(m_client->Last(P + "/outputs"), QByteArray::number(after, 16).toUpper().rightJustified(2, '0'));
    if (pulsed)
        QTRY_COMPARE_WITH_TIMEOUT(BoxState()["relays"][pulsed - 1]["pulse"]["ends"].toString(), ends, Wait);
    AllIn();
    const QJsonArray relays = BoxState()["relays"].toArray();
    for (int n = 1; n <= 8; ++n) {
        const QJsonValue pulse = relays[n - 1]["pulse"];
        if (n == pulsed)
            QCOMPARE(pulse["endsOn"].toBool(!endsOn), endsOn);
        else
            QVERIFY2(pulse.isNull(), qPrintable(QString::number(n)));
    }
    QCOMPARE(m_client->On(P + "/error").size(), 1);
}

// P/state holds the whole box, published as it changes and kept on the broker; P/get
// sends it again with every relay's state, to the one that asks.
void MqttBridgeTest::boxStateAndGet()
{
    m_fixture->port.registers[0x378] = 0xA1; // relays 1, 3 and 8 on
    QVERIFY(m_control->SetRelayName(2, QStringLiteral("Pump")).Ok());
    QVERIFY(m_control->SetPulseLength(2, 750).Ok());
    StartBridge();
    TestClient late(m_broker->port, "late", qPrintable(P + "/state"));
    QTRY_VERIFY_WITH_TIMEOUT(late.Has(P + "/state"), Wait);
    QVERIFY(late.Received().front().retained);
    const bool on[] = {true, false, true, false, false, false, false, true};
    QJsonArray relays;
    for (int n = 1; n <= 8; ++n) {
        relays.append(QJsonObject{{"relay", n}, {"name", n == 2 ? "Pump" : ""}, {"on", on[n - 1]},
                                  {"pulseMs", n == 2 ? 750 : 0}, {"pulse", QJsonValue()}});
    }
    qInfo("P/state of %d bytes as the window starts", int(late.Last(P + "/state").size()));
    const QJsonObject state = Json(late.Last(P + "/state"));
    QCOMPARE(state.keys(), (QStringList{"location", "mode", "outputs", "relays", "schedule", "timePoints"}));
    QCOMPARE(state["mode"].toString(), QStringLiteral("manual"));
    QCOMPARE(state["outputs"].toInt(), 0xA1);
    QCOMPARE(state["relays"].toArray(), relays);
    QCOMPARE(state["location"], QJsonValue()); // no place given
    // The time points and the schedule as the box holds them; no sun time among them.
    const ControlState box = m_control->State();
    const QJsonArray rows = state["timePoints"].toArray();
    QCOMPARE(rows.size(), 8);
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(rows[n - 1].toObject(), (QJsonObject{{"row", n}, {"text", box.timePoints[n - 1].time.text},
                                                      {"chosen", false}, {"armed", "none"}}));
    }
    QCOMPARE(state["schedule"]["armed"], QJsonValue(false));
    const QJsonArray pages = state["schedule"]["pages"].toArray();
    QCOMPARE(pages.size(), 8);
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(pages[n - 1]["page"].toInt(), n);
        const QJsonArray periods = pages[n - 1]["periods"].toArray();
        QCOMPARE(periods.size(), 3);
        for (int period = 0; period < 3; ++period) {
            const ControlState::Period &p = box.schedule[n - 1].periods[period];
            QCOMPARE(periods[period].toObject(), (QJsonObject{{"enabled", p.enabled.on}, {"start", p.start.text},
                                                              {"end", p.end.text}}));
        }
    }

    // One change, one new state.
    AllIn();
    m_client->Clear();
    Send(P + "/relay/2/set", "ON");
    AllIn();
    QCOMPARE(m_client->On(P + "/state").size(), 1);
    QCOMPARE(BoxState()["outputs"].toInt(), 0xE1);
    QCOMPARE(BoxState()["relays"][1]["on"].toBool(), true);
    Send(P + "/mode/set", "light_show");
    AllIn(); // the mode's own writes, each a state of its own, are all out
    QCOMPARE(BoxState()["mode"].toString(), QStringLiteral("light_show"));

    // Asked for: the state and the relay states again, nothing else.
    m_client->Clear();
    Send(P + "/get", "");
    AllIn();
    QCOMPARE(m_client->On(P + "/state").size(), 1);
    QCOMPARE(BoxState()["mode"].toString(), QStringLiteral("light_show"));
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(m_client->On(P + QStringLiteral("/relay/%1/state").arg(n)).size(), 1);
    QVERIFY(!m_client->Has(P + "/outputs"));
    QVERIFY(!m_client->Has(P + "/mode"));
    // A retained get is a retained command: refused, and nothing sent.
    m_client->Clear();
    Send(P + "/get", "", true);
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/error"), (P + "/get: retained commands are not carried out").toUtf8(), Wait);
    QVERIFY(!m_client->Has(P + "/state"));
}

// A command taken that changes nothing is answered with the states it concerns, so
// that its sender sees a reply; nothing is written.
void MqttBridgeTest::noChangeAnswered_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("replies");
    QStringList relays;
    for (int n = 1; n <= 8; ++n)
        relays << QStringLiteral("/relay/%1/state").arg(n);
    QTest::newRow("relay already off") << "/relay/2/set" << QByteArray("OFF") << QStringList{"/relay/2/state", "/state"};
    QTest::newRow("relays already so") << "/relays/set" << QByteArray(R"({"off":[1,2]})") << relays + QStringList{"/state"};
    QTest::newRow("relays, none named") << "/relays/set" << QByteArray("{}") << relays + QStringList{"/state"};
    QTest::newRow("mode already chosen") << "/mode/set" << QByteArray("manual") << QStringList{"/mode", "/state"};
    QTest::newRow("no name, none given") << "/relay/4/name/set" << QByteArray() << QStringList{"/relay/4/state", "/state"};
    QTest::newRow("blanks for a name") << "/relay/4/name/set" << QByteArray("  ") << QStringList{"/relay/4/state", "/state"};
    QTest::newRow("pulse length already none") << "/relay/4/pulse_ms/set" << QByteArray("0")
                                               << QStringList{"/relay/4/state", "/state"};
    QTest::newRow("get") << "/get" << QByteArray() << relays + QStringList{"/state"};
}

void MqttBridgeTest::noChangeAnswered()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, replies);
    StartBridge();
    AllIn(); // the start's own states are all in before the reply is looked for
    m_client->Clear();
    Send(P + topic, payload);
    AllIn();
    QStringList received;
    for (const ReceivedMessage &message : m_client->Received()) {
        if (message.topic != P + topic && message.topic != P + "/error" && message.topic != P + "/relay/9/set")
            received << message.topic.mid(P.size());
    }
    received.sort();
    replies.sort();
    QCOMPARE(received, replies);
    QVERIFY(Writes(m_fixture->port).empty());
}

// Names shown only as text: markup, quotes and every script as they were typed (less
// the blanks around them), in P/state and as the switch's name in Home Assistant,
// whose entity keeps its ids.
void MqttBridgeTest::relayNames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("name");
    QTest::newRow("markup") << QByteArray("<script>alert(1)</script>") << "<script>alert(1)</script>";
    QTest::newRow("quotes, backslash, ampersand") << QByteArray(R"(Pump "A" \ & 'B')") << R"(Pump "A" \ & 'B')";
    QTest::newRow("32 Chinese characters") << QString(32, QChar(0x6CF5)).toUtf8() << QString(32, QChar(0x6CF5));
    const QString flames = QString::fromUcs4(std::u32string(32, U'\U0001F525').c_str(), 32);
    QTest::newRow("32 characters of 4 bytes") << flames.toUtf8() << flames;
    QTest::newRow("blanks around") << QByteArray("  Pump 2  ") << "Pump 2";
    QTest::newRow("empty: none") << QByteArray() << "";
}

void MqttBridgeTest::relayNames()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, name);
    QVERIFY(m_control->SetRelayName(5, QStringLiteral("Old")).Ok());
    StartBridge();
    const QString config = QStringLiteral("homeassistant/switch/box1/relay5/config");
    AllIn(); // the start's own discovery is in before it is looked for again
    m_client->Clear();
    Send(P + "/relay/5/name/set", payload);
    QCOMPARE(m_control->State().relayInfo[4].name, name);
    QTRY_COMPARE_WITH_TIMEOUT(BoxState()["relays"][4]["name"].toString(QStringLiteral("?")), name, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(config), Wait);
    const QJsonObject entity = Json(m_client->Last(config));
    QCOMPARE(entity["name"].toString(), name.isEmpty() ? QStringLiteral("第五路") : name);
    QCOMPARE(entity["default_entity_id"].toString(), QStringLiteral("switch.tolvane_box1_relay5"));
    QCOMPARE(entity["unique_id"].toString(), QStringLiteral("tolvane_box1_relay5"));
    QVERIFY(!m_client->Has(P + "/error"));
}

// A relay's name reaches its switch, and a relay with a pulse length of its own gets a
// button that pulses it for that length: renamed with the relay, removed when the
// length goes back to 0. Only the entities of the relay changed are sent again.
void MqttBridgeTest::discoveryFollowsNamesAndPulses()
{
    StartBridge();
    const QString switch2 = QStringLiteral("homeassistant/switch/box1/relay2/config");
    const QString button2 = QStringLiteral("homeassistant/button/box1/pulse2/config");
    AllIn(); // the start's own discovery is in before any is looked for again
    m_client->Clear();
    Send(P + "/relay/2/name/set", "Pump");
    QTRY_COMPARE_WITH_TIMEOUT(Json(m_client->Last(switch2))["name"].toString(), QStringLiteral("Pump"), Wait);
    AllIn();
    for (const ReceivedMessage &message : m_client->Received())
        QVERIFY2(!message.topic.startsWith("homeassistant/") || message.topic == switch2, qPrintable(message.topic));

    m_client->Clear();
    Send(P + "/relay/2/pulse_ms/set", "750");
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(button2), Wait);
    const QJsonObject button = Json(m_client->Last(button2));
    QCOMPARE(button["name"].toString(), QStringLiteral("Pump 点动"));
    QCOMPARE(button["unique_id"].toString(), QStringLiteral("tolvane_box1_pulse2"));
    QCOMPARE(button["default_entity_id"].toString(), QStringLiteral("button.tolvane_box1_pulse2"));
    QCOMPARE(button["command_topic"].toString(), P + "/relay/2/pulse");
    QCOMPARE(button["availability"][0]["topic"].toString(), P + "/status");
    QCOMPARE(button["availability"][1]["topic"].toString(), P + "/relay/2/available");
    QCOMPARE(button["availability_mode"].toString(), QStringLiteral("all"));
    QCOMPARE(button["device"]["identifiers"][0].toString(), QStringLiteral("tolvane_box1"));
    QVERIFY(!m_client->Has(switch2));

    // Pressed: the relay on, and off again once its length has run out.
    Send(button["command_topic"].toString(), button["payload_press"].toString().toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(BoxState()["relays"][1]["pulse"]["endsOn"].toBool(true), false, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(m_fixture->port.OutputWrites(), (std::vector<int>{0x40, 0x00}), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(BoxState()["relays"][1]["pulse"].isNull(), Wait);
    QCOMPARE(m_client->On(P + "/relay/2/state"), (QList<QByteArray>{QByteArray("ON"), QByteArray("OFF")}));

    m_client->Clear();
    Send(P + "/relay/2/name/set", "Gate");
    QTRY_COMPARE_WITH_TIMEOUT(Json(m_client->Last(button2))["name"].toString(), QStringLiteral("Gate 点动"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(Json(m_client->Last(switch2))["name"].toString(), QStringLiteral("Gate"), Wait);

    m_client->Clear();
    Send(P + "/relay/2/pulse_ms/set", "0");
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(button2), Wait);
    QCOMPARE(m_client->Last(button2), QByteArray());
    TestClient late(m_broker->port, "late", "homeassistant/#");
    QTRY_VERIFY_WITH_TIMEOUT(late.Has(switch2), Wait);
    late.Publish(QStringLiteral("homeassistant/probe"), "after the retained ones");
    QTRY_VERIFY_WITH_TIMEOUT(late.Has(QStringLiteral("homeassistant/probe")), Wait);
    QVERIFY(!late.Has(button2));
}

// Every topic the bridge leaves retained is one --mqtt-forget names, and forgetting
// the node leaves none of them.
void MqttBridgeTest::forgetCoversEveryRetainedTopic()
{
    m_control->OfferPowerOn(PowerOn{PowerOn::Restore});
    QVERIFY(m_control->SetPulseLength(8, 500).Ok());
    StartBridge();
    Send(P + "/relay/2/set", "ON");
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has(P + "/relay/2/last_change"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(m_client->Has("homeassistant/button/box1/pulse8/config"), Wait);
    m_bridge.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_client->Last(P + "/status"), QByteArray("offline"), Wait);
    std::map<QString, QByteArray> retained;
    Kept(retained);
    QVERIFY(retained.count(P + "/state"));
    QVERIFY(retained.count(P + "/relay/2/last_change"));
    QVERIFY(retained.count("homeassistant/button/box1/pulse8/config"));
    QCOMPARE(retained.size(), size_t(33));
    const QStringList named = NodeRetainedTopics(QStringLiteral("box1"));
    for (const auto &[topic, payload] : retained)
        QVERIFY2(named.contains(topic), qPrintable(topic));

    QCOMPARE(ForgetNode(Settings(m_broker->port)), 0);
    Kept(retained);
    QVERIFY(retained.empty());
}

namespace {

// The moment the fake clock shows in the last-change tests, and as every face writes it.
const QDateTime ChangeMoment(QDate(2026, 12, 16), QTime(17, 0, 1, 500), QTimeZone(3600));
const QString ChangeMomentText = QStringLiteral("2026-12-16T17:00:01.500+01:00");

// Relay n's last change as a test reads it: "<n> <state> <cause> <detail>".
QString Told(const QString &relay, const QByteArray &payload)
{
    const QJsonObject change = Json(payload);
    return QStringList{relay, change["state"].toString(), change["cause"].toString(), change["detail"].toString()}
        .join(' ');
}

// Each P/relay/<n>/last_change received, in order, as Told reads it; one with other
// keys, another moment or (where writes are read back) before the relay's state shows
// is marked out of place.
QStringList LastChanges(const TestClient &client, bool readBack = true)
{
    QStringList changes;
    std::map<QString, QByteArray> states; // each relay's last state received
    for (const ReceivedMessage &message : client.Received()) {
        const QString relay = message.topic.section('/', 3, 3);
        if (message.topic.endsWith("/state"))
            states[relay] = message.payload;
        if (!message.topic.endsWith("/last_change"))
            continue;
        const QJsonObject change = Json(message.payload);
        const bool inPlace = change.keys() == QStringList{"at", "cause", "detail", "state"}
                             && change["at"].toString() == ChangeMomentText
                             && (!readBack || states[relay] == change["state"].toString().toUtf8());
        changes << (inPlace ? QString() : QStringLiteral("out of place: ")) + Told(relay, message.payload);
    }
    return changes;
}

} // namespace

// Whoever changes a relay, its P/relay/<n>/last_change says so, after the relay's
// state and kept on the broker: an MQTT command with its topic, another face or one
// of the box's timers named around a command to the box, a pulse that ends. Relay n
// is the manual panel's (relay 1 = D7). A write that changes no relay tells nothing.
void MqttBridgeTest::lastChange_data()
{
    QTest::addColumn<int>("before");         // the byte on the port
    QTest::addColumn<QString>("kind");       // the cause: mqtt, pulse-end or one named around SetRelays
    QTest::addColumn<QString>("detail");     // the cause's; for mqtt, the command's topic under P
    QTest::addColumn<QByteArray>("payload"); // the MQTT command's
    QTest::addColumn<int>("on");             // what SetRelays switches on and off, relay n as bit n - 1
    QTest::addColumn<int>("off");
    QTest::addColumn<int>("after");          // the byte on the port then
    QTest::addColumn<QStringList>("changes"); // every last change received, as Told reads it
    const auto mqtt = [](const char *name, int before, const QString &topic, const QByteArray &payload, int after,
                         const QStringList &relays) {
        QStringList changes;
        for (const QString &relay : relays)
            changes << relay + " mqtt " + P + topic;
        QTest::newRow(name) << before << "mqtt" << topic << payload << 0 << 0 << after << changes;
    };
    mqtt("relay 1 is D7", 0x00, "/relay/1/set", "ON", 0x80, {"1 ON"});
    mqtt("all on, a write each", 0x00, "/all/set", "ON", 0xFF,
         {"1 ON", "2 ON", "3 ON", "4 ON", "5 ON", "6 ON", "7 ON", "8 ON"});
    mqtt("on and off in one write", 0x21, "/relays/set", R"({"on":[1],"off":[8]})", 0xA0, {"1 ON", "8 OFF"});
    mqtt("a write that changes nothing", 0x00, "/mode/set", "time_period", 0x00, {});
    mqtt("a pulse", 0x00, "/relay/5/pulse", "ON 60000", 0x08, {"5 ON"});
    QTest::newRow("the pulse ends") << 0x00 << "pulse-end" << "" << QByteArray() << 0 << 0 << 0x00
                                    << QStringList{"5 ON mqtt " + P + "/relay/5/pulse", "5 OFF pulse-end relay 5"};
    QTest::newRow("web") << 0x00 << "web" << "session 3 from 127.0.0.1" << QByteArray() << 0x02 << 0 << 0x40
                         << QStringList{"2 ON web session 3 from 127.0.0.1"};
    QTest::newRow("time point") << 0x10 << "time-point" << "row 4" << QByteArray() << 0 << 0x08 << 0x00
                                << QStringList{"4 OFF time-point row 4"};
    QTest::newRow("schedule") << 0x00 << "schedule" << "page 1, period 2" << QByteArray() << 0x80 << 0 << 0x01
                              << QStringList{"8 ON schedule page 1, period 2"};
    QTest::newRow("a detail on two lines, too long") << 0x00 << "web" << "session 9\n" + QString(300, 'x')
                                                     << QByteArray() << 0x20 << 0 << 0x04
                                                     << QStringList{"6 ON web session 9?" + QString(86, 'x') + "…"};
}

void MqttBridgeTest::lastChange()
{
    QFETCH(int, before);
    QFETCH(QString, kind);
    QFETCH(QString, detail);
    QFETCH(QByteArray, payload);
    QFETCH(int, on);
    QFETCH(int, off);
    QFETCH(int, after);
    QFETCH(QStringList, changes);
    m_fixture->SetClock(ChangeMoment);
    m_fixture->port.registers[0x378] = before;
    StartBridge();
    AllIn();
    m_client->Clear();
    if (kind == "mqtt") {
        Send(P + detail, payload);
    } else if (kind == "pulse-end") {
        Send(P + "/relay/5/pulse", "ON 60000");
        m_fixture->Tick(m_control->PulseTimers[4]);
    } else {
        const BoxControl::Caller caller(*m_control, {kind, detail});
        QVERIFY(m_control->SetRelays(RelayChange{quint8(on), quint8(off), 0}).Ok());
    }
    QVERIFY(!Writes(m_fixture->port).empty());
    QCOMPARE(int(m_fixture->port.registers[0x378]), after);
    AllIn();
    QCOMPARE(LastChanges(*m_client), changes);

    std::map<QString, QByteArray> kept;
    Kept(kept);
    for (int n = 1; n <= 8; ++n) {
        const QString relay = QString::number(n);
        const QStringList told = changes.filter(QRegularExpression('^' + relay + ' '));
        const QByteArray last = kept[P + QStringLiteral("/relay/%1/last_change").arg(n)];
        QCOMPARE(last.isEmpty(), told.isEmpty());
        if (!last.isEmpty())
            QCOMPARE(Told(relay, last), told.last());
    }
}

// A light show steps the relays several times a second, and their states follow every
// step; each relay's last change names the show once, with the state of the first
// step that changed it. Stopped and started again, the show is named again; a change
// after it is its own cause's.
void MqttBridgeTest::lightShowToldOnce()
{
    m_fixture->SetClock(ChangeMoment);
    StartBridge();
    Send(P + "/mode/set", "light_show");
    QVERIFY(m_control->SetPattern("running").Ok());
    QVERIFY(m_control->SetDelay("60000").Ok()); // the steps come by hand only
    AllIn();
    const QStringList rounds[] = {
        {"1 ON", "2 ON", "3 ON", "4 ON", "5 ON", "6 ON", "7 ON", "8 ON"}, // from 00, three times E0 … 07
        {"1 ON", "2 ON", "3 ON", "6 OFF", "7 OFF", "8 OFF", "4 ON", "5 ON"}, // from 07, E0 … 07 once
    };
    const int steps[] = {18, 6};
    for (int round = 0; round < 2; ++round) {
        m_client->Clear();
        QVERIFY(m_control->StartLightShow().Ok());
        for (int step = 0; step < steps[round]; ++step)
            m_fixture->Tick(m_control->Timer2);
        QVERIFY(m_control->StopLightShow().Ok());
        AllIn();
        QCOMPARE(m_client->On(P + "/relay/1/state").size(), steps[round] / 3);
        QStringList told;
        for (const QString &relay : rounds[round])
            told << relay + " light-show step";
        QCOMPARE(LastChanges(*m_client), told);
    }
    m_client->Clear();
    Send(P + "/mode/set", "manual");
    AllIn();
    QCOMPARE(LastChanges(*m_client), (QStringList{"6 OFF mqtt " + P + "/mode/set", "7 OFF mqtt " + P + "/mode/set",
                                                  "8 OFF mqtt " + P + "/mode/set"}));
    std::map<QString, QByteArray> kept;
    Kept(kept);
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(Json(kept[P + QStringLiteral("/relay/%1/last_change").arg(n)])["cause"].toString(),
                 n <= 5 ? QStringLiteral("light-show") : QStringLiteral("mqtt"));
}

// What a write changed is counted from the byte on the port as the bridge last knew
// it. The port's reads failing, no write is read back and the byte the box last read
// stays older: a second write of the same byte tells nothing (and the change told
// goes out without a state before it). Read again, a relay that the port shows moved
// by itself is told when a write puts it back.
void MqttBridgeTest::lastChangeCounted()
{
    m_fixture->SetClock(ChangeMoment);
    m_fixture->port.registers[0x378] = 0x80; // relay 1 on
    StartBridge();
    m_fixture->port.failReads = true;
    m_fixture->Tick(m_fixture->box->Timer1);
    // The lamp refresh's fault, said once however often it repeats, is in before any
    // error line is counted.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->On(P + "/error").size(), 1, Wait);
    Send(P + "/mode/set", "time_period");
    Send(P + "/mode/set", "manual");
    QCOMPARE(m_fixture->port.OutputWrites(), (std::vector<int>{0x00, 0x00}));

    m_fixture->port.failReads = false;
    m_fixture->port.registers[0x378] = 0x40; // relay 2 on
    m_fixture->Tick(m_fixture->box->Timer1);
    Send(P + "/mode/set", "time_period");
    AllIn();
    QCOMPARE(LastChanges(*m_client, false),
             (QStringList{"1 OFF mqtt " + P + "/mode/set", "2 OFF mqtt " + P + "/mode/set"}));
}

QTEST_MAIN(MqttBridgeTest)
#include "test_mqtt_bridge.moc"
