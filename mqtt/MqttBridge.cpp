#include "mqtt/MqttBridge.h"

#include "channels/Channels.h"
#include "mqtt/PacketGate.h"
#include "platform/Services.h"
#include "engine/BoxControl.h"
#include "engine/Words.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <variant>
#include <mosquitto.h>
#include <mqtt_protocol.h>

namespace {

constexpr int KeepAliveSeconds = 30;
constexpr int LongestPauseMs = 60000;
constexpr int Qos = 1;
// The largest packet the broker may send: commands are at most a few hundred bytes,
// and a broker of MQTT 5 that is told so drops a larger message instead of delivering
// it; under 3.1.1 the packet gate drops it (see PacketGate.h).
constexpr int MaximumPacketSize = MqttBridge::MaximumPacketSize;
constexpr int TokenLength = 16;

// The manual panel's numbering: relay n (1 … 8) is channel n - 1.
bool RelayOn(quint8 outputs, int channel)
{
    return outputs >> ManualChannelBit(channel) & 1;
}

// What a failed library call says: the system's error for MOSQ_ERR_ERRNO.
QString ErrorText(int rc)
{
    return rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                : QString::fromUtf8(mosquitto_strerror(rc));
}

// A topic as it may stand in a one-line reason: control characters shown as '?'.
QString OneLine(const QString &text)
{
    QString line = text.left(200);
    for (QChar &c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('?');
    }
    return line;
}

Outcome Refused(const QString &reason)
{
    return {Outcome::BadValue, reason};
}

Outcome OnOff(const QByteArray &payload, const std::function<Outcome(bool)> &command)
{
    if (payload != "ON" && payload != "OFF")
        return Refused(QStringLiteral("payload must be ON or OFF"));
    return command(payload == "ON");
}

// A command that carries nothing, such as schedule/arm.
Outcome Empty(const QByteArray &payload, const std::function<Outcome()> &command)
{
    if (!payload.isEmpty())
        return Refused(QStringLiteral("payload must be empty"));
    return command();
}

// A payload as text: strictly UTF-8, or nothing.
std::optional<QString> Utf8(const QByteArray &payload)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(payload);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A time of day or a sun time as a time point or a period takes it ("18:01:55",
// "日落+00:30"): one line as short as a relay's name, without control or format
// characters, so that it shows as typed wherever it is listed. The box checks the rest.
Outcome TimeText(const QByteArray &payload, const std::function<Outcome(const QString &)> &command)
{
    const std::optional<QString> text = Utf8(payload);
    if (!text || !IsRelayName(*text)) {
        return Refused(QStringLiteral("payload must be a time of at most %1 characters on one line, "
                                      "without control or format characters")
                           .arg(MaxRelayNameLength));
    }
    return command(*text);
}

// A length in ms as a command writes it: one to nine ASCII digits, so that it fits an
// int; the box checks the range.
std::optional<int> Milliseconds(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toInt();
}

// The numbers a command's topic carries, in their order: relay, row or page first, a
// period second. Numbered from 1.
using Numbers = std::array<int, 2>;

// relay/<n>/set: ON, OFF, or TOGGLE from what the port holds.
Outcome SwitchCommand(BoxControl &box, Numbers n, const QByteArray &payload)
{
    if (payload == "TOGGLE")
        return box.SetRelays(RelayChange{0, 0, quint8(1 << (n[0] - 1))});
    if (payload != "ON" && payload != "OFF")
        return Refused(QStringLiteral("payload must be ON, OFF or TOGGLE"));
    return box.SetRelay(n[0], payload == "ON");
}

// relay/<n>/pulse: "500" or "ON 500" on for 500 ms, "OFF 500" off for as long; nothing,
// "ON" or "OFF" alone for the relay's own length (as does a length of 0).
Outcome PulseCommand(BoxControl &box, Numbers n, const QByteArray &payload)
{
    const QList<QByteArray> words = payload.split(' ');
    const bool worded = words[0] == "ON" || words[0] == "OFF";
    const bool on = words[0] != "OFF";
    std::optional<int> ms;
    if (payload.isEmpty() || (worded && words.size() == 1))
        ms = 0;
    else if (words.size() == (worded ? 2 : 1))
        ms = Milliseconds(words.last());
    if (!ms)
        return Refused(QStringLiteral("payload must be a length in ms, ON or OFF, or both (ON 500)"));
    return box.Pulse(n[0], on, *ms);
}

// relay/<n>/name/set: UTF-8 text, nothing for no name; the box checks the name.
Outcome NameCommand(BoxControl &box, Numbers n, const QByteArray &payload)
{
    const std::optional<QString> name = Utf8(payload);
    if (!name)
        return Refused(QStringLiteral("payload must be UTF-8 text"));
    return box.SetRelayName(n[0], *name);
}

// relay/<n>/pulse_ms/set: the relay's own pulse length in ms, 0 for none.
Outcome PulseLengthCommand(BoxControl &box, Numbers n, const QByteArray &payload)
{
    const std::optional<int> ms = Milliseconds(payload);
    if (!ms)
        return Refused(QStringLiteral("payload must be a pulse length in ms, 0 for none"));
    return box.SetPulseLength(n[0], *ms);
}

// time-point/<row>/arm/set: OFF or ON arms the row to switch its relay off or on at
// its time, as its box does; NONE unticks both, which the box takes only where they
// are not armed (an armed row's box is disabled, as in the window).
Outcome ArmCommand(BoxControl &box, Numbers n, const QByteArray &payload)
{
    if (payload == "OFF")
        return box.SetTimePointOff(n[0], true);
    if (payload == "ON")
        return box.SetTimePointOn(n[0], true);
    if (payload != "NONE")
        return Refused(QStringLiteral("payload must be OFF, ON or NONE"));
    const Outcome off = box.SetTimePointOff(n[0], false);
    return off.Ok() ? box.SetTimePointOn(n[0], false) : off;
}

// One list of relays/set, relay numbers from 1 to 8, as a mask with relay n as bit n - 1.
std::optional<quint8> RelayMask(const QJsonValue &list)
{
    if (!list.isArray())
        return std::nullopt;
    quint8 mask = 0;
    for (const QJsonValue &number : list.toArray()) {
        const double n = number.toDouble(0);
        if (!number.isDouble() || n != std::floor(n) || n < 1 || n > Channels)
            return std::nullopt;
        mask |= quint8(1 << (int(n) - 1));
    }
    return mask;
}

// relays/set: {"on":[1,3],"off":[2],"toggle":[4]}, each list optional, as one change.
Outcome SeveralCommand(BoxControl &box, Numbers, const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Refused(QStringLiteral(R"(payload must be a JSON object such as {"on":[1,3],"off":[2],"toggle":[4]})"));
    const std::pair<QLatin1String, quint8 RelayChange::*> lists[] = {
        {QLatin1String("on"), &RelayChange::on},
        {QLatin1String("off"), &RelayChange::off},
        {QLatin1String("toggle"), &RelayChange::toggle},
    };
    RelayChange change;
    const QJsonObject object = document.object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const auto list = std::find_if(std::begin(lists), std::end(lists),
                                       [&](const auto &known) { return entry.key() == known.first; });
        if (list == std::end(lists))
            return Refused(QStringLiteral("unknown key '%1'; the keys are on, off and toggle")
                               .arg(OneLine(entry.key().left(16))));
        const std::optional<quint8> mask = RelayMask(entry.value());
        if (!mask)
            return Refused(QStringLiteral("'%1' must be a list of relay numbers from 1 to 8").arg(list->first));
        change.*(list->second) = *mask;
    }
    return box.SetRelays(change);
}

using Handler = Outcome (*)(BoxControl &, Numbers, const QByteArray &payload);

// Every command of the node and of its groups, one a row: its topic under the prefix,
// as subscribed ('+' for a number), and what carries it out.
const std::pair<const char *, Handler> Commands[] = {
    {"relay/+/set", SwitchCommand},
    {"relay/+/pulse", PulseCommand},
    {"relay/+/name/set", NameCommand},
    {"relay/+/pulse_ms/set", PulseLengthCommand},
    {"relays/set", SeveralCommand},
    {"all/set", [](BoxControl &box, Numbers, const QByteArray &payload) {
         return OnOff(payload, [&](bool on) { return box.SetAll(on); });
     }},
    {"mode/set", [](BoxControl &box, Numbers, const QByteArray &payload) {
         return box.SetMode(QString::fromUtf8(payload));
     }},
    {"power-on/set", [](BoxControl &box, Numbers, const QByteArray &payload) {
         return box.SetPowerOn(QString::fromUtf8(payload));
     }},
    {"time-point/+/time/set", [](BoxControl &box, Numbers n, const QByteArray &payload) {
         return TimeText(payload, [&](const QString &text) { return box.SetTimePointText(n[0], text); });
     }},
    {"time-point/+/choose", [](BoxControl &box, Numbers n, const QByteArray &payload) {
         return Empty(payload, [&] { return box.ChooseTimePointRow(n[0]); });
     }},
    {"time-point/+/arm/set", ArmCommand},
    {"schedule/+/overnight/set", [](BoxControl &box, Numbers n, const QByteArray &payload) {
         return OnOff(payload, [&](bool on) { return box.SetOvernight(n[0], on); });
     }},
    {"schedule/+/period/+/start/set", [](BoxControl &box, Numbers n, const QByteArray &payload) {
         return TimeText(payload, [&](const QString &text) { return box.SetPeriodStart(n[0], n[1], text); });
     }},
    {"schedule/+/period/+/end/set", [](BoxControl &box, Numbers n, const QByteArray &payload) {
         return TimeText(payload, [&](const QString &text) { return box.SetPeriodEnd(n[0], n[1], text); });
     }},
    {"schedule/+/period/+/enabled/set", [](BoxControl &box, Numbers n, const QByteArray &payload) {
         return OnOff(payload, [&](bool on) { return box.SetPeriodEnabled(n[0], n[1], on); });
     }},
    {"schedule/arm", [](BoxControl &box, Numbers, const QByteArray &payload) {
         return Empty(payload, [&] { return box.ArmSchedule(); });
     }},
    {"schedule/stop", [](BoxControl &box, Numbers, const QByteArray &payload) {
         return Empty(payload, [&] { return box.StopSchedule(); });
     }},
};

// The numbered levels of a command's topic, by the level before the number: what the
// number names and how many there are.
struct Numbered {
    const char *level;
    const char *what;
    int count;
};
const Numbered NumberedLevels[] = {
    {"relay", "relay", Channels},
    {"time-point", "time-point row", Channels},
    {"schedule", "schedule page", Channels},
    {"period", "period", Periods},
};

// Whether a command's levels fit a row's topic, '+' standing for any one level.
bool Fits(const QStringList &levels, const QStringList &pattern)
{
    if (levels.size() != pattern.size())
        return false;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        if (pattern[i] != QLatin1String("+") && levels[i] != pattern[i])
            return false;
    }
    return true;
}

// The numbers at the '+' levels, each one digit from 1 to its count ("01" and "one"
// are no relay); or the refusal that names the range.
std::variant<Numbers, Outcome> ReadNumbers(const QStringList &levels, const QStringList &pattern)
{
    Numbers numbers{};
    int found = 0;
    for (qsizetype i = 1; i < pattern.size(); ++i) {
        if (pattern[i] != QLatin1String("+"))
            continue;
        const auto kind = std::find_if(std::begin(NumberedLevels), std::end(NumberedLevels),
                                       [&](const Numbered &known) { return pattern[i - 1] == QLatin1String(known.level); });
        Q_ASSERT(kind != std::end(NumberedLevels));
        const QString &level = levels[i];
        const bool digit = level.size() == 1 && level[0] >= QLatin1Char('0') && level[0] <= QLatin1Char('9');
        const int n = digit ? level[0].digitValue() : 0;
        if (n < 1 || n > kind->count) {
            return Refused(QStringLiteral("no %1 '%2'; %1s are 1 to %3")
                               .arg(QLatin1String(kind->what), OneLine(level.left(16)))
                               .arg(kind->count));
        }
        numbers[found++] = n;
    }
    return numbers;
}

// What Home Assistant calls relay n: the operator's name for it, else its caption.
QString RelayLabel(const ControlState &state, int channel)
{
    const QString &name = state.relayInfo[channel].name;
    return name.isEmpty() ? ChannelName(channel) : name;
}

// The bytes of a retained QoS 1 PUBLISH besides its topic and payload: the fixed
// header (up to 5), the topic's length (2), the packet id (2) and MQTT 5's empty
// properties (1).
constexpr int PublishOverhead = 10;

// A name or text as P/state shows it: at most length characters, a cut one marked "…".
QString Shown(const QString &text, int length)
{
    qsizetype end = 0;
    for (int n = 0; n < length && end < text.size(); ++n)
        end += text[end].isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    return end == text.size() ? text : text.left(end) + QStringLiteral("…");
}

// A sun time's clock time today, null on a day without it.
QJsonValue SunJson(const ControlState::SunToday &sun)
{
    return sun.at ? QJsonValue(sun.at->toString(QStringLiteral("HH:mm:ss"))) : QJsonValue();
}

// A text under key, and under sunKey its clock time today where it is a sun time.
void AddText(QJsonObject &json, const QString &key, const QString &sunKey, const ControlState::Text &text, int length)
{
    json[key] = Shown(text.text, length);
    if (text.sun)
        json[sunKey] = SunJson(*text.sun);
}

QJsonArray RelaysJson(const ControlState &state, int length)
{
    QJsonArray relays;
    for (int channel = 0; channel < Channels; ++channel) {
        const ControlState::Relay &info = state.relayInfo[channel];
        QJsonValue pulse;
        if (info.pulseEnds) {
            pulse = QJsonObject{{QStringLiteral("ends"), MomentText(*info.pulseEnds)},
                                {QStringLiteral("endsOn"), info.pulseEndsOn}};
        }
        relays.append(QJsonObject{
            {QStringLiteral("relay"), channel + 1},
            {QStringLiteral("name"), Shown(info.name, length)},
            {QStringLiteral("on"), state.outputs ? QJsonValue(RelayOn(*state.outputs, channel)) : QJsonValue()},
            {QStringLiteral("pulseMs"), info.pulseMs},
            {QStringLiteral("pulse"), pulse},
        });
    }
    return relays;
}

// Each row's text, whether it is the chosen one and what it is armed to do at its time.
QJsonArray TimePointsJson(const ControlState &state, int length)
{
    QJsonArray rows;
    for (int row = 0; row < Channels; ++row) {
        const ControlState::TimePointRow &r = state.timePoints[row];
        QJsonObject json{
            {QStringLiteral("row"), row + 1},
            {QStringLiteral("chosen"), r.chosen.on},
            {QStringLiteral("armed"), r.off.on ? QStringLiteral("off") : r.on.on ? QStringLiteral("on") : QStringLiteral("none")},
        };
        AddText(json, QStringLiteral("text"), QStringLiteral("sun"), r.time, length);
        rows.append(json);
    }
    return rows;
}

QJsonObject ScheduleJson(const ControlState &state, int length)
{
    QJsonArray pages;
    for (int page = 0; page < Channels; ++page) {
        QJsonArray periods;
        for (const ControlState::Period &period : state.schedule[page].periods) {
            QJsonObject json{{QStringLiteral("enabled"), period.enabled.on}};
            AddText(json, QStringLiteral("start"), QStringLiteral("startSun"), period.start, length);
            AddText(json, QStringLiteral("end"), QStringLiteral("endSun"), period.end, length);
            periods.append(json);
        }
        pages.append(QJsonObject{{QStringLiteral("page"), page + 1}, {QStringLiteral("periods"), periods}});
    }
    return QJsonObject{{QStringLiteral("armed"), state.scheduleArmed}, {QStringLiteral("pages"), pages}};
}

// The box's place for sun times, north and east positive; null where none was given.
QJsonValue LocationJson(const std::optional<GeoPoint> &place)
{
    if (!place)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("latitude"), place->latitude}, {QStringLiteral("longitude"), place->longitude}};
}

// P/state's payload, names and texts shown up to length characters.
QByteArray BoxStateJson(const ControlState &state, int length)
{
    const QJsonObject box{
        {QStringLiteral("mode"), ModeWord(state.mode)},
        {QStringLiteral("outputs"), state.outputs ? QJsonValue(int(*state.outputs)) : QJsonValue()},
        {QStringLiteral("relays"), RelaysJson(state, length)},
        {QStringLiteral("timePoints"), TimePointsJson(state, length)},
        {QStringLiteral("schedule"), ScheduleJson(state, length)},
        {QStringLiteral("location"), LocationJson(state.location)},
    };
    return QJsonDocument(box).toJson(QJsonDocument::Compact);
}

// P/state's payload in at most room bytes: names and texts whole, or, where that is
// too long, each cut to the most characters that fit, found by halving.
QByteArray FittedBoxState(const ControlState &state, qsizetype room)
{
    const QByteArray whole = BoxStateJson(state, std::numeric_limits<int>::max());
    if (whole.size() <= room)
        return whole;
    // No text is longer than the whole payload: that many characters are all of each.
    int fits = 0;
    int tooMany = int(whole.size());
    while (tooMany - fits > 1) {
        const int length = (fits + tooMany) / 2;
        if (BoxStateJson(state, length).size() <= room)
            fits = length;
        else
            tooMany = length;
    }
    return BoxStateJson(state, fits);
}

// The longest detail of a cause a relay's last change shows, in characters: room for
// a group command's topic, and within what OneLine keeps even of four-byte characters.
constexpr int DetailLength = 96;

// P/relay/<n>/last_change: the state a write set, when, and why.
QByteArray LastChangeJson(bool on, const QString &at, const Cause &cause)
{
    const QJsonObject change{
        {QStringLiteral("state"), on ? QStringLiteral("ON") : QStringLiteral("OFF")},
        {QStringLiteral("at"), at},
        {QStringLiteral("cause"), cause.kind},
        {QStringLiteral("detail"), OneLine(Shown(cause.detail, DetailLength))},
    };
    return QJsonDocument(change).toJson(QJsonDocument::Compact);
}

// Half a second to two and a half, drawn anew each time.
int DiscoveryDelayMs()
{
    return 500 + int(QRandomGenerator::global()->bounded(2000));
}

// An instance that gave the node name up tries again after 50 to 70 s, drawn anew
// each time, so that two of them never keep meeting at the same moment.
int AwayPauseMs()
{
    return 50000 + int(QRandomGenerator::global()->bounded(20001));
}

// The power-on select's options: the fixed byte chosen now is one of them.
QStringList PowerOnOptions(const PowerOn &powerOn)
{
    QStringList options{PowerOn{PowerOn::Off}.Text(), PowerOn{PowerOn::Restore}.Text()};
    if (powerOn.kind == PowerOn::Fixed)
        options << powerOn.Text();
    return options;
}

// Another instance's token as P/instance carries it: 16 lower-case hex digits.
bool IsToken(const QByteArray &token)
{
    if (token.size() != TokenLength)
        return false;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The node name as Home Assistant takes it in an entity id: lower case, letters and
// digits, the runs of anything else ('-', '_') one '_' between them, none at either
// end ("Shop--2_" gives "shop_2"). Empty for a node of '-' and '_' only.
QString EntityIdPart(const QString &node)
{
    QString part;
    bool gap = false;
    for (const QChar c : node.toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            if (gap && !part.isEmpty())
                part += QLatin1Char('_');
            part += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return part;
}

// The login and, for mqtts://, the authorities and the check of the broker's name.
// What the library answered to the TLS set-up.
int UseLoginAndTls(mosquitto *mosq, const MqttSettings &settings)
{
    if (!settings.user.isEmpty()) {
        mosquitto_username_pw_set(mosq, settings.user.toUtf8().constData(),
                                  settings.password.isEmpty() ? nullptr : settings.password.constData());
    }
    if (!settings.tls)
        return MOSQ_ERR_SUCCESS;
    const QByteArray caFile = QFile::encodeName(settings.caFile);
    // Without a file of its own, the system's authorities; the broker's name is
    // always verified against its certificate.
    return caFile.isEmpty() ? mosquitto_tls_set(mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                            : mosquitto_tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
}

// libmosquitto takes CONNECT properties only with its blocking connect. Given a port
// it refuses before connecting, that call stores them and returns at once, and every
// asynchronous connect after it sends them; the tests see the broker honour them.
void SetConnectProperties(mosquitto *mosq, const mosquitto_property *properties)
{
    mosquitto_connect_bind_v5(mosq, "localhost", -1, KeepAliveSeconds, nullptr, properties);
}

void InitLibrary()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

MqttBridge::MqttBridge(BoxControl &control, const MqttSettings &settings, QObject *parent)
    : QObject(parent), m_control(control), m_settings(settings), m_prefix(settings.Prefix())
{
    InitLibrary();
    m_token = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(TokenLength, '0');
    const QByteArray clientId = ("tolvane-" + m_settings.node).toUtf8() + '-' + m_token.left(8);
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    if (!m_mosq)
        qFatal("mosquitto_new failed");
    UseProtocol(MQTT_PROTOCOL_V5);
    // Small packets that should leave at once, not wait for the last one's ACK.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The retained states go out with QoS 1. While commands wait behind each other
    // in the event queue no acknowledgement is read, so the library's default of 20
    // unacknowledged messages would hold every later state back until they are done.
    mosquitto_int_option(m_mosq, MOSQ_OPT_SEND_MAXIMUM, 65535);
    mosquitto_connect_v5_callback_set(m_mosq, &MqttBridge::OnConnect);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttBridge::OnDisconnect);
    mosquitto_message_v5_callback_set(m_mosq, &MqttBridge::OnMessage);
    mosquitto_log_callback_set(m_mosq, &MqttBridge::OnLog);
    const QByteArray statusTopic = (m_prefix + QStringLiteral("/status")).toUtf8();
    mosquitto_will_set(m_mosq, statusTopic.constData(), 7, "offline", Qos, true);
    const int tls = UseLoginAndTls(m_mosq, m_settings);
    // Never fall back to a connection in clear, which would show the password.
    m_tlsFailed = tls != MOSQ_ERR_SUCCESS;
    if (m_tlsFailed)
        Report(Link::Refused, QStringLiteral("TLS set-up for %1 failed (%2); not connecting")
                                  .arg(m_settings.Url(), QString::fromUtf8(mosquitto_strerror(tls))));

    if (m_settings.PasswordInClear()) {
        std::fprintf(stderr, "tolvane: MQTT: the password for %s goes over the network unencrypted; "
                             "use mqtts:// to protect it\n", qPrintable(m_settings.Url()));
    }

    // Home Assistant back online: every instance answers after a pause of its own, so
    // that a fleet does not answer all at once.
    m_discoveryDelay.setSingleShot(true);
    connect(&m_discoveryDelay, &QTimer::timeout, this, [this] {
        if (HoldsName())
            PublishDiscovery();
    });
    m_claim.setSingleShot(true);
    connect(&m_claim, &QTimer::timeout, this, &MqttBridge::TakeName);
    m_errorSecondOver.setSingleShot(true);
    // A coarse timer may fire a little early, and the next refusal would then still
    // fall in the second just summed up.
    m_errorSecondOver.setTimerType(Qt::PreciseTimer);
    connect(&m_errorSecondOver, &QTimer::timeout, this, &MqttBridge::ErrorSecondOver);
    m_housekeeping.setInterval(1000);
    connect(&m_housekeeping, &QTimer::timeout, this, [this] { Serviced(mosquitto_loop_misc(m_mosq)); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttBridge::Attempt);
    // Every write is read back and published at once, not at the next lamp refresh.
    m_control.ReadBackAfterWrites();
    connect(&m_control, &BoxControl::OutputsWritten, this, &MqttBridge::Written);
    connect(&m_control, &BoxControl::OutputsChanged, this, &MqttBridge::OutputsChanged);
    // Each light show is told anew from its start.
    connect(&m_control, &BoxControl::LightShowSwitched, this, [this](bool running) {
        if (running)
            m_toldOfShow = 0;
    });
    connect(&m_control, &BoxControl::Changed, this, [this] {
        if (HoldsName()) {
            PublishState(false);
            PublishAvailability(false);
            AnnounceRelays(false);
        }
    });
    connect(&m_control, &BoxControl::Fault, this, [this](const QString &source, const QString &message) {
        PublishError(source + QStringLiteral(": ") + ErrorBoxText(message));
    });
}

MqttBridge::~MqttBridge()
{
    mosquitto_disconnect_v5_callback_set(m_mosq, nullptr);
    if (m_connected) {
        // Only the holder of the name speaks for it: "offline" from one that claimed
        // it or gave it up would overwrite the holder's "online".
        if (m_name == Name::Held)
            Publish(m_prefix + QStringLiteral("/status"), "offline", true);
        mosquitto_disconnect(m_mosq);
        FlushOut();
    }
    delete m_gate;
    delete m_reader;
    delete m_writer;
    mosquitto_destroy(m_mosq);
}

void MqttBridge::Start()
{
    Attempt();
}

// MQTT 5 asks the broker for the largest packet it may send and for the retain flag
// of every command as it was published; 3.1.1 is for brokers that refuse 5.
void MqttBridge::UseProtocol(int protocol)
{
    m_protocol = protocol;
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    mosquitto_property *properties = nullptr;
    if (protocol == MQTT_PROTOCOL_V5)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, MaximumPacketSize);
    SetConnectProperties(m_mosq, properties);
    mosquitto_property_free_all(&properties);
}

void MqttBridge::Attempt()
{
    if (m_tlsFailed)
        return;
    m_attemptRefused = false;
    m_tlsCause.clear();
    const QByteArray host = m_settings.host.toUtf8();
    const int rc = mosquitto_connect_async(m_mosq, host.constData(), m_settings.port, KeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        Dropped(Reason(rc));
        return;
    }
    m_messagesIn = 0;
    // A broker of 3.1.1 cannot be told the largest packet Tolvane takes: on a plain
    // connection the gate keeps larger messages from the library. Over TLS the
    // library reads them whole, and OnMessage drops them unread.
    if (m_protocol == MQTT_PROTOCOL_V311 && !m_settings.tls) {
        QString error;
        m_gate = PacketGate::Insert(mosquitto_socket(m_mosq), MaximumPacketSize, this, &error);
        if (!m_gate) {
            mosquitto_disconnect(m_mosq);
            Dropped(error);
            return;
        }
    }
    WatchSocket();
}

void MqttBridge::WatchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    m_reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    m_writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_reader, &QSocketNotifier::activated, this, [this] { Serviced(mosquitto_loop_read(m_mosq, 1)); });
    connect(m_writer, &QSocketNotifier::activated, this, [this] { Serviced(mosquitto_loop_write(m_mosq, 1)); });
    m_writer->setEnabled(mosquitto_want_write(m_mosq));
    m_housekeeping.start();
}

// After every call into the library: a failed call has closed the connection;
// otherwise write when there is something queued.
void MqttBridge::Serviced(int rc)
{
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
        Dropped(Reason(rc));
        return;
    }
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_mosq));
}

// The connection is gone or never came: stop watching the closed socket and try
// again after a pause that doubles up to a minute.
void MqttBridge::Dropped(const QString &why)
{
    if (m_retry.isActive())
        return;
    m_housekeeping.stop();
    for (QSocketNotifier *notifier : {m_reader, m_writer}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_reader = m_writer = nullptr;
    m_claim.stop();
    m_name = Name::None;
    const bool leaving = std::exchange(m_leaving, false);
    if (m_connected) {
        m_connected = false;
        if (!leaving)
            Report(Link::Down, QStringLiteral("connection to %1 lost (%2); reconnecting").arg(m_settings.Url(), why));
        emit ConnectionChanged(false);
    } else if (!m_attemptRefused) {
        Report(Link::Down, QStringLiteral("cannot reach %1 (%2); retrying").arg(m_settings.Url(), why));
    }
    // Another instance holds the node name: this one keeps away for about a minute
    // each time instead of knocking it off.
    if (leaving)
        m_pause = AwayPauseMs();
    m_retry.start(m_pause);
    m_pause = std::clamp(m_pause * 2, 1000, LongestPauseMs);
}

// The node name. An instance that has connected claims it with "hello <token>" on
// P/instance and waits ClaimMs for an answer before it publishes anything or takes a
// command. One that holds the name answers every hello with "here <token>", and
// never gives the name up because of a message: a stranger on the broker cannot take
// it off. A claimant gives way to "here", and to another claimant's hello with a
// lower token (both claimed at once: the lower token keeps the name); to a hello with
// a higher token it says hello again, in case its own went out before the other one
// subscribed. Retained messages on P/instance are left by no instance and are
// ignored, and so is anything that is not a word and a token of 16 hex digits. The
// messages come straight from the library's callback, so an answer never waits
// behind queued commands. Every instance has a client id of its own, so the broker
// never knocks one off for the other.
void MqttBridge::Instance(const QByteArray &payload, bool retained)
{
    const QList<QByteArray> words = payload.split(' ');
    if (retained || !m_connected || words.size() != 2 || !IsToken(words[1]) || words[1] == m_token)
        return;
    const QByteArray &word = words[0];
    const QByteArray &token = words[1];
    const QString instance = m_prefix + QStringLiteral("/instance");
    if (m_name == Name::Held) {
        if (word == "hello") {
            SayNameTwice(QStringLiteral("another one has just connected with it and is told to keep away"));
            Publish(instance, "here " + m_token, false, Qos);
        } else if (word == "here") {
            SayNameTwice(QStringLiteral("another one says it holds it; this one holds it and stays"));
        }
    } else if (m_name == Name::Claimed) {
        if (word == "here" || (word == "hello" && token < m_token))
            GiveWay();
        else if (word == "hello")
            Publish(instance, "hello " + m_token, false, Qos);
    }
}

// No other instance answered the claim: this one holds the name, and only now takes
// commands and publishes its state.
void MqttBridge::TakeName()
{
    if (!m_connected || m_name != Name::Claimed)
        return;
    m_name = Name::Held;
    for (const QString &base : [this] {
             QStringList bases{m_prefix};
             for (const QString &group : m_settings.groups)
                 bases << QStringLiteral("tolvane/group/") + group;
             return bases;
         }()) {
        for (const auto &[command, handler] : Commands)
            Subscribe(base + QLatin1Char('/') + QLatin1String(command), MQTT_SUB_OPT_RETAIN_AS_PUBLISHED);
    }
    // The node's state asked for again: of this node only, not of a group.
    Subscribe(m_prefix + QStringLiteral("/get"), MQTT_SUB_OPT_RETAIN_AS_PUBLISHED);
    // Without retain-as-published: a retained "online" then comes only from the
    // broker's store, at this subscription.
    Subscribe(QStringLiteral("homeassistant/status"), 0);
    Subscribe(m_prefix + QStringLiteral("/status"), MQTT_SUB_OPT_NO_LOCAL);
    Publish(m_prefix + QStringLiteral("/status"), "online", true);
    PublishDiscovery();
    PublishState(true);
    PublishLastChanges(true);
    for (const QString &reason : std::exchange(m_earlyErrors, {}))
        PublishError(reason);
    PublishAvailability(true);
    if (mosquitto_want_write(m_mosq))
        Serviced(mosquitto_loop_write(m_mosq, 1));
}

// Another instance holds the name, or claimed it at the same moment with a lower
// token: this one has published nothing, and leaves (from the event loop, not from
// inside the library's callback).
void MqttBridge::GiveWay()
{
    m_name = Name::Away;
    m_claim.stop();
    SayNameTwice(QStringLiteral("another one holds it; this one keeps away and tries again about every minute"));
    QMetaObject::invokeMethod(this, &MqttBridge::Leave, Qt::QueuedConnection);
}

void MqttBridge::Leave()
{
    if (!m_connected || m_name != Name::Away)
        return;
    // A clean DISCONNECT, out before the socket closes: the broker then sends no
    // last will, and the holder's "online" stands.
    m_leaving = true;
    mosquitto_disconnect(m_mosq);
    FlushOut();
    Dropped(QStringLiteral("left"));
}

// What the library has queued goes out now (the last messages before leaving).
void MqttBridge::FlushOut()
{
    for (int i = 0; i < 10 && mosquitto_want_write(m_mosq); ++i)
        mosquitto_loop_write(m_mosq, 1);
    if (m_gate)
        m_gate->Flush(1000);
}

void MqttBridge::SayNameTwice(const QString &what)
{
    if (std::exchange(m_nameTwiceReported, true))
        return;
    std::fprintf(stderr, "tolvane: MQTT: --mqtt-node %s is given to two instances on %s: %s\n",
                 qPrintable(m_settings.node), qPrintable(m_settings.Url()), qPrintable(what));
    std::fflush(stderr);
}

bool MqttBridge::SpeaksMqtt5() const
{
    return m_protocol == MQTT_PROTOCOL_V5;
}

void MqttBridge::Report(Link link, const QString &text)
{
    if (link == m_reported)
        return;
    m_reported = link;
    std::fprintf(stderr, "tolvane: MQTT: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void MqttBridge::OnConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    static_cast<MqttBridge *>(self)->Established(rc);
}

// What a failed call or a lost connection says; for a failed TLS handshake, its cause.
QString MqttBridge::Reason(int rc) const
{
    if (rc == MOSQ_ERR_TLS && !m_tlsCause.isEmpty())
        return m_tlsCause;
    // Under the gate the library sees only the end of its socket pair; the gate knows why.
    if (m_gate && !m_gate->Error().isEmpty() && (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN))
        return m_gate->Error();
    return ErrorText(rc);
}

// The library says what went wrong in a TLS handshake only in its log; "A TLS error
// occurred." alone would leave the operator guessing.
void MqttBridge::OnLog(mosquitto *, void *self, int level, const char *text)
{
    if (level != MOSQ_LOG_ERR)
        return;
    auto *bridge = static_cast<MqttBridge *>(self);
    const QByteArray line(text);
    QString cause;
    if (line.contains("host name verification failed"))
        cause = QStringLiteral("the broker's certificate is not made out to %1").arg(bridge->m_settings.host);
    else if (line.contains("certificate verify failed"))
        cause = QStringLiteral("the broker's certificate is not signed by a trusted authority "
                               "(--mqtt-cafile names the one that signs it)");
    else if (line.contains("unexpected eof") || line.contains("wrong version number")
             || line.contains("packet length too long") || line.contains("record layer failure"))
        cause = QStringLiteral("no TLS on port %1; is it a plain mqtt:// port?").arg(bridge->m_settings.port);
    else if (line.startsWith("OpenSSL Error"))
        cause = QStringLiteral("TLS: %1").arg(QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed()));
    // The first cause is the one: later lines follow from it.
    if (!cause.isEmpty() && bridge->m_tlsCause.isEmpty())
        bridge->m_tlsCause = cause;
}

void MqttBridge::OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *bridge = static_cast<MqttBridge *>(self);
    bridge->Dropped(bridge->Reason(rc));
}

// Commands are taken out of the library's callback and handled from the event loop,
// so a handler (and any box it opens) never runs inside the library. A message over
// the largest packet is dropped here unread and uncopied (the gate's stand-in, or one
// that came over TLS from a broker of 3.1.1); P/instance is answered at once.
void MqttBridge::OnMessage(mosquitto *, void *self, const mosquitto_message *message, const mosquitto_property *)
{
    auto *bridge = static_cast<MqttBridge *>(self);
    const quint64 index = bridge->m_messagesIn++;
    const QString topic = QString::fromUtf8(message->topic);
    qint64 size = 0;
    if ((bridge->m_gate && bridge->m_gate->Replaced(index, &size)) || message->payloadlen > MaximumPacketSize) {
        if (size == 0)
            size = message->payloadlen;
        QMetaObject::invokeMethod(bridge, [bridge, topic, size] { bridge->Oversized(topic, size); },
                                  Qt::QueuedConnection);
        return;
    }
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const bool retained = message->retain;
    if (topic == bridge->m_prefix + QStringLiteral("/instance"))
        return bridge->Instance(payload, retained);
    QMetaObject::invokeMethod(bridge, [bridge, topic, payload, retained] {
        bridge->Command(topic, payload, retained);
    }, Qt::QueuedConnection);
}

// A message larger than any command: refused like one, and the broker that sent it
// named once on standard error.
void MqttBridge::Oversized(const QString &topic, qint64 size)
{
    const QString reason = QStringLiteral("a message of %1 bytes is dropped unread (the largest taken is %2 bytes)")
                               .arg(size).arg(MaximumPacketSize);
    if (!std::exchange(m_oversizedReported, true)) {
        std::fprintf(stderr, "tolvane: MQTT: %s: %s; said once\n", qPrintable(m_settings.Url()),
                     qPrintable(OneLine(topic) + QStringLiteral(": ") + reason));
        std::fflush(stderr);
    }
    if (topic != m_prefix + QStringLiteral("/instance") && topic != m_prefix + QStringLiteral("/status"))
        PublishError(OneLine(topic) + QStringLiteral(": ") + reason);
    emit MessageHandled(topic, reason);
}

void MqttBridge::Established(int rc)
{
    // A broker of 3.1.1 answers a CONNECT of MQTT 5 with its own code 1.
    if (m_protocol == MQTT_PROTOCOL_V5 && (rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
        std::fprintf(stderr, "tolvane: MQTT: %s does not speak MQTT 5; using MQTT 3.1.1\n", qPrintable(m_settings.Url()));
        std::fflush(stderr);
        UseProtocol(MQTT_PROTOCOL_V311);
        m_attemptRefused = true; // not "cannot reach"
        m_pause = 0;             // the library closes the connection; the next try follows at once
        return;
    }
    if (rc != 0) {
        // The library closes the connection; the retry follows from there.
        m_attemptRefused = true;
        Report(Link::Refused, QStringLiteral("%1 refused the connection: %2")
                                  .arg(m_settings.Url(), QString::fromUtf8(mosquitto_connack_string(rc))));
        return;
    }
    m_connected = true;
    m_pause = 1000;
    Report(Link::Up, QStringLiteral("connected to %1 as %2").arg(m_settings.Url(), m_prefix));
    // The claim of the node name; see Instance(). Retain-as-published: a message
    // published with the retain flag is recognised as such even when it comes live.
    m_name = Name::Claimed;
    Subscribe(m_prefix + QStringLiteral("/instance"), MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED);
    Publish(m_prefix + QStringLiteral("/instance"), "hello " + m_token, false, Qos);
    m_claim.start(ClaimMs);
    emit ConnectionChanged(true);
}

// The options are MQTT 5's: with retain-as-published a command published with the
// retain flag keeps it when it is delivered at once, so that it is refused as a
// retained one; with no-local the instance's own messages do not come back.
void MqttBridge::Subscribe(const QString &topic, int options)
{
    const QByteArray name = topic.toUtf8();
    if (m_protocol == MQTT_PROTOCOL_V5) {
        mosquitto_subscribe_v5(m_mosq, nullptr, name.constData(), Qos, options, nullptr);
    } else {
        mosquitto_subscribe(m_mosq, nullptr, name.constData(), Qos);
    }
}

void MqttBridge::Publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()),
                      payload.constData(), qos >= 0 ? qos : retain ? Qos : 0, retain);
    if (m_writer)
        m_writer->setEnabled(mosquitto_want_write(m_mosq));
}

// A flood of refused commands must not become a flood of error messages, nor a
// backlog that holds the states up: ErrorsPerSecond lines in a second, the rest
// counted and said in one line when the second is over.
void MqttBridge::PublishError(const QString &reason)
{
    if (!HoldsName()) {
        m_earlyErrors.append(reason);
        if (m_earlyErrors.size() > EarlyErrors)
            m_earlyErrors.removeFirst();
        return;
    }
    if (!m_errorSecond.isValid() || m_errorSecond.hasExpired(1000)) {
        m_errorSecond.start();
        m_errorsThisSecond = 0;
    }
    if (m_errorsThisSecond < ErrorsPerSecond) {
        ++m_errorsThisSecond;
        Publish(m_prefix + QStringLiteral("/error"), OneLine(reason).toUtf8(), false);
        return;
    }
    if (m_errorsHeldBack++ == 0)
        m_errorSecondOver.start(int(std::max<qint64>(0, 1000 - m_errorSecond.elapsed())));
}

void MqttBridge::ErrorSecondOver()
{
    const int held = std::exchange(m_errorsHeldBack, 0);
    m_errorSecond.invalidate(); // the next refusal starts a new second
    if (held == 0 || !HoldsName())
        return;
    Publish(m_prefix + QStringLiteral("/error"),
            QStringLiteral("%1 more error messages in the last second not sent (at most %2 a second)")
                .arg(held).arg(ErrorsPerSecond).toUtf8(),
            false);
}

// The retained state topics: all of them after a (re)connect, else what changed.
void MqttBridge::PublishState(bool all)
{
    if (!HoldsName())
        return;
    PublishOutputs(all);
    PublishMode(all);
    PublishPowerOn(all);
    PublishBoxState(all);
}

void MqttBridge::PublishOutputs(bool all)
{
    const std::optional<quint8> read = m_control.Outputs();
    if (!read || (!all && read == m_publishedOutputs))
        return;
    const quint8 outputs = *read;
    Publish(m_prefix + QStringLiteral("/outputs"), QByteArray::number(outputs, 16).toUpper().rightJustified(2, '0'),
            true);
    for (int channel = 0; channel < Channels; ++channel) {
        if (all || !m_publishedOutputs || RelayOn(outputs, channel) != RelayOn(*m_publishedOutputs, channel))
            PublishRelayState(channel, outputs);
    }
    m_publishedOutputs = outputs;
}

void MqttBridge::PublishRelayState(int channel, quint8 outputs)
{
    Publish(m_prefix + QStringLiteral("/relay/%1/state").arg(channel + 1), RelayOn(outputs, channel) ? "ON" : "OFF",
            true);
}

void MqttBridge::PublishMode(bool all)
{
    const QString mode = ModeWord(m_control.Mode());
    if (!all && mode == m_publishedMode)
        return;
    Publish(m_prefix + QStringLiteral("/mode"), mode.toUtf8(), true);
    m_publishedMode = mode;
}

void MqttBridge::PublishPowerOn(bool all)
{
    const std::optional<PowerOn> powerOn = m_control.PowerOnChoice();
    if (!powerOn || (!all && powerOn == m_publishedPowerOn))
        return;
    // A fixed byte is an option of its own: Home Assistant shows only listed ones.
    if (PowerOnOptions(*powerOn) != m_powerOnSelectOptions)
        PublishPowerOnSelect();
    Publish(m_prefix + QStringLiteral("/power-on"), powerOn->Text().toUtf8(), true);
    m_publishedPowerOn = powerOn;
}

// P/state: the whole box in one JSON object, for a client that wants the relays'
// names and pulses, the time points and the schedule with their states. Kept within
// the largest packet Tolvane itself takes, so that a client with the same limit gets
// it: should names and texts make it longer, they are shown cut short.
void MqttBridge::PublishBoxState(bool all)
{
    const ControlState state = m_control.State();
    const QString topic = m_prefix + QStringLiteral("/state");
    const QByteArray payload = FittedBoxState(state, MaximumPacketSize - PublishOverhead - topic.toUtf8().size());
    if (!all && payload == m_publishedBoxState)
        return;
    Publish(topic, payload, true);
    m_publishedBoxState = payload;
}

// Whether each relay takes a command now (its manual box is enabled): Home Assistant
// shows a relay that does not as unavailable instead of a toggle that bounces back.
void MqttBridge::PublishAvailability(bool all)
{
    if (!HoldsName())
        return;
    const ControlState state = m_control.State();
    std::array<bool, 8> available{};
    for (int channel = 0; channel < Channels; ++channel)
        available[channel] = state.relays[channel].enabled;
    for (int channel = 0; channel < Channels; ++channel) {
        if (all || !m_publishedAvailable || (*m_publishedAvailable)[channel] != available[channel]) {
            Publish(m_prefix + QStringLiteral("/relay/%1/available").arg(channel + 1),
                    available[channel] ? "online" : "offline", true);
        }
    }
    m_publishedAvailable = available;
}

void MqttBridge::OutputsChanged(quint8 outputs)
{
    // A relay that moved without a write seen here (a write said to fail that reached
    // the port, a board unplugged) is counted from what the port shows now.
    m_written = outputs;
    if (!HoldsName())
        return;
    PublishState(false);
    PublishLastChanges(false);
    // Out at once: while commands wait behind each other in the event queue, the
    // socket's notifier would be served only after the last of them.
    if (mosquitto_want_write(m_mosq))
        Serviced(mosquitto_loop_write(m_mosq, 1));
    if (m_gate)
        m_gate->Flush();
}

// Each relay a write changed gets its last change: the state, the moment and the
// cause. A light show changes relays several times a second; it is told once per
// relay, at the first step that changes the relay while the show runs, so that a
// relay's last change names the show instead of flooding the broker with its steps.
// Any other cause is told each time, even the same one again (one topic switching a
// relay on and then off). The change goes out after the relay's state, which the
// write's read-back publishes at once; without that read, once the writing handler
// has ended.
void MqttBridge::Written(quint8 before, quint8 after, const Cause &cause)
{
    // Counted from the byte last written: the one last read back may be older (its
    // read failed). Before the first write, that read is all there is.
    const quint8 changed = m_written.value_or(before) ^ after;
    m_written = after;
    const bool step = cause.kind == QLatin1String("light-show");
    const QString at = MomentText(Platform().clock->Now());
    for (int channel = 0; channel < Channels; ++channel) {
        const quint8 bit = quint8(1 << channel);
        const bool moved = RelayOn(changed, channel);
        if (!moved || (step && (m_toldOfShow & bit)))
            continue;
        if (step)
            m_toldOfShow |= bit;
        m_lastChange[channel] = LastChangeJson(RelayOn(after, channel), at, cause);
        m_lastChangeDue |= bit;
    }
    if (m_lastChangeDue)
        QMetaObject::invokeMethod(this, [this] { PublishLastChanges(false); }, Qt::QueuedConnection);
}

// The relays' last changes: those not yet published, or every one known after a
// (re)connect. Until the name is held they wait.
void MqttBridge::PublishLastChanges(bool all)
{
    if (!HoldsName())
        return;
    for (int channel = 0; channel < Channels; ++channel) {
        if (!m_lastChange[channel].isEmpty() && (all || (m_lastChangeDue >> channel & 1))) {
            Publish(m_prefix + QStringLiteral("/relay/%1/last_change").arg(channel + 1), m_lastChange[channel],
                    true);
        }
    }
    m_lastChangeDue = 0;
}

// What every entity's discovery says: its name and ids, the device, the node's availability.
QJsonObject MqttBridge::DiscoveryCommon(const char *domain, const QString &id, const QString &name) const
{
    const QString node = m_settings.node;
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("tolvane_") + node}},
        {QStringLiteral("name"), QStringLiteral("Tolvane ") + node},
        {QStringLiteral("manufacturer"), QStringLiteral("Tolvane")},
        {QStringLiteral("model"), QStringLiteral("Eight-channel printer-port relay box")},
        {QStringLiteral("sw_version"), QStringLiteral(TOLVANE_VERSION)},
    };
    const QJsonObject origin{
        {QStringLiteral("name"), QStringLiteral("Tolvane")},
        {QStringLiteral("sw_version"), QStringLiteral(TOLVANE_VERSION)},
    };
    // The entity ids are ASCII, stable and valid for any node name; from the names
    // alone Home Assistant would make them out of "第一路". The unique ids keep the
    // node name as it is, so that entities already registered stay.
    const QString entityNode = EntityIdPart(node);
    const QString entity = entityNode.isEmpty() ? QStringLiteral("tolvane_%1").arg(id)
                                                : QStringLiteral("tolvane_%1_%2").arg(entityNode, id);
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("unique_id"), QStringLiteral("tolvane_%1_%2").arg(node, id)},
        {QStringLiteral("default_entity_id"), QLatin1String(domain) + QLatin1Char('.') + entity},
        {QStringLiteral("origin"), origin},
        {QStringLiteral("availability_topic"), m_prefix + QStringLiteral("/status")},
        {QStringLiteral("payload_available"), QStringLiteral("online")},
        {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
        {QStringLiteral("qos"), Qos},
        {QStringLiteral("device"), device},
    };
}

// An entity of relay n: available while the node is online and the relay's manual
// box takes a click.
QJsonObject MqttBridge::RelayEntity(const char *domain, const QString &id, const QString &name, int channel) const
{
    QJsonObject config = DiscoveryCommon(domain, id, name);
    config.remove(QStringLiteral("availability_topic"));
    config.remove(QStringLiteral("payload_available"));
    config.remove(QStringLiteral("payload_not_available"));
    const auto availability = [](const QString &topic) {
        return QJsonObject{{QStringLiteral("topic"), topic},
                           {QStringLiteral("payload_available"), QStringLiteral("online")},
                           {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
    };
    config[QStringLiteral("availability")] = QJsonArray{
        availability(m_prefix + QStringLiteral("/status")),
        availability(m_prefix + QStringLiteral("/relay/%1/available").arg(channel + 1))};
    config[QStringLiteral("availability_mode")] = QStringLiteral("all");
    return config;
}

void MqttBridge::PublishDiscovery()
{
    AnnounceRelays(true);
    QJsonObject select = DiscoveryCommon("select", QStringLiteral("mode"), QStringLiteral("控制方式选择"));
    select[QStringLiteral("state_topic")] = m_prefix + QStringLiteral("/mode");
    select[QStringLiteral("command_topic")] = m_prefix + QStringLiteral("/mode/set");
    select[QStringLiteral("options")] = QJsonArray::fromStringList(ModeWords());
    Publish(QStringLiteral("homeassistant/select/%1/mode/config").arg(m_settings.node),
            QJsonDocument(select).toJson(QJsonDocument::Compact), true);
    PublishPowerOnSelect();
}

// Each relay's switch, named as the operator named the relay, and its pulse button:
// all of them, or those whose name or pulse length changed since they were announced.
void MqttBridge::AnnounceRelays(bool all)
{
    const ControlState state = m_control.State();
    std::array<Announced, 8> now;
    for (int channel = 0; channel < Channels; ++channel) {
        const Announced &relay = now[channel] = {RelayLabel(state, channel), state.relayInfo[channel].pulseMs > 0};
        const Announced *before = m_announced && !all ? &(*m_announced)[channel] : nullptr;
        if (!before || before->name != relay.name)
            AnnounceSwitch(channel, relay.name);
        if (!before || before->button != relay.button || (relay.button && before->name != relay.name))
            AnnouncePulseButton(channel, relay);
    }
    m_announced = now;
}

void MqttBridge::AnnounceSwitch(int channel, const QString &name)
{
    const QString relay = m_prefix + QStringLiteral("/relay/%1").arg(channel + 1);
    QJsonObject config = RelayEntity("switch", QStringLiteral("relay%1").arg(channel + 1), name, channel);
    config[QStringLiteral("state_topic")] = relay + QStringLiteral("/state");
    config[QStringLiteral("command_topic")] = relay + QStringLiteral("/set");
    config[QStringLiteral("payload_on")] = QStringLiteral("ON");
    config[QStringLiteral("payload_off")] = QStringLiteral("OFF");
    // Home Assistant shows the last change's moment, cause and detail as the switch's
    // attributes (it drops the key "state", which the switch shows anyway).
    config[QStringLiteral("json_attributes_topic")] = relay + QStringLiteral("/last_change");
    Publish(QStringLiteral("homeassistant/switch/%1/relay%2/config").arg(m_settings.node).arg(channel + 1),
            QJsonDocument(config).toJson(QJsonDocument::Compact), true);
}

// A relay with a pulse length of its own has a button whose press is a pulse of that
// length; an empty config removes the button of one without (also one left over from
// an earlier run).
void MqttBridge::AnnouncePulseButton(int channel, const Announced &relay)
{
    QByteArray payload;
    if (relay.button) {
        QJsonObject config = RelayEntity("button", QStringLiteral("pulse%1").arg(channel + 1),
                                         relay.name + QStringLiteral(" 点动"), channel);
        config[QStringLiteral("command_topic")] = m_prefix + QStringLiteral("/relay/%1/pulse").arg(channel + 1);
        config[QStringLiteral("payload_press")] = QStringLiteral("ON");
        payload = QJsonDocument(config).toJson(QJsonDocument::Compact);
    }
    Publish(QStringLiteral("homeassistant/button/%1/pulse%2/config").arg(m_settings.node).arg(channel + 1), payload,
            true);
}

// The power-on select, where a set-up file keeps the choice.
void MqttBridge::PublishPowerOnSelect()
{
    const std::optional<PowerOn> powerOn = m_control.PowerOnChoice();
    if (!powerOn)
        return;
    QJsonObject select = DiscoveryCommon("select", QStringLiteral("power_on"), QStringLiteral("上电状态"));
    select[QStringLiteral("entity_category")] = QStringLiteral("config");
    select[QStringLiteral("state_topic")] = m_prefix + QStringLiteral("/power-on");
    select[QStringLiteral("command_topic")] = m_prefix + QStringLiteral("/power-on/set");
    m_powerOnSelectOptions = PowerOnOptions(*powerOn);
    select[QStringLiteral("options")] = QJsonArray::fromStringList(m_powerOnSelectOptions);
    Publish(QStringLiteral("homeassistant/select/%1/power_on/config").arg(m_settings.node),
            QJsonDocument(select).toJson(QJsonDocument::Compact), true);
}

void MqttBridge::Command(const QString &topic, const QByteArray &payload, bool retained)
{
    // Queued from the library's callback: the name may have been lost since.
    if (!HoldsName())
        return;
    // "offline" said live while this instance is online: the last will of another
    // one with this node name (one that left uncleanly). This one is there.
    if (topic == m_prefix + QStringLiteral("/status")) {
        if (payload == "offline" && !retained)
            Publish(topic, "online", true);
        return;
    }
    if (topic == QLatin1String("homeassistant/status")) {
        // A retained "online" arrives with every subscription, right after the
        // discovery has been sent: only a live one asks for it again.
        if (payload == "online" && !retained && !m_discoveryDelay.isActive())
            m_discoveryDelay.start(DiscoveryDelayMs());
        emit MessageHandled(topic, QString());
        return;
    }
    QString command;
    if (topic.startsWith(m_prefix + QLatin1Char('/'))) {
        command = topic.mid(m_prefix.size() + 1);
    } else {
        for (const QString &group : m_settings.groups) {
            const QString base = QStringLiteral("tolvane/group/%1/").arg(group);
            if (topic.startsWith(base))
                command = topic.mid(base.size());
        }
    }
    // A command kept by the broker would switch the relays again at every reconnect.
    const ControlState before = m_control.State();
    const BoxControl::Caller caller(m_control, {QStringLiteral("mqtt"), OneLine(topic)});
    const Outcome outcome = retained ? Refused(QStringLiteral("retained commands are not carried out"))
                                     : Execute(command, payload);
    if (outcome.Ok() && m_control.State() == before)
        Reply(command);
    const QString line = OneLine(topic) + QStringLiteral(": ") + outcome.reason;
    if (!outcome.Ok())
        PublishError(line);
    // A fault of the port is the box's, not the sender's: the log has it too.
    if (outcome.kind == Outcome::PortFailed) {
        std::fprintf(stderr, "tolvane: MQTT: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    emit MessageHandled(topic, outcome.reason);
}

// Turns a topic and its payload into one command of the relay box; the
// box says why it would not take it now.
Outcome MqttBridge::Execute(const QString &command, const QByteArray &payload)
{
    if (payload.size() > MaxPayload)
        return Refused(QStringLiteral("payload longer than %1 bytes").arg(MaxPayload));
    const QStringList levels = command.split(QLatin1Char('/'));
    for (const auto &[topic, handler] : Commands) {
        const QStringList pattern = QString::fromLatin1(topic).split(QLatin1Char('/'));
        if (!Fits(levels, pattern))
            continue;
        const std::variant<Numbers, Outcome> numbers = ReadNumbers(levels, pattern);
        if (const Outcome *refusal = std::get_if<Outcome>(&numbers))
            return *refusal;
        return handler(m_control, std::get<Numbers>(numbers), payload);
    }
    // Changes nothing: the reply to it is the state.
    if (command == QLatin1String("get"))
        return payload.isEmpty() ? Outcome{} : Refused(QStringLiteral("payload must be empty"));
    return Refused(QStringLiteral("unknown command"));
}

// A command taken that changed nothing: the states it concerns go out again, so that
// its sender sees an answer (and one that missed the retained ones has them).
void MqttBridge::Reply(const QString &command)
{
    const QString first = command.section(QLatin1Char('/'), 0, 0);
    const std::optional<quint8> outputs = m_control.Outputs();
    if (outputs && first == QLatin1String("relay")) {
        PublishRelayState(command.section(QLatin1Char('/'), 1, 1).toInt() - 1, *outputs);
    } else if (outputs && (first == QLatin1String("relays") || first == QLatin1String("all") || first == QLatin1String("get"))) {
        for (int channel = 0; channel < Channels; ++channel)
            PublishRelayState(channel, *outputs);
    } else if (first == QLatin1String("mode")) {
        PublishMode(true);
    } else if (first == QLatin1String("power-on")) {
        PublishPowerOn(true);
    }
    PublishBoxState(true);
}

QStringList NodeRetainedTopics(const QString &node)
{
    const QString prefix = QStringLiteral("tolvane/") + node;
    QStringList topics;
    for (int n = 1; n <= Channels; ++n)
        topics << QStringLiteral("homeassistant/switch/%1/relay%2/config").arg(node).arg(n);
    for (int n = 1; n <= Channels; ++n)
        topics << QStringLiteral("homeassistant/button/%1/pulse%2/config").arg(node).arg(n);
    topics << QStringLiteral("homeassistant/select/%1/mode/config").arg(node)
           << QStringLiteral("homeassistant/select/%1/power_on/config").arg(node);
    for (int n = 1; n <= Channels; ++n) {
        topics << prefix + QStringLiteral("/relay/%1/state").arg(n)
               << prefix + QStringLiteral("/relay/%1/last_change").arg(n)
               << prefix + QStringLiteral("/relay/%1/available").arg(n);
    }
    topics << prefix + QStringLiteral("/state") << prefix + QStringLiteral("/outputs") << prefix + QStringLiteral("/mode")
           << prefix + QStringLiteral("/power-on")
           << prefix + QStringLiteral("/status");
    return topics;
}

namespace {

// What the forgetting client has heard; filled from the library's callbacks.
struct Forgetting {
    int connack = -1;
    QByteArray probeTopic;
    QByteArray probe;
    bool probeBack = false;
    QStringList retained; // in the order the broker sent them
    int probeId = -1;
    int acknowledged = 0; // emptied topics the broker has confirmed
};

} // namespace

int ForgetNode(const MqttSettings &settings)
{
    InitLibrary();
    const auto fail = [&settings](const QString &why) {
        std::fprintf(stderr, "tolvane: MQTT: --mqtt-forget: %s: %s\n", qPrintable(settings.Url()), qPrintable(why));
        return 1;
    };
    const QString prefix = settings.Prefix();
    Forgetting heard;
    const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    heard.probeTopic = (prefix + QStringLiteral("/forget")).toUtf8();
    heard.probe = "forget " + token;
    const QByteArray clientId = ("tolvane-" + settings.node).toUtf8() + "-forget-" + token.left(8);
    mosquitto *mosq = mosquitto_new(clientId.constData(), true, &heard);
    if (!mosq)
        return fail(QStringLiteral("the MQTT library cannot make a client"));
    const std::unique_ptr<mosquitto, void (*)(mosquitto *)> owner(mosq, mosquitto_destroy);
    // 3.1.1: every broker speaks it, and the probe must come back to this client.
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq, [](mosquitto *, void *self, int rc) {
        static_cast<Forgetting *>(self)->connack = rc;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto *, void *self, const mosquitto_message *message) {
        auto *heard = static_cast<Forgetting *>(self);
        if (heard->probeBack)
            return;
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        if (message->topic == heard->probeTopic && payload == heard->probe)
            heard->probeBack = true;
        else if (message->retain && message->payloadlen > 0)
            heard->retained << QString::fromUtf8(message->topic);
    });
    mosquitto_publish_callback_set(mosq, [](mosquitto *, void *self, int mid) {
        auto *heard = static_cast<Forgetting *>(self);
        if (mid != heard->probeId)
            ++heard->acknowledged;
    });
    if (const int rc = UseLoginAndTls(mosq, settings); rc != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("TLS set-up failed (%1)").arg(QString::fromUtf8(mosquitto_strerror(rc))));
    const QByteArray host = settings.host.toUtf8();
    if (const int rc = mosquitto_connect(mosq, host.constData(), settings.port, KeepAliveSeconds); rc != MOSQ_ERR_SUCCESS)
        return fail(QStringLiteral("cannot reach it (%1)").arg(ErrorText(rc)));
    // Each step within 10 s, the library's own loop serving the socket meanwhile.
    const auto serveUntil = [mosq](const std::function<bool()> &done) {
        const QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            if (mosquitto_loop(mosq, 100, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
        return done();
    };
    if (!serveUntil([&heard] { return heard.connack >= 0; }))
        return fail(QStringLiteral("no answer to the connection"));
    if (heard.connack != 0)
        return fail(QStringLiteral("the connection was refused: %1").arg(QString::fromUtf8(mosquitto_connack_string(heard.connack))));

    // The broker sends what it keeps right after each subscription; the probe, sent
    // after both, comes back after all of it.
    mosquitto_subscribe(mosq, nullptr, (prefix + QStringLiteral("/#")).toUtf8().constData(), Qos);
    mosquitto_subscribe(mosq, nullptr, QStringLiteral("homeassistant/+/%1/#").arg(settings.node).toUtf8().constData(), Qos);
    mosquitto_publish(mosq, &heard.probeId, heard.probeTopic.constData(), int(heard.probe.size()),
                      heard.probe.constData(), Qos, false);
    if (!serveUntil([&heard] { return heard.probeBack; }))
        return fail(QStringLiteral("the broker did not send back what it keeps"));

    // The discovery first (Home Assistant then removes the entities), the status last.
    QStringList topics = NodeRetainedTopics(settings.node);
    for (const QString &topic : std::as_const(heard.retained)) {
        if (!topics.contains(topic))
            topics.insert(topics.size() - 1, topic);
    }
    for (const QString &topic : std::as_const(topics))
        mosquitto_publish(mosq, nullptr, topic.toUtf8().constData(), 0, nullptr, Qos, true);
    if (!serveUntil([&] { return heard.acknowledged >= topics.size(); }))
        return fail(QStringLiteral("the broker did not confirm that it emptied the topics"));
    mosquitto_disconnect(mosq);
    mosquitto_loop(mosq, 100, 1);
    std::printf("tolvane: MQTT: node %s forgotten on %s: %lld retained topics emptied\n", qPrintable(settings.node),
                qPrintable(settings.Url()), qlonglong(heard.retained.size()));
    return 0;
}
