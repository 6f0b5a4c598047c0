/*
 * Turns settings text into entries and back, and replaces the file on disk in one step.
 * ReadSettingsFile hands over raw bytes or a reason, and SettingsText::Parse rejects the whole
 * text at the first line it cannot use; ToBytes writes values in the form Decode reads back.
 * SettingsWriter runs WriteSettingsFile on its own thread, and m_mutex guards what that thread
 * shares with callers: the waiting contents, the busy and stopping flags and the last failure.
 */
#include "settings/SettingsFile.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// No settings file comes near this; anything larger is not one.
constexpr qint64 LargestFile = 1 << 20;
// The longest text a line edit of the window takes (Qt's default maximum length).
constexpr qsizetype LongestValue = 32767;
// What a temporary file's name adds to the settings file's name: mkostemp's six
// letters and digits.
constexpr char TemporarySuffix[] = ".tmp-XXXXXX";

// Parse trims around a value, so outer spaces survive only inside quotes; a leading quote would be
// taken for an opening one, and a line feed would split the entry. A surrogate, paired or not,
// also forces quotes, which sends the value through the pair check in Encode.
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

// Text that does not begin with a quote is returned as it stands, backslashes included. Quoted
// text must close at its very last character: "a" gives a, while "a"b gives nothing, and Parse
// then refuses the file.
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

bool Insert(QSet<QPair<QString, QString>> &set, const QPair<QString, QString> &item)
{
    // QSet::insert does not tell whether the item was new, so the change in size has to.
    const auto size = set.size();
    set.insert(item);
    return set.size() != size;
}

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // write may take only part of the bytes, so the loop goes on from where it stopped; a call
    // interrupted by a signal is simply repeated.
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
    QSet<QPair<QString, QString>> keys; // section and key of every entry so far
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
    // The text ends in a line feed, so split leaves an empty last piece that is no line, and the
    // loop stops before it. An empty file is that one piece alone and gives a valid text without
    // sections.
    for (qsizetype number = 0; number + 1 < lines.size(); ++number) {
        const QString line = lines[number].trimmed();
        const auto fail = [&](const QString &what) {
            *error = QStringLiteral("line %1: %2").arg(number + 1).arg(what);
            return std::nullopt;
        };
        // Skipped lines are not stored, so ToBytes does not bring an operator's own comments back.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                return fail(QStringLiteral("a section name must stand in [ ]"));
            // A name met again starts another Section instead of joining the first, which keeps
            // the file's order. Value and Set therefore search on through later sections of the
            // same name.
            text.m_sections.append({line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // The first = divides the line, so a=b=c is key a with value b=c. A line that starts with
        // = has no key and is refused.
        if (equals <= 0)
            return fail(QStringLiteral("neither a section nor a key=value line"));
        const auto value = Decode(QStringView(line).mid(equals + 1).trimmed());
        if (!value)
            return fail(QStringLiteral("a quoted value is not closed, or has an unknown escape"));
        // Measured after decoding, so escapes do not count against the limit.
        if (value->size() > LongestValue) {
            return fail(QStringLiteral("a value of %1 characters, longer than any setting (at most %2)")
                            .arg(value->size()).arg(LongestValue));
        }
        // Entries above the first header go to a section with an empty name, which ToBytes writes
        // without a header.
        if (text.m_sections.isEmpty())
            text.m_sections.append({QString(), {}});
        // Duplicates are found by section name, not by Section, so x under [a] and again under a
        // later [a] is refused too.
        const QString key = line.left(equals).trimmed();
        // Which of two values counts would be a guess; the file is not used.
        if (!Insert(keys, {text.m_sections.last().name, key}))
            return fail(QStringLiteral("%1 stands twice in [%2]").arg(Shortened(key), Shortened(text.m_sections.last().name)));
        text.m_sections.last().entries.append({key, *value});
    }
    return text;
}

QByteArray SettingsText::ToBytes() const
{
    // Parse skips this line as a comment, so it does not pile up as the file is read and written
    // again.
    QString text = QStringLiteral("; Tolvane: the operator's set-up, written by the program after each change.\n");
    for (const Section &section : m_sections) {
        if (!section.name.isEmpty())
            text += QStringLiteral("\n[%1]\n").arg(section.name);
        for (const Entry &entry : section.entries)
            text += entry.key + QLatin1Char('=') + Encode(entry.value) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

// An entry written as key= yields an empty string, not nullopt, so callers can tell empty from
// absent.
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
        // Ends as the last section of that name, where a new key goes once all of them were
        // searched. With [a] x=1, [b] y=2, [a] z=3, setting y in a leaves [b] alone and adds y
        // after z.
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

QString Shortened(const QString &text)
{
    constexpr qsizetype Shown = 40;
    if (text.size() <= Shown)
        return text;
    return QStringLiteral("%1… (%2 characters)").arg(text.left(Shown)).arg(text.size());
}

SettingsRead ReadSettingsFile(const QString &path)
{
    const auto unusable = [](const QString &reason) { return SettingsRead{SettingsRead::Unusable, {}, reason}; };
    const auto unreadable = [&](int error) {
        return unusable(QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
    };
    // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // Only ENOENT means Missing. A file that is there but cannot be opened, for example with
    // EACCES, must not pass for an absent one.
    if (fd < 0)
        return errno == ENOENT ? SettingsRead{SettingsRead::Missing, {}, {}} : unreadable(errno);
    struct Closer {
        ~Closer() { ::close(fd); }
        int fd;
    } closer{fd};
    // Asks the open descriptor, not the path, so the file checked is the one read even if the path
    // is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return unreadable(errno);
    if (S_ISDIR(st.st_mode))
        return unusable(QStringLiteral("it is a folder"));
    if (!S_ISREG(st.st_mode))
        return unusable(QStringLiteral("it is not a regular file"));
    if (st.st_size > LargestFile)
        return unusable(QStringLiteral("it is larger than any settings file"));
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadable(errno);
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // Checked again because the file can grow after fstat. Exactly 1048576 bytes still pass;
        // one more is refused.
        if (bytes.size() > LargestFile)
            return unusable(QStringLiteral("it is larger than any settings file"));
    }
    return {SettingsRead::Read, bytes, {}};
}

void RemoveLeftoverTemporaries(const QString &path)
{
    const QFileInfo file(path);
    const QString pattern = file.fileName() + QLatin1String(TemporarySuffix);
    const QDir folder = file.absoluteDir();
    for (const QString &name : folder.entryList({file.fileName() + QStringLiteral(".tmp-*")},
                                                QDir::Files | QDir::Hidden | QDir::System)) {
        // The wildcard also matches longer or shorter endings. For settings.ini only names of 23
        // characters go on: 12 for the file name, 5 for .tmp- and 6 for the letters.
        if (name.size() != pattern.size())
            continue;
        const QStringView letters = QStringView(name).right(6);
        if (!std::all_of(letters.begin(), letters.end(), [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            continue;
        const QByteArray leftover = QFile::encodeName(folder.filePath(name));
        struct stat st{};
        // lstat does not follow links, so a link of a matching name stays, as does a file of
        // another user.
        if (::lstat(leftover.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(leftover.constData());
    }
}

std::unique_ptr<ProcessLock> TakeSettingsLock(const QString &path, QString *error)
{
    // The digest gives a lock name of fixed length without slashes. cleanPath makes a//b and a/./b
    // the same lock but does not resolve links, so callers must pass the path with links already
    // followed.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(QDir::cleanPath(path)),
                                                       QCryptographicHash::Sha256).toHex();
    return ProcessLock::Take("tolvane-settings-" + digest, QStringLiteral("another Tolvane keeps its set-up in it"),
                             error);
}

QString WriteSettingsFile(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QString error = MakePrivateFolders(folder); !error.isEmpty())
        return error;
    // rename works only within one file system, hence the same folder. mkostemp replaces the six X
    // in place, so temporary then holds the real name.
    QByteArray temporary = QFile::encodeName(path) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return SystemError(QStringLiteral("cannot create a temporary file in %1").arg(folder), errno);
    // The new file keeps the permissions of the one it replaces (0600 for a new one).
    struct stat old;
    if (::stat(QFile::encodeName(path).constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    const auto fail = [&](const char *what) {
        // Taken first, because close and unlink can overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        return SystemError(QStringLiteral("cannot %1 %2").arg(QLatin1String(what), QFile::decodeName(temporary)),
                           error);
    };
    if (!WriteAll(fd, bytes))
        return fail("write");
    // Must come before the rename: otherwise the new name could reach the disk ahead of its
    // contents, and a power cut would leave an empty or partial file.
    if (::fsync(fd) != 0)
        return fail("sync");
    // Kept apart from fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemError(QStringLiteral("cannot write %1").arg(QFile::decodeName(temporary)), error);
    }
    // rename replaces a link standing at path, not the file it points to, so path must come with
    // its links followed.
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemError(QStringLiteral("cannot rename the temporary file to %1").arg(path), error);
    }
    // The rename itself is durable only once the folder is synced.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // From here on the new file already stands at path; a failure means only that the rename may
    // not outlast a power cut.
    if (dir < 0)
        return SystemError(QStringLiteral("cannot open the folder %1").arg(folder), errno);
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    return synced ? QString() : SystemError(QStringLiteral("cannot sync the folder %1").arg(folder), error);
}

// The thread starts in the initialiser list and uses the mutex, the condition and the flags at
// once, so m_thread must stay the last member declared.
SettingsWriter::SettingsWriter(QString path, std::function<void(const QString &)> failed)
    : m_path(std::move(path)), m_failed(std::move(failed)), m_thread([this] { Run(); })
{
}

SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Run looks at m_pending before it returns, so contents still waiting get one attempt
        // before join comes back.
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SettingsWriter::Submit(const QByteArray &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Replaces contents not yet taken: with A being written, submitting B and then C means B
        // is never written.
        m_pending = bytes;
    }
    // Run and Flush wait on the same condition; waking just one could wake a Flush and leave Run
    // asleep.
    m_changed.notify_all();
}

void SettingsWriter::Flush()
{
    std::unique_lock lock(m_mutex);
    // Run empties m_pending before it writes, so m_busy must cover the write itself. A failed
    // write also ends the wait, even though it will be retried; LastFailure tells the two apart.
    m_changed.wait(lock, [this] { return !m_pending && !m_busy; });
}

QString SettingsWriter::LastFailure()
{
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void SettingsWriter::Run()
{
    constexpr std::chrono::seconds RetryAfter{1};
    std::unique_lock lock(m_mutex);
    std::optional<QByteArray> failed; // the newest contents, not on disk: tried again
    for (;;) {
        const auto ready = [this] { return m_pending || m_stopping; };
        // Without a failure the wait has no time limit. After one, wait_for returns false when a
        // second passes with nothing new, and the failed contents are queued again; newer contents
        // end the wait early and take their place.
        if (!failed)
            m_changed.wait(lock, ready);
        else if (!m_changed.wait_for(lock, RetryAfter, ready))
            m_pending = failed;
        failed.reset(); // tried again now, or replaced by newer contents
        // Reached only when stopping with nothing waiting. Contents that failed before are not
        // tried again then, so a full disk cannot hold up the destructor for ever.
        if (!m_pending)
            return;
        const QByteArray bytes = *std::exchange(m_pending, std::nullopt);
        m_busy = true;
        lock.unlock();
        const QString error = WriteSettingsFile(m_path, bytes);
        // Runs without the mutex, so the callback may call LastFailure, which still gives the
        // previous result. It must not call Flush: m_busy is still set, and this thread would wait
        // for itself.
        if (!error.isEmpty())
            m_failed(error);
        lock.lock();
        if (!error.isEmpty())
            failed = bytes;
        // Set together with m_busy under the lock, so a caller returning from Flush sees the
        // result of the write it waited for; success clears an earlier reason.
        m_lastFailure = error;
        m_busy = false;
        m_changed.notify_all();
    }
}
