#pragma once
// What the MQTT bridge connects to and how it names itself, and the checks that turn
// the command line's texts into it.

#include "platform/CommandLine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

struct MqttSettings {
    QString host;
    int port = 1883;
    bool tls = false;   // mqtts://
    QString node;       // tolvane/<node>
    QStringList groups; // tolvane/group/<name>
    QString user;
    QByteArray password; // read from the password file, never from the command line
    QString caFile;      // certificate authorities for mqtts; the system's when empty
    bool forget = false; // --mqtt-forget: empty the node's retained topics and exit

    // "mqtt://host:1883", an IPv6 address in brackets.
    QString Url() const;
    // A password would go over plain mqtt:// to a host that is not this machine.
    bool PasswordInClear() const;
    QString Prefix() const { return QStringLiteral("tolvane/") + node; }
};

// Each returns false and puts a one-line reason in *error when the text is refused.

// mqtt://host[:port] (1883 by default) or mqtts://host[:port] (8883).
bool ParseBrokerUrl(const QString &url, MqttSettings *settings, QString *error);

// A node or group name is one topic level of letters, digits, '_' and '-' (no MQTT
// wildcards or separators, and what Home Assistant accepts as a node id).
bool CheckTopicName(const QString &name, const char *what, QString *error);

// The host name reduced to lower case, digits, '_' and '-'.
QString DefaultNodeName();

// The options that put the relay box on a broker: --mqtt URL and --mqtt-*.
extern const std::span<const CommandLineOption> MqttOptions;

// The settings the --mqtt options give; none without --mqtt. False, with the reason,
// when they are refused (the program then ends with the usage error's exit code).
bool MqttSettingsFrom(const CommandLine &commandLine, std::optional<MqttSettings> *settings, QString *error);
