#pragma once
// Where the web page is served and who may use it, and the checks that turn the
// command line's texts into it.

#include "platform/CommandLine.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct WebSettings {
    QHostAddress address;
    quint16 port = 0;
    QByteArray password;               // from --web-password-file; empty: no login (loopback only)
    // PEM texts of the certificate (chain after it) and its key; none: plain HTTP. They
    // are parsed once the application runs (Qt's TLS back end needs it).
    QByteArray certificatePem;
    QByteArray keyPem;
    QStringList hosts; // further names the page may be reached by (--web-host), lower case

    bool Tls() const { return !certificatePem.isEmpty(); }
};

// "127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080": an IP address, never a name, and a port.
bool ParseListenAddress(const QString &text, QHostAddress *address, quint16 *port, QString *error);

// The options of the web page: --web ADDR:PORT and --web-*.
extern const std::span<const CommandLineOption> WebOptions;

// The settings the --web options give; none without --web. False, with the reason,
// when they are refused (the program then ends with the usage error's exit code).
// An address other than loopback is refused without a password file.
bool WebSettingsFrom(const CommandLine &commandLine, std::optional<WebSettings> *settings, QString *error);
