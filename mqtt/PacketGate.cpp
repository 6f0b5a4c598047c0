#include "mqtt/PacketGate.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bytes read at a time, and the most either side's queue holds before the gate stops
// reading from the other side until it has drained.
constexpr int Chunk = 64 * 1024;

constexpr int Publish = 3; // the packet type in a fixed header's upper four bits

QString SystemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The remaining length as a fixed header carries it: seven bits a byte, low first.
QByteArray EncodedLength(quint32 length)
{
    QByteArray bytes;
    do {
        char byte = char(length % 128);
        length /= 128;
        if (length > 0)
            byte = char(byte | 0x80);
        bytes += byte;
    } while (length > 0);
    return bytes;
}

} // namespace

PacketGate *PacketGate::Insert(int fd, int limit, QObject *parent, QString *error)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = SystemError(errno);
        return nullptr;
    }
    // The broker's socket moves to a descriptor of the gate's; the library's number
    // then names its end of the pair, non-blocking as the library keeps its socket.
    const int broker = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (broker < 0 || ::dup2(pair[1], fd) < 0) {
        *error = SystemError(errno);
        if (broker >= 0)
            ::close(broker);
        ::close(pair[0]);
        ::close(pair[1]);
        return nullptr;
    }
    ::close(pair[1]);
    return new PacketGate(broker, pair[0], limit, parent);
}

PacketGate::PacketGate(int broker, int library, int limit, QObject *parent)
    : QObject(parent), m_broker(broker), m_library(library), m_limit(limit)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    m_brokerConnected = ::getpeername(m_broker, reinterpret_cast<sockaddr *>(&peer), &size) == 0;
    m_brokerRead = new QSocketNotifier(m_broker, QSocketNotifier::Read, this);
    m_brokerWrite = new QSocketNotifier(m_broker, QSocketNotifier::Write, this);
    m_libraryRead = new QSocketNotifier(m_library, QSocketNotifier::Read, this);
    m_libraryWrite = new QSocketNotifier(m_library, QSocketNotifier::Write, this);
    connect(m_brokerRead, &QSocketNotifier::activated, this, &PacketGate::ReadBroker);
    connect(m_brokerWrite, &QSocketNotifier::activated, this, &PacketGate::WriteBroker);
    connect(m_libraryRead, &QSocketNotifier::activated, this, &PacketGate::ReadLibrary);
    connect(m_libraryWrite, &QSocketNotifier::activated, this, &PacketGate::WriteLibrary);
    Update();
}

PacketGate::~PacketGate()
{
    delete m_brokerRead;
    delete m_brokerWrite;
    delete m_libraryRead;
    delete m_libraryWrite;
    if (m_broker >= 0)
        ::close(m_broker);
    if (m_library >= 0)
        ::close(m_library);
}

bool PacketGate::Replaced(quint64 index, qint64 *size)
{
    while (!m_replaced.empty() && m_replaced.front().first < index)
        m_replaced.pop_front();
    if (m_replaced.empty() || m_replaced.front().first != index)
        return false;
    *size = m_replaced.front().second;
    m_replaced.pop_front();
    return true;
}

void PacketGate::Flush(int waitMs)
{
    ReadLibrary();
    const QDeadlineTimer deadline(waitMs);
    while (!m_brokerClosed && !m_toBroker.isEmpty()) {
        WriteBroker();
        if (m_brokerClosed || m_toBroker.isEmpty() || deadline.hasExpired())
            break;
        pollfd wait{m_broker, POLLOUT, 0};
        ::poll(&wait, 1, int(deadline.remainingTime()));
    }
}

// Bytes from the broker: followed packet by packet on their way to the library.
void PacketGate::ReadBroker()
{
    char buffer[Chunk];
    // A payload being dropped fills no queue: 16 reads at most, then the event loop
    // serves the window before the notifier calls again.
    for (int reads = 0; reads < 16 && !m_brokerClosed && m_toLibrary.size() < Chunk; ++reads) {
        const ssize_t got = ::recv(m_broker, buffer, sizeof buffer, 0);
        if (got == 0) {
            BrokerGone(QString());
        } else if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                BrokerGone(SystemError(errno));
            break;
        } else {
            Take(buffer, got);
        }
    }
    WriteLibrary();
}

void PacketGate::Take(const char *data, qint64 size)
{
    while (size > 0 && !m_brokerClosed) {
        switch (m_stage) {
        case Stage::Header: {
            m_header += *data++;
            --size;
            if (m_header.size() == 1)
                break;
            const bool more = quint8(m_header.back()) & 0x80;
            if (more && m_header.size() < 5)
                break;
            if (more) {
                BrokerGone(QStringLiteral("the broker sent a malformed packet"));
                return;
            }
            quint32 length = 0;
            for (qsizetype i = m_header.size() - 1; i >= 1; --i)
                length = length * 128 + (quint8(m_header[i]) & 0x7f);
            const qint64 total = m_header.size() + qint64(length);
            const int type = quint8(m_header[0]) >> 4;
            m_remaining = length;
            if (total <= m_limit) {
                m_toLibrary += m_header;
                m_header.clear();
                if (type == Publish)
                    ++m_publishes;
                m_stage = length > 0 ? Stage::Pass : Stage::Header;
            } else if (type == Publish) {
                // The topic length first; the rest of the variable header follows
                // from it. m_header keeps the first byte for the stand-in.
                m_header.truncate(1);
                m_headLength = 2;
                m_topicKnown = false;
                m_stage = Stage::StandInHead;
            } else {
                BrokerGone(QStringLiteral("the broker sent a packet of %1 bytes").arg(total));
                return;
            }
            break;
        }
        case Stage::Pass:
        case Stage::Skip: { // the rest of a packet, passed on or thrown away
            const qint64 take = std::min<qint64>(size, m_remaining);
            if (m_stage == Stage::Pass)
                m_toLibrary.append(data, take);
            data += take;
            size -= take;
            m_remaining -= quint32(take);
            if (m_remaining == 0)
                m_stage = Stage::Header;
            break;
        }
        case Stage::StandInHead: {
            const qint64 take = std::min<qint64>({size, qint64(m_headLength) + 1 - m_header.size(), qint64(m_remaining)});
            m_header.append(data, take);
            data += take;
            size -= take;
            m_remaining -= quint32(take);
            const quint32 have = quint32(m_header.size() - 1);
            if (have == 2 && !m_topicKnown) {
                const quint32 topic = quint32(quint8(m_header[1])) << 8 | quint8(m_header[2]);
                const int qos = quint8(m_header[0]) >> 1 & 3;
                m_headLength = 2 + topic + (qos > 0 ? 2 : 0);
                m_topicKnown = true;
                if (topic == 0 || m_headLength > have + m_remaining) {
                    BrokerGone(QStringLiteral("the broker sent a malformed packet"));
                    return;
                }
            }
            if (m_topicKnown && have == m_headLength) {
                // The same packet with no payload; its payload is read and dropped.
                QByteArray standIn(1, m_header[0]);
                standIn += EncodedLength(m_headLength);
                standIn += m_header.mid(1);
                m_toLibrary += standIn;
                m_replaced.emplace_back(m_publishes++, qint64(m_remaining));
                m_header.clear();
                m_stage = m_remaining > 0 ? Stage::Skip : Stage::Header;
            } else if (m_remaining == 0) {
                BrokerGone(QStringLiteral("the broker sent a malformed packet"));
                return;
            }
            break;
        }
        }
    }
}

void PacketGate::WriteLibrary()
{
    while (!m_libraryClosed && !m_toLibrary.isEmpty()) {
        const ssize_t sent = ::send(m_library, m_toLibrary.constData(), size_t(m_toLibrary.size()), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                LibraryGone();
            break;
        }
        m_toLibrary.remove(0, sent);
    }
    Update();
}

// Bytes from the library: passed to the broker unchanged.
void PacketGate::ReadLibrary()
{
    char buffer[Chunk];
    while (!m_libraryClosed && m_toBroker.size() < Chunk) {
        const ssize_t got = ::recv(m_library, buffer, sizeof buffer, 0);
        if (got == 0) {
            LibraryGone();
            return;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                LibraryGone();
            break;
        }
        m_toBroker.append(buffer, got);
    }
    WriteBroker();
}

void PacketGate::WriteBroker()
{
    if (m_brokerClosed)
        return;
    if (!m_brokerConnected) {
        // A connection in progress is writable once it is made, or has failed.
        pollfd wait{m_broker, POLLOUT, 0};
        if (::poll(&wait, 1, 0) <= 0)
            return Update();
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(m_broker, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return BrokerGone(SystemError(error));
        m_brokerConnected = true;
    }
    while (!m_toBroker.isEmpty()) {
        const ssize_t sent = ::send(m_broker, m_toBroker.constData(), size_t(m_toBroker.size()), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return BrokerGone(SystemError(errno));
            break;
        }
        m_toBroker.remove(0, sent);
    }
    Update();
}

// The broker's side has ended: what it sent before still reaches the library, which
// then reads the end of the connection.
void PacketGate::BrokerGone(const QString &error)
{
    if (m_brokerClosed)
        return;
    m_brokerClosed = true;
    if (m_error.isEmpty())
        m_error = error;
    m_toBroker.clear();
    WriteLibrary();
}

// The library has closed its socket: what it wrote last (a DISCONNECT) goes out, then
// the connection to the broker is closed and the gate goes.
void PacketGate::LibraryGone()
{
    if (m_libraryClosed)
        return;
    m_libraryClosed = true;
    m_toLibrary.clear();
    if (!m_brokerClosed && m_brokerConnected && !m_toBroker.isEmpty())
        ::send(m_broker, m_toBroker.constData(), size_t(m_toBroker.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    m_brokerClosed = true;
    Update();
    deleteLater();
}

void PacketGate::Update()
{
    m_brokerRead->setEnabled(m_brokerConnected && !m_brokerClosed && m_toLibrary.size() < Chunk);
    m_brokerWrite->setEnabled(!m_brokerClosed && (!m_brokerConnected || !m_toBroker.isEmpty()));
    m_libraryRead->setEnabled(!m_libraryClosed && m_toBroker.size() < Chunk);
    m_libraryWrite->setEnabled(!m_libraryClosed && !m_toLibrary.isEmpty());
    // Everything the broker sent has reached the library: it may now read the end.
    if (m_brokerClosed && !m_libraryClosed && m_toLibrary.isEmpty() && !m_libraryToldEnd) {
        m_libraryToldEnd = true;
        ::shutdown(m_library, SHUT_WR);
    }
}
