#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

QString SystemError(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

void TakeFileSizeLimitAsError()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

QString MakePrivateFolders(const QString &folder)
{
    QString path;
    for (const QString &part : folder.split(QLatin1Char('/'))) {
        path += part + QLatin1Char('/');
        if (part.isEmpty() || QFileInfo(path).isDir())
            continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            return SystemError(QStringLiteral("cannot create the folder %1").arg(path), errno);
    }
    return {};
}

std::unique_ptr<ProcessLock> ProcessLock::Take(const QByteArray &name, const QString &held, QString *error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t size = std::min(std::size_t(name.size()), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.constData(), size); // sun_path[0] = 0: abstract
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = SystemError(QStringLiteral("its lock cannot be taken"), errno);
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        const int bindError = errno;
        ::close(fd);
        *error = bindError == EADDRINUSE ? held : SystemError(QStringLiteral("its lock cannot be taken"), bindError);
        return nullptr;
    }
    return std::unique_ptr<ProcessLock>(new ProcessLock(fd));
}

ProcessLock::~ProcessLock()
{
    ::close(m_fd);
}
