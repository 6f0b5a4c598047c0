#include "mqtt/MqttSettings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString MqttSettings::Url() const
{
    return QStringLiteral("%1://%2:%3").arg(tls ? "mqtts" : "mqtt", host).arg(port);
}

bool ParseBrokerUrl(const QString &url, MqttSettings *settings, QString *error)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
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
    for (const QChar c : QSysInfo::machineHostName().toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('_') || c == QLatin1Char('-'))
            node += c;
    }
    return node.isEmpty() ? QStringLiteral("tolvane") : node.left(64);
}

bool ReadPasswordFile(const QString &path, QByteArray *password, QString *error)
{
    // Checked on the open file itself, so the file read is the file checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = QStringLiteral("--mqtt-password-file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    QString refusal;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        refusal = QStringLiteral("not a regular file");
    else if (info.st_mode & (S_IRWXG | S_IRWXO))
        refusal = QStringLiteral("mode %1 lets others read it; allow only its owner (chmod 600)")
                      .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    QByteArray text;
    if (refusal.isEmpty()) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
            text.append(buffer, got);
        if (got < 0)
            refusal = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    if (!refusal.isEmpty()) {
        *error = QStringLiteral("--mqtt-password-file %1 refused: %2").arg(path, refusal);
        return false;
    }
    const qsizetype end = text.indexOf('\n');
    *password = end < 0 ? text : text.left(end);
    if (password->endsWith('\r'))
        password->chop(1);
    return true;
}
