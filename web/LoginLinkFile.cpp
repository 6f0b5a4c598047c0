/*
 * Keeps the web page's login address in a file of the user's runtime folder and removes it when
 * the object goes. Publish prepares the folder, writes the text under a temporary name, renames it
 * into place and then prints where it is. The helpers report a failure as false with a text in
 * *error, which Publish passes on unchanged.
 */
#include "web/LoginLinkFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The folder of the login files: made private to this account, and refused when it
// is someone else's or a link to elsewhere.
bool PrivateFolder(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    // A folder left by an earlier run is accepted here; the checks below decide whether it is
    // used.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("%1: %2").arg(path, SystemError());
        return false;
    }
    struct stat info {};
    // lstat looks at the name itself, so a link to a folder fails S_ISDIR.
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 is not a folder of this user's").arg(path);
        return false;
    }
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, SystemError());
        return false;
    }
    return true;
}

// Writes the text to a new file that only this account may read, then puts it in
// place in one step, so that a reader never sees half of it.
bool WritePrivate(const QString &path, const QByteArray &text, QString *error)
{
    const QByteArray final = QFile::encodeName(path);
    const QByteArray temporary = final + ".new";
    ::unlink(temporary.constData());
    // O_EXCL needs the name to be free, hence the unlink before it: a leftover from a run that
    // broke off would otherwise make this fail.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size();
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(path, SystemError());
    if (fd >= 0)
        ::close(fd);
    if (ok && ::rename(temporary.constData(), final.constData()) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, SystemError());
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

} // namespace

LoginLinkFile::~LoginLinkFile()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

bool LoginLinkFile::Publish(const QString &link, quint16 port, QString *error)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString folder = runtime + QStringLiteral("/tolvane");
    const QString path = folder + QStringLiteral("/web-%1.url").arg(port);
    if (runtime.isEmpty()) {
        *error = QStringLiteral("no runtime folder ($XDG_RUNTIME_DIR) to keep the login address in");
        return false;
    }
    if (!PrivateFolder(folder, error) || !WritePrivate(path, link.toUtf8() + '\n', error))
        return false;
    // Set only once the file is in place, so that the destructor does not remove a file this
    // object failed to write.
    m_path = path;
    if (::isatty(STDERR_FILENO))
        std::fprintf(stderr, "tolvane: open the web page with %s (kept in %s)\n", qPrintable(link), qPrintable(path));
    else
        std::fprintf(stderr, "tolvane: the web page's login address is in %s, readable by this user only\n",
                     qPrintable(path));
    std::fflush(stderr);
    return true;
}
