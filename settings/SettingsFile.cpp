#include "settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No settings file comes near this; anything larger is not one.
constexpr qint64 LargestFile = 1 << 20;

bool NeedsQuotes(const QString &value)
{
    if (value.isEmpty() || value.front().isSpace() || value.back().isSpace())
        return true;
    if (value.front() == QLatin1Char(';') || value.front() == QLatin1Char('#'))
        return true;
    for (QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f
            || c.isSurrogate())
            return true;
    }
    return false;
}

// Values are written bare when that is unambiguous, otherwise in double quotes with
// backslash escapes, so any text an operator typed comes back exactly.
QString Encode(const QString &value)
{
    if (!NeedsQuotes(value))
        return value;
    QString quoted = QStringLiteral("\"");
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        switch (c.unicode()) {
        case '"': quoted += QStringLiteral("\\\""); break;
        case '\\': quoted += QStringLiteral("\\\\"); break;
        case '\n': quoted += QStringLiteral("\\n"); break;
        case '\t': quoted += QStringLiteral("\\t"); break;
        default: {
            const bool pair = c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate();
            if (pair) {
                quoted += c;
                quoted += value[++i];
            } else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.isSurrogate()) {
                quoted += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            } else {
                quoted += c;
            }
        }
        }
    }
    return quoted + QLatin1Char('"');
}

std::optional<QString> Decode(QStringView text)
{
    if (!text.startsWith(QLatin1Char('"')))
        return text.toString();
    QString value;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('"'))
            return i == text.size() - 1 ? std::optional(value) : std::nullopt;
        if (c != QLatin1Char('\\')) {
            value += c;
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i].unicode()) {
        case '"': value += QLatin1Char('"'); break;
        case '\\': value += QLatin1Char('\\'); break;
        case 'n': value += QLatin1Char('\n'); break;
        case 't': value += QLatin1Char('\t'); break;
        case 'u': {
            bool ok = false;
            const uint code = text.mid(i + 1, 4).toUInt(&ok, 16);
            if (!ok || i + 4 >= text.size())
                return std::nullopt;
            value += QChar(char16_t(code));
            i += 4;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt; // the closing quote is missing
}

QString SystemError(const QString &what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

// Creates the missing folders of path, each with mode 0700.
QString MakeFolders(const QString &folder)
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

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

std::optional<SettingsText> SettingsText::Parse(const QByteArray &bytes, QString *error)
{
    SettingsText text;
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
        *error = QStringLiteral("the file is cut off in its last line");
        return std::nullopt;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString whole = utf8(bytes);
    if (utf8.hasError()) {
        *error = QStringLiteral("the file is not UTF-8 text");
        return std::nullopt;
    }
    const QStringList lines = whole.split(QLatin1Char('\n'));
    for (qsizetype number = 0; number + 1 < lines.size(); ++number) {
        const QString line = lines[number].trimmed();
        const auto fail = [&](const char *what) {
            *error = QStringLiteral("line %1: %2").arg(number + 1).arg(QLatin1String(what));
            return std::nullopt;
        };
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return fail("a section name must stand in [ ]");
            text.m_sections.append({line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return fail("neither a section nor a key=value line");
        const auto value = Decode(QStringView(line).mid(equals + 1).trimmed());
        if (!value)
            return fail("a quoted value is not closed, or has an unknown escape");
        if (text.m_sections.isEmpty())
            text.m_sections.append({QString(), {}});
        text.m_sections.last().entries.append({line.left(equals).trimmed(), *value});
    }
    return text;
}

QByteArray SettingsText::ToBytes() const
{
    QString text = QStringLiteral("; Tolvane: the operator's set-up, written by the program after each change.\n");
    for (const Section &section : m_sections) {
        if (!section.name.isEmpty())
            text += QStringLiteral("\n[%1]\n").arg(section.name);
        for (const Entry &entry : section.entries)
            text += entry.key + QLatin1Char('=') + Encode(entry.value) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

std::optional<QString> SettingsText::Value(const QString &section, const QString &key) const
{
    for (const Section &s : m_sections) {
        if (s.name != section)
            continue;
        for (const Entry &entry : s.entries) {
            if (entry.key == key)
                return entry.value;
        }
    }
    return std::nullopt;
}

void SettingsText::Set(const QString &section, const QString &key, const QString &value)
{
    Section *target = nullptr;
    for (Section &s : m_sections) {
        if (s.name != section)
            continue;
        target = &s;
        for (Entry &entry : s.entries) {
            if (entry.key == key) {
                entry.value = value;
                return;
            }
        }
    }
    if (!target) {
        m_sections.append({section, {}});
        target = &m_sections.last();
    }
    target->entries.append({key, value});
}

SettingsRead ReadSettingsFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {SettingsRead::Missing, {}, {}};
    if (QFileInfo(path).isDir())
        return {SettingsRead::Unusable, {}, QStringLiteral("it is a folder")};
    if (!file.open(QIODevice::ReadOnly))
        return {SettingsRead::Unusable, {}, QStringLiteral("it cannot be read (%1)").arg(file.errorString())};
    QByteArray bytes = file.read(LargestFile + 1);
    if (file.error() != QFileDevice::NoError)
        return {SettingsRead::Unusable, {}, QStringLiteral("it cannot be read (%1)").arg(file.errorString())};
    if (bytes.size() > LargestFile)
        return {SettingsRead::Unusable, {}, QStringLiteral("it is larger than any settings file")};
    return {SettingsRead::Read, bytes, {}};
}

QString WriteSettingsFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QString error = MakeFolders(folder); !error.isEmpty())
        return error;
    QByteArray temporary = QFile::encodeName(path) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return SystemError(QStringLiteral("cannot create a temporary file in %1").arg(folder), errno);
    // The new file keeps the permissions of the one it replaces (0600 for a new one).
    struct stat old;
    if (::stat(QFile::encodeName(path).constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    const auto fail = [&](const char *what) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return SystemError(QStringLiteral("cannot %1 %2").arg(QLatin1String(what), QFile::decodeName(temporary)),
                           error);
    };
    if (!WriteAll(fd, bytes))
        return fail("write");
    if (::fsync(fd) != 0)
        return fail("sync");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemError(QStringLiteral("cannot write %1").arg(QFile::decodeName(temporary)), error);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemError(QStringLiteral("cannot rename the temporary file to %1").arg(path), error);
    }
    // The rename itself is durable only once the folder is synced.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return SystemError(QStringLiteral("cannot open the folder %1").arg(folder), errno);
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    return synced ? QString() : SystemError(QStringLiteral("cannot sync the folder %1").arg(folder), error);
}

SettingsWriter::SettingsWriter(QString path, std::function<void(const QString &)> failed)
    : m_path(std::move(path)), m_failed(std::move(failed)), m_thread([this] { Run(); })
{
}

SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SettingsWriter::Submit(const QByteArray &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = bytes;
    }
    m_changed.notify_all();
}

void SettingsWriter::Flush()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
}

void SettingsWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        if (!m_pending)
            return;
        const QByteArray bytes = *std::exchange(m_pending, std::nullopt);
        m_busy = true;
        lock.unlock();
        const QString error = WriteSettingsFile(m_path, bytes);
        if (!error.isEmpty())
            m_failed(error);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
