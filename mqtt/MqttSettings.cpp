/*
 * Builds the broker settings from the parsed command line, refusing bad input with a one-line
 * reason instead of falling back to a default. MqttSettingsFrom drives it: the URL is parsed first
 * because the later certificate check depends on whether it chose TLS, then come names, login and
 * files, and the first refusal ends the work. The caller's optional is filled only after every
 * check has passed.
 */
#include "mqtt/MqttSettings.h"

#include "platform/PasswordFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A null value name makes --mqtt-forget a plain flag, and only --mqtt-group may repeat, since a
// node can belong to several groups. An option added here that needs a broker also belongs in the
// list in MqttSettingsFrom.
const CommandLineOption Options[] = {
    {"--mqtt", "URL", false,
     "put the relay box on an MQTT broker: mqtt://host[:port] or mqtts://host[:port]", nullptr},
    {"--mqtt-node", "NAME", false, "its topics are tolvane/NAME/... (default: the host name)", nullptr},
    {"--mqtt-group", "NAME", true, "also take the commands sent to tolvane/group/NAME/...", nullptr},
    {"--mqtt-user", "NAME", false, "log in to the broker as NAME", nullptr},
    {"--mqtt-password-file", "FILE", false,
     "the broker password: the first line of FILE, which only its owner may read (0600)", nullptr},
    {"--mqtt-cafile", "FILE", false,
     "certificate authorities that sign an mqtts broker's certificate (default: the system's)", nullptr},
    {"--mqtt-forget", nullptr, false,
     "empty the node's retained topics on the broker (Home Assistant discovery, states, status) and exit", nullptr},
};

} // namespace

const std::span<const CommandLineOption> MqttOptions{Options};

QString MqttSettings::Url() const
{
    const QString where = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("%1://%2:%3").arg(tls ? "mqtts" : "mqtt", where).arg(port);
}

bool MqttSettings::PasswordInClear() const
{
    if (tls || password.isEmpty())
        return false;
    const QByteArray name = host.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, name.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) != 127;
    if (::inet_pton(AF_INET6, name.constData(), &v6) == 1)
        return !IN6_IS_ADDR_LOOPBACK(&v6);
    // Names are not resolved, so any name but localhost counts as another machine.
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
}

bool ParseBrokerUrl(const QString &url, MqttSettings *settings, QString *error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    // Parts the settings have no place for are refused rather than dropped, so a login, path or
    // query in the URL ends here; a lone trailing slash is let through.
    if (!parsed.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))
        || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()
        || (!parsed.path().isEmpty() && parsed.path() != QLatin1String("/"))
        || parsed.hasQuery() || parsed.hasFragment()) {
        *error = QStringLiteral("--mqtt wants mqtt://host[:port] or mqtts://host[:port], not '%1'")
                     .arg(url);
        return false;
    }
    settings->tls = scheme == QLatin1String("mqtts");
    settings->host = parsed.host();
    settings->port = parsed.port(settings->tls ? 8883 : 1883);
    // port() gives the default only when the URL names none, so an explicit :0 arrives here as 0
    // and is refused. By then *settings is partly written, so use it only after a true return.
    if (settings->port <= 0) {
        *error = QStringLiteral("--mqtt: no valid port in '%1'").arg(url);
        return false;
    }
    return true;
}

bool CheckTopicName(const QString &name, const char *what, QString *error)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (allowed.match(name).hasMatch())
        return true;
    *error = QStringLiteral("%1 '%2': use 1 to 64 letters, digits, '_' or '-'")
                 .arg(QLatin1String(what), name);
    return false;
}

QString DefaultNodeName()
{
    QString node;
    // Other characters are dropped, not replaced: "Lab.PC-2" becomes "labpc-2".
    for (const QChar c : QSysInfo::machineHostName().toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('_') || c == QLatin1Char('-'))
            node += c;
    }
    // Stays within the 64 characters CheckTopicName allows, and a host name with nothing usable
    // still gives a node name.
    return node.isEmpty() ? QStringLiteral("tolvane") : node.left(64);
}

bool MqttSettingsFrom(const CommandLine &commandLine, std::optional<MqttSettings> *settings, QString *error)
{
    settings->reset();
    const QString url = commandLine.Value(QStringLiteral("--mqtt"));
    if (url.isEmpty()) {
        // Without a broker these would silently do nothing, so the first one set, in this list's
        // order, is reported.
        for (const char *option : {"--mqtt-node", "--mqtt-group", "--mqtt-user", "--mqtt-password-file", "--mqtt-cafile",
                                   "--mqtt-forget"}) {
            if (commandLine.IsSet(QLatin1String(option))) {
                *error = QStringLiteral("%1 needs --mqtt").arg(QLatin1String(option));
                return false;
            }
        }
        return true;
    }
    MqttSettings mqtt;
    if (!ParseBrokerUrl(url, &mqtt, error))
        return false;
    mqtt.node = commandLine.IsSet(QStringLiteral("--mqtt-node")) ? commandLine.Value(QStringLiteral("--mqtt-node"))
                                                                 : DefaultNodeName();
    if (!CheckTopicName(mqtt.node, "--mqtt-node", error))
        return false;
    mqtt.groups = commandLine.Values(QStringLiteral("--mqtt-group"));
    for (const QString &group : mqtt.groups) {
        if (!CheckTopicName(group, "--mqtt-group", error))
            return false;
    }
    // A group given twice is kept once, at its first position.
    mqtt.groups.removeDuplicates();
    mqtt.user = commandLine.Value(QStringLiteral("--mqtt-user"));
    const QString passwordFile = commandLine.Value(QStringLiteral("--mqtt-password-file"));
    if (!passwordFile.isEmpty()) {
        if (mqtt.user.isEmpty()) {
            *error = QStringLiteral("--mqtt-password-file needs --mqtt-user");
            return false;
        }
        if (!ReadPasswordFile("--mqtt-password-file", passwordFile, &mqtt.password, error))
            return false;
    }
    mqtt.caFile = commandLine.Value(QStringLiteral("--mqtt-cafile"));
    if (!mqtt.caFile.isEmpty()) {
        if (!mqtt.tls) {
            *error = QStringLiteral("--mqtt-cafile is for an mqtts:// broker");
            return false;
        }
        if (!QFile::exists(mqtt.caFile)) {
            *error = QStringLiteral("--mqtt-cafile %1: no such file").arg(mqtt.caFile);
            return false;
        }
        // A file without a certificate would fail every connection with nothing but
        // "a TLS error"; better said now.
        QFile file(mqtt.caFile);
        // Looks only for the PEM marker, in at most the first 1 MiB, so a huge file cannot fill
        // memory; the certificate itself is not parsed here.
        if (!file.open(QIODevice::ReadOnly) || !file.read(1 << 20).contains("-----BEGIN CERTIFICATE-----")) {
            *error = QStringLiteral("--mqtt-cafile %1: no PEM certificate in it").arg(mqtt.caFile);
            return false;
        }
    }
    mqtt.forget = commandLine.IsSet(QStringLiteral("--mqtt-forget"));
    *settings = mqtt;
    return true;
}
