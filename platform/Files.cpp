#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

QString SystemError(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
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
