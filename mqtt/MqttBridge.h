#pragma once
// Puts the relay box on an MQTT broker: publishes the outputs as read back from the
// port, the relay states and who last switched each relay, the mode and the whole box
// in one JSON state, takes commands for the relays (switching, pulses, names), all on /
// all off, the mode, the time points and the schedule, and announces the box to Home
// Assistant. The bridge owns topics, payloads and the connection; every command goes
// through the relay box's BoxControl.
// libmosquitto is driven from the main thread: its socket in socket notifiers and
// its housekeeping on a timer. Network trouble never reaches the window: the bridge
// reconnects with a growing pause and says so once on standard error.
//
// Only the instance that holds the node name publishes states and takes commands:
// after connecting it claims the name on P/instance and waits a moment for another
// instance's answer before it publishes anything (see Instance()).

#include "mqtt/MqttSettings.h"
#include "engine/BoxControl.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <array>
#include <optional>

class PacketGate;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

class MqttBridge : public QObject {
    Q_OBJECT
public:
    MqttBridge(BoxControl &control, const MqttSettings &settings, QObject *parent = nullptr);
    // Says offline and leaves the broker cleanly; the last will is for a crash.
    ~MqttBridge() override;

    void Start();
    // Connected to the broker (holding the node name or not).
    bool Connected() const { return m_connected; }
    // Connected and holding the node name: publishing states, taking commands.
    bool HoldsName() const { return m_connected && m_name == Name::Held; }
    // Milliseconds until the next connection attempt; -1 while none is due.
    int NextAttemptIn() const { return m_retry.remainingTime(); }
    // MQTT 5, or 3.1.1 once the broker has refused 5.
    bool SpeaksMqtt5() const;
    // The discovery is to be sent again shortly (Home Assistant came back online).
    bool DiscoveryPending() const { return m_discoveryDelay.isActive(); }

    // A one-line reason on P/error, not retained. Said before the name is held (a fault
    // at start), it waits until the name is, the last EarlyErrors of them. At most
    // ErrorsPerSecond a second; those over it are counted and the count goes out in
    // one line when the second is over.
    void PublishError(const QString &reason);

    // Longest payload a command may carry: a relay's name of 32 characters is up to
    // 128 bytes of UTF-8, a relays/set list of every relay about 60.
    static constexpr int MaxPayload = 256;
    // The largest packet taken from the broker; a larger message is dropped unread.
    static constexpr int MaximumPacketSize = 4096;
    static constexpr int ErrorsPerSecond = 10;
    static constexpr int EarlyErrors = 8;
    // How long a newly connected instance waits for another one's answer before it
    // holds the node name.
    static constexpr int ClaimMs = 1000;

signals:
    void ConnectionChanged(bool connected);
    // A message on a subscribed topic has been carried out, or refused for the reason.
    void MessageHandled(const QString &topic, const QString &refusal);

private:
    enum class Link { Unknown, Up, Down, Refused };
    // The node name: not connected, claimed and waiting for an answer, held, or given
    // up to another instance (leaving).
    enum class Name { None, Claimed, Held, Away };

    static void OnConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message, const mosquitto_property *);
    static void OnLog(mosquitto *, void *self, int level, const char *text);

    void UseProtocol(int protocol);
    void Attempt();
    void WatchSocket();
    void Serviced(int rc);
    void Dropped(const QString &why);
    void Instance(const QByteArray &payload, bool retained);
    void TakeName();
    void GiveWay();
    void Leave();
    void FlushOut();
    void SayNameTwice(const QString &what);
    void Oversized(const QString &topic, qint64 size);
    void ErrorSecondOver();
    QString Reason(int rc) const;
    void Report(Link link, const QString &text);

    void Established(int rc);
    void Subscribe(const QString &topic, int options);
    // QoS 1 for a retained message, else 0 unless qos says otherwise.
    void Publish(const QString &topic, const QByteArray &payload, bool retain, int qos = -1);
    void PublishState(bool all);
    void PublishOutputs(bool all);
    void PublishRelayState(int channel, quint8 outputs);
    void PublishMode(bool all);
    void PublishPowerOn(bool all);
    void PublishBoxState(bool all);
    void PublishAvailability(bool all);
    void Written(quint8 before, quint8 after, const Cause &cause);
    void PublishLastChanges(bool all);
    void PublishDiscovery();
    struct Announced;
    void AnnounceRelays(bool all);
    void AnnounceSwitch(int channel, const QString &name);
    void AnnouncePulseButton(int channel, const Announced &relay);
    void PublishPowerOnSelect();
    QJsonObject DiscoveryCommon(const char *domain, const QString &id, const QString &name) const;
    QJsonObject RelayEntity(const char *domain, const QString &id, const QString &name, int channel) const;
    void OutputsChanged(quint8 outputs);

    void Command(const QString &topic, const QByteArray &payload, bool retained);
    Outcome Execute(const QString &command, const QByteArray &payload);
    void Reply(const QString &command);

    BoxControl &m_control;
    MqttSettings m_settings;
    QString m_prefix;
    mosquitto *m_mosq = nullptr;
    QSocketNotifier *m_reader = nullptr;
    QSocketNotifier *m_writer = nullptr;
    QTimer m_housekeeping;
    QTimer m_retry;
    QTimer m_discoveryDelay;
    QTimer m_claim;
    QPointer<PacketGate> m_gate; // under the socket of a plain MQTT 3.1.1 connection
    quint64 m_messagesIn = 0;    // messages the library has handed over on this connection
    int m_pause = 1000; // ms before the next attempt: 1 s, doubling up to 60 s
    int m_protocol = 0; // MQTT_PROTOCOL_V5, or V311 once the broker refused 5
    QByteArray m_token;         // this instance's, on P/instance: 16 hex digits
    Name m_name = Name::None;
    bool m_leaving = false;     // another instance holds the node name: this one leaves
    bool m_nameTwiceReported = false;
    bool m_oversizedReported = false;
    bool m_connected = false;
    bool m_tlsFailed = false;
    bool m_attemptRefused = false; // the broker answered this attempt with a refusal
    QString m_tlsCause;            // why this attempt's TLS handshake failed, from the library's log
    Link m_reported = Link::Unknown;

    std::optional<quint8> m_publishedOutputs; // as the broker holds it
    QString m_publishedMode;
    std::optional<PowerOn> m_publishedPowerOn;
    QStringList m_powerOnSelectOptions; // as the power-on select was last announced
    std::optional<std::array<bool, 8>> m_publishedAvailable;
    QByteArray m_publishedBoxState; // P/state as last published
    // The byte on the port as last written, or read back where a read differs from it;
    // what a write changed is counted from it.
    std::optional<quint8> m_written;
    // Each relay's last change as P/relay/<n>/last_change carries it (empty: none since
    // the start); channel n as bit n: those not yet published, and those whose change
    // by the light show now running is already told.
    std::array<QByteArray, 8> m_lastChange;
    quint8 m_lastChangeDue = 0;
    quint8 m_toldOfShow = 0;
    // Each relay's entities as Home Assistant was last told: the switch's name, and
    // whether it has a pulse button.
    struct Announced {
        QString name;
        bool button = false;
        bool operator==(const Announced &) const = default;
    };
    std::optional<std::array<Announced, 8>> m_announced;

    QElapsedTimer m_errorSecond; // since the first error line of this second
    int m_errorsThisSecond = 0;
    int m_errorsHeldBack = 0;
    QStringList m_earlyErrors; // said while the name was not held
    QTimer m_errorSecondOver;
};

// The retained topics of a node: discovery (pulse buttons included), states, each
// relay's last change, the whole box's state, availability and status.
QStringList NodeRetainedTopics(const QString &node);

// --mqtt-forget: empties every retained topic of the node on the broker (those above
// and any other retained one under tolvane/<node>/ and homeassistant/+/<node>/), so
// that Home Assistant drops its entities. Says what it did on standard output, or why
// it could not on standard error; the exit status: 0, or 1 when the broker could not
// be reached or did not confirm.
int ForgetNode(const MqttSettings &settings);
