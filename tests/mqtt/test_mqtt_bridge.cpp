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

QJsonObject Json(const QByteArray &payload)
{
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
    void brokerOf311();
    void timerFaultsNamed();
    void groupCommands();
    void overnightCommand();
    void brokerRestart();
    void brokerAbsentAtStart();

private:
    void StartBridge(QStringList groups = {}, const QString &node = QStringLiteral("box1"));
    // The bridge on a broker that speaks MQTT 3.1.1 only: the test's broker behind a
    // front that refuses MQTT 5.
    void StartBridgeBehind311(QProcess &front);
    // Publishes a command and waits until the window has taken it or refused it.
    void Send(const QString &topic, const QByteArray &payload, bool retain = false);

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
    QTest::newRow("lower case") << "manual" << "/relay/1/set" << QByteArray("on") << "must be ON or OFF";
    QTest::newRow("empty") << "manual" << "/relay/1/set" << QByteArray() << "must be ON or OFF";
    QTest::newRow("trailing newline") << "manual" << "/all/set" << QByteArray("ON\n") << "must be ON or OFF";
    QTest::newRow("binary") << "manual" << "/relay/1/set" << QByteArray("O\0N\xff", 4) << "must be ON or OFF";
    QTest::newRow("65 bytes") << "manual" << "/relay/1/set" << QByteArray(65, 'N') << "longer than 64 bytes";
    QTest::newRow("64 bytes") << "manual" << "/mode/set" << QByteArray(64, 'm') << "must be manual, light_show";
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
    QVERIFY(Writes(m_fixture->port).empty());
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

// The broker goes away and comes back: the window goes on, the bridge reconnects and
// the broker (which kept nothing) holds every retained topic again; the reconnection
// itself writes nothing to the port.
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
// have: entity ids valid in Home Assistant (its own check), unique ids as before,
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
    StartBridge({}, node);
    static const QRegularExpression validEntityId(
        QStringLiteral(R"(^(?!.+__)(?!_)[\da-z_]+(?<!_)\.(?!_)[\da-z_]+(?<!_)$)"));
    const QString entityPrefix = entityPart.isEmpty() ? QStringLiteral("tolvane_") : QStringLiteral("tolvane_%1_").arg(entityPart);
    QList<std::pair<QString, QString>> entities; // domain, id
    for (int n = 1; n <= 8; ++n)
        entities << std::pair{QStringLiteral("switch"), QStringLiteral("relay%1").arg(n)};
    entities << std::pair{QStringLiteral("select"), QStringLiteral("mode")};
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

QTEST_MAIN(MqttBridgeTest)
#include "test_mqtt_bridge.moc"
