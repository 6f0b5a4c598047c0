#include "RelayBoxModel.h"

#include "StateFile.h"
#include "VirtualPortState.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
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
    const auto &bases = tolvane::vport::kPortBases;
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
    Unmap();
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

// Writers change the mapped file in place, which no file-change event reports, so
// each poll takes a snapshot of its 80 bytes. The file's identity is checked first:
// a file deleted or replaced since it was mapped is mapped afresh.
RelayBoxModel::View RelayBoxModel::Read()
{
    struct stat info{};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        const int error = errno;
        Unmap();
        if (error == ENOENT)
            return View();
        return {State::Unusable, ErrnoText(error)};
    }
    if (!m_state || FileId{info.st_dev, info.st_ino, info.st_size} != m_mapped) {
        Unmap();
        if (const QString problem = Map(); !problem.isEmpty())
            return {State::Unusable, problem};
    }
    TolvaneVPortState snapshot;
    if (!tolvane_vport_snapshot(m_state, &snapshot))
        return m_view; // a writer stayed busy; the next poll tries again
    const View view = ViewOf(snapshot);
    if (view.state != State::Live)
        Unmap();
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

// Maps the file read-only and shared; an empty result on success.
QString RelayBoxModel::Map()
{
    const tolvane::vport::UniqueFd fd(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return ErrnoText(errno);
    struct stat info{};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return tr("not a regular file");
    if (info.st_size != sizeof(TolvaneVPortState))
        return tr("wrong size, %1 bytes instead of %2").arg(info.st_size).arg(sizeof(TolvaneVPortState));
    void *map = mmap(nullptr, sizeof(TolvaneVPortState), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED)
        return ErrnoText(errno);
    m_state = static_cast<const TolvaneVPortState *>(map);
    m_mapped = {info.st_dev, info.st_ino, info.st_size};
    return {};
}

void RelayBoxModel::Unmap()
{
    if (m_state)
        munmap(const_cast<TolvaneVPortState *>(m_state), sizeof *m_state);
    m_state = nullptr;
}
