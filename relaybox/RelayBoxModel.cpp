#include "RelayBoxModel.h"

#include "PortContract.h"
#include "StateFile.h"
#include "VirtualPortState.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PollInterval = 20; // milliseconds

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<uint16_t> ParsePortBase(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits.remove(0, 2);
    bool ok = false;
    const uint base = digits.toUInt(&ok, 16);
    const auto &bases = tolvane::winio::kPortBases;
    if (!ok || std::find(bases.begin(), bases.end(), base) == bases.end())
        return std::nullopt;
    return uint16_t(base);
}

QString PortName(uint16_t base)
{
    return QLatin1String("0x") + QString::number(base, 16).toUpper();
}

RelayBoxModel::RelayBoxModel(const QString &path, uint16_t base, QObject *parent)
    : QObject(parent), m_path(path), m_base(base)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(PollInterval);
    connect(&m_timer, &QTimer::timeout, this, &RelayBoxModel::Poll);
}

RelayBoxModel::~RelayBoxModel()
{
    Close();
}

void RelayBoxModel::SetBase(uint16_t base)
{
    m_base = base;
    m_view = View(); // what was seen of the previous port says nothing about this one
    m_view = Read();
    emit changed();
}

void RelayBoxModel::Start()
{
    Poll();
    m_timer.start();
}

void RelayBoxModel::Poll()
{
    const View view = Read();
    if (view == m_view)
        return;
    m_view = view;
    emit changed();
}

// Writers change the file in place, which no file-change event reports, so each
// poll takes a snapshot of its 80 bytes with pread: a file truncated under a mapping
// would kill the window with SIGBUS. The file's identity is checked first: a file
// deleted or replaced since it was opened is opened afresh.
RelayBoxModel::View RelayBoxModel::Read()
{
    struct stat info{};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0) {
        const int error = errno;
        Close();
        if (error == ENOENT)
            return View();
        return {State::Unusable, ErrnoText(error)};
    }
    if (m_fd < 0 || FileId{info.st_dev, info.st_ino, info.st_size} != m_opened) {
        Close();
        if (const QString problem = Open(); !problem.isEmpty())
            return {State::Unusable, problem};
    }
    TolvaneVPortState snapshot;
    const int read = tolvane_vport_read_snapshot(m_fd, &snapshot);
    if (read == 0)
        return m_view; // a writer stayed busy; the next poll tries again
    if (read < 0) {
        Close(); // the next poll looks at the file afresh
        return {State::Unusable, tr("cannot be read")};
    }
    const View view = ViewOf(snapshot);
    if (view.state != State::Live)
        Close();
    return view;
}

RelayBoxModel::View RelayBoxModel::ViewOf(const TolvaneVPortState &snapshot) const
{
    if (snapshot.magic != TOLVANE_VPORT_MAGIC)
        return {State::Unusable, tr("not a virtual port state file")};
    if (snapshot.version != TOLVANE_VPORT_VERSION)
        return {State::Unusable, tr("unsupported version %1").arg(snapshot.version)};
    if (snapshot.size != sizeof snapshot)
        return {State::Unusable, tr("layout of %1 bytes instead of %2").arg(snapshot.size).arg(sizeof snapshot)};
    const auto port = std::find_if(std::begin(snapshot.ports), std::end(snapshot.ports),
                                   [this](const TolvaneVPortRegisters &port) { return port.base == m_base; });
    if (port == std::end(snapshot.ports))
        return {State::Unusable, tr("no port at %1").arg(PortName(m_base))};

    View view{State::Live, {}, port->data, port->strobePulses, snapshot.lastWriteMicros};
    const bool unchanged = m_view.state == State::Live && m_view.data == view.data
        && m_view.strobePulses == view.strobePulses;
    if (unchanged)
        view.lastChangeMicros = m_view.lastChangeMicros;
    return view;
}

// Opens the file read-only, never blocking on a FIFO nor following a symbolic link,
// and only a regular file of this user's that no one else may write; an empty result
// on success.
QString RelayBoxModel::Open()
{
    using namespace tolvane::vport;
    UniqueFd fd(openFile(QFile::encodeName(m_path).toStdString(), O_RDONLY));
    if (fd.get() < 0)
        return QString::fromStdString(openError(errno));
    struct stat info{};
    if (fstat(fd.get(), &info) != 0)
        return ErrnoText(errno);
    if (const std::string reason = distrust(info); !reason.empty())
        return QString::fromStdString(reason);
    if (info.st_size != sizeof(TolvaneVPortState))
        return tr("wrong size, %1 bytes instead of %2").arg(info.st_size).arg(sizeof(TolvaneVPortState));
    m_fd = fd.release();
    m_opened = {info.st_dev, info.st_ino, info.st_size};
    return {};
}

void RelayBoxModel::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
