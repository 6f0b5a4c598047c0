/*
 * Turns the web page's command-line options into one checked WebSettings, or refuses them with a
 * reason for the user. WebSettingsFrom drives it: the listen address is parsed first, because
 * whether a password is required depends on it, then come the password, the TLS pair and the extra
 * host names. Each step fills a local WebSettings that reaches the caller only after the last
 * check, so a refusal never hands out half-filled settings.
 */
#include "web/WebSettings.h"

#include "platform/PasswordFile.h"

#include <QFile>
#include <QRegularExpression>
#include <memory>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

namespace {

const CommandLineOption Options[] = {
    {"--web", "ADDR:PORT",
     false, "serve the web page at ADDR:PORT (127.0.0.1:8080, [::1]:8080); other than loopback needs a password",
     nullptr},
    {"--web-password-file", "FILE", false,
     "the web page's password: the first line of FILE, which only its owner may read (0600)", nullptr},
    {"--web-cert", "FILE", false, "serve the page over HTTPS with this certificate (PEM; chain after it)", nullptr},
    {"--web-key", "FILE", false, "the private key of --web-cert (PEM), readable by its owner only", nullptr},
    {"--web-host", "NAME", true, "also take requests for the page addressed to this host name", nullptr},
};

constexpr int MinPasswordLength = 8;

// Whether the key is the certificate's own. Checked at start: a pair that does not
// match would otherwise start, and every browser's handshake would fail.
bool KeyFitsCertificate(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    // The BIO reads the array's own memory without copying it, so the text must outlive the BIO;
    // both parameters do.
    const auto bio = [](const QByteArray &text) {
        return std::unique_ptr<BIO, decltype(&BIO_free)>(BIO_new_mem_buf(text.constData(), int(text.size())), BIO_free);
    };
    // An encrypted key is never asked for a pass phrase on the terminal: it fails.
    pem_password_cb *noPassPhrase = [](char *, int, int, void *) { return 0; };
    const auto certificateText = bio(certificatePem);
    const auto keyText = bio(keyPem);
    // Only the first certificate in the PEM text is read, so the server's own must stand before
    // its chain.
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateText.get(), nullptr, noPassPhrase, nullptr), X509_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyText.get(), nullptr, noPassPhrase, nullptr), EVP_PKEY_free);
    // A text that does not parse leaves a null pointer and counts as not fitting.
    const bool fits = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    // Failed parsing leaves entries in the thread's OpenSSL error queue, where a later TLS call
    // could take them for its own.
    ERR_clear_error();
    return fits;
}

// Counts decoded UTF-16 units, not bytes: "ääää" is 8 bytes but only 4 units, so it is refused.
// Eight spaces are long enough but trim to nothing, and are refused too.
bool StrongEnough(const QByteArray &password)
{
    const QString text = QString::fromUtf8(password);
    return text.size() >= MinPasswordLength && !text.trimmed().isEmpty();
}

bool ReadTlsFiles(const QString &certPath, const QString &keyPath, WebSettings *web, QString *error)
{
    QFile cert(certPath);
    if (!cert.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--web-cert %1: %2").arg(certPath, cert.errorString());
        return false;
    }
    // Reads at most 1 MiB, which bounds the memory a wrongly named file can take.
    web->certificatePem = cert.read(1 << 20);
    if (!web->certificatePem.contains("-----BEGIN CERTIFICATE-----")) {
        *error = QStringLiteral("--web-cert %1: no PEM certificate in it").arg(certPath);
        return false;
    }
    QFile key(keyPath);
    if (!key.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("--web-key %1: %2").arg(keyPath, key.errorString());
        return false;
    }
    struct stat info {};
    // Asks the open handle rather than the path, so the mode belongs to the very file read below.
    // With 0644 the bits for others are 4, not zero, and the key is refused.
    if (::fstat(key.handle(), &info) == 0 && (info.st_mode & S_IRWXO)) {
        *error = QStringLiteral("--web-key %1 refused: others may read it (chmod 600)").arg(keyPath);
        return false;
    }
    web->keyPem = key.read(1 << 20);
    // The first text fits plain "PRIVATE KEY" headers as well as those naming an algorithm, such
    // as "RSA PRIVATE KEY". "ENCRYPTED" appears in both the PKCS#8 header and the older Proc-Type
    // line.
    if (!web->keyPem.contains("PRIVATE KEY-----") || web->keyPem.contains("ENCRYPTED")) {
        *error = QStringLiteral("--web-key %1: no unencrypted PEM private key in it").arg(keyPath);
        return false;
    }
    if (!KeyFitsCertificate(web->certificatePem, web->keyPem)) {
        *error = QStringLiteral("--web-key %1 is not the key of the certificate in --web-cert %2").arg(keyPath, certPath);
        return false;
    }
    return true;
}

} // namespace

const std::span<const CommandLineOption> WebOptions{Options};

bool ParseListenAddress(const QString &text, QHostAddress *address, quint16 *port, QString *error)
{
    // Group 1 is a bracketed address, group 2 a dotted one, and only one of them can match, so
    // joining them gives the host: "[::1]:8080" yields "::1" and port 8080.
    static const QRegularExpression form(QStringLiteral(R"(^(?:\[([0-9A-Fa-f:.]+)\]|(\d{1,3}(?:\.\d{1,3}){3})):(\d{1,5})$)"));
    const QRegularExpressionMatch match = form.match(text);
    const QString host = match.hasMatch() ? match.captured(1) + match.captured(2) : QString();
    const uint number = match.captured(3).toUInt();
    if (!match.hasMatch() || !address->setAddress(host) || number < 1 || number > 65535
        || (!match.captured(1).isEmpty() && address->protocol() != QAbstractSocket::IPv6Protocol)) {
        *error = QStringLiteral("--web wants ADDR:PORT with an IP address, such as 127.0.0.1:8080 or [::1]:8080, not '%1'")
                     .arg(text);
        return false;
    }
    *port = quint16(number);
    return true;
}

bool WebSettingsFrom(const CommandLine &commandLine, std::optional<WebSettings> *settings, QString *error)
{
    // Cleared first, so the caller finds no settings after a refusal or without --web.
    settings->reset();
    const QString listen = commandLine.Value(QStringLiteral("--web"));
    if (listen.isEmpty()) {
        // The dependent options are refused without --web instead of being silently ignored.
        for (const char *option : {"--web-password-file", "--web-cert", "--web-key", "--web-host"}) {
            if (commandLine.IsSet(QLatin1String(option))) {
                *error = QStringLiteral("%1 needs --web").arg(QLatin1String(option));
                return false;
            }
        }
        return true;
    }
    WebSettings web;
    if (!ParseListenAddress(listen, &web.address, &web.port, error))
        return false;
    const QString passwordFile = commandLine.Value(QStringLiteral("--web-password-file"));
    if (!passwordFile.isEmpty()) {
        if (!ReadPasswordFile("--web-password-file", passwordFile, &web.password, error))
            return false;
        if (!StrongEnough(web.password)) {
            *error = QStringLiteral("--web-password-file %1 refused: the password on its first line must have at "
                                    "least %2 characters, not only blanks")
                         .arg(passwordFile)
                         .arg(MinPasswordLength);
            return false;
        }
    } else if (!web.address.isLoopback()) {
        *error = QStringLiteral("--web %1 is reachable from other machines: give --web-password-file too, "
                                "or serve on 127.0.0.1 or [::1]")
                     .arg(listen);
        return false;
    }
    const QString cert = commandLine.Value(QStringLiteral("--web-cert"));
    const QString key = commandLine.Value(QStringLiteral("--web-key"));
    // True when exactly one of the two is given.
    if (cert.isEmpty() != key.isEmpty()) {
        *error = QStringLiteral("--web-cert and --web-key go together");
        return false;
    }
    if (!cert.isEmpty() && !ReadTlsFiles(cert, key, &web, error))
        return false;
    // Each dot-separated label has 1 to 63 characters and starts with a letter or digit, so "a..b"
    // and "-a" are refused.
    static const QRegularExpression hostName(QStringLiteral(R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*$)"));
    for (const QString &host : commandLine.Values(QStringLiteral("--web-host"))) {
        if (host.size() > 253 || !hostName.match(host).hasMatch()) {
            *error = QStringLiteral("--web-host '%1': not a host name").arg(host);
            return false;
        }
        web.hosts << host.toLower();
    }
    *settings = web;
    return true;
}
