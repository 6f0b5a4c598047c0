#include "platform/PasswordFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadPasswordFile(const char *option, const QString &path, QByteArray *password, QString *error)
{
    // Checked on the open file itself, so the file read is the file checked; opened
    // without waiting, so that a FIFO or a device is refused instead of hanging here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = QStringLiteral("%1 %2: %3").arg(QLatin1String(option), path, QString::fromLocal8Bit(std::strerror(errno)));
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
        *error = QStringLiteral("%1 %2 refused: %3").arg(QLatin1String(option), path, refusal);
        return false;
    }
    const qsizetype end = text.indexOf('\n');
    *password = end < 0 ? text : text.left(end);
    if (password->endsWith('\r'))
        password->chop(1);
    return true;
}
