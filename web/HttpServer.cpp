#include "web/HttpServer.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <numeric>
#include <sys/socket.h>

namespace {

// Headers on every response: only the page's own scripts, styles and connections,
// never inside a frame, no guessing of types, no referrer, nothing kept in caches.
const char ProtectiveHeaders[] =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cross-Origin-Opener-Policy: same-origin\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n"
    "Cache-Control: no-store\r\n";

// Only on an encrypted connection: browsers ignore it elsewhere.
const char StrictTransport[] = "Strict-Transport-Security: max-age=31536000\r\n";

constexpr int MaxHeaders = 100;
constexpr int LingerMs = 1000; // reading on after a refusal, so the peer sees the answer, not a reset
constexpr char TlsHandshakeRecord = 0x16; // the first byte a TLS client sends

bool IsToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
        if (!ok || c == 0)
            return false;
    }
    return true;
}

bool IsFieldValue(const QByteArray &text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
    });
}

} // namespace

QByteArray HttpRequest::Header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key == name)
            return value;
    }
    return {};
}

bool HttpRequest::Has(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &header) { return header.first == name; });
}

QByteArray HttpServer::ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// One client connection: reads requests into a bounded buffer, hands each whole one
// to the server's handler and writes the answer; or holds an event stream open.
class HttpConnection : public QObject {
public:
    HttpConnection(HttpServer &server, QTcpSocket *socket, const QHostAddress &peer, bool secure)
        : QObject(&server), m_server(server), m_socket(socket), m_peer(peer), m_secure(secure),
          m_handshakePending(secure), m_since(server.Tick())
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(m_server.m_limits.maxHead + m_server.m_limits.maxBody);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_timer.setSingleShot(true);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { Read(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { Close(); });
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                Close();
        });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { Written(); });
        connect(&m_timer, &QTimer::timeout, this, [this] { TimedOut(); });
        // The first request must come, whole, within the deadline.
        m_timer.start(m_server.m_limits.requestDeadlineMs);
    }

    ~HttpConnection() override
    {
        m_socket->disconnect(this);
        delete m_socket;
    }

    const QHostAddress &Peer() const { return m_peer; }
    bool Streaming() const { return m_state == State::Streaming; }
    qsizetype Buffered() const { return m_buffer.size(); }
    qsizetype Unsent() const { return m_socket->bytesToWrite(); }
    const QByteArray &StreamTag() const { return m_streamTag; }

    // How willingly the connection gives its place to a new one when the server is
    // full (lower first; none for a logged-in client's request in progress), and
    // since when it is in that state (older first).
    std::optional<std::pair<int, quint64>> EvictionOrder() const
    {
        if (m_state == State::Closing)
            return std::pair{0, m_since};
        if (m_state == State::Head && m_answered && m_buffer.isEmpty() && m_socket->bytesAvailable() == 0)
            return std::pair{1, m_since}; // idle between requests
        if (m_state == State::Streaming)
            return std::pair{3, m_since};
        if (!m_trusted)
            return std::pair{2, m_since};
        return std::nullopt;
    }

    void Send(const QByteArray &text)
    {
        if (m_state != State::Streaming)
            return;
        m_socket->write(text);
        if (m_socket->bytesToWrite() > m_server.m_limits.maxUnsent)
            Close(); // a reader this far behind would only hold memory
    }

private:
    enum class State { Head, Body, Sending, Streaming, Closing, Closed };

    // A peer that does not read its answers is not read either: its requests wait in
    // the socket until the answers have gone, or until the request deadline ends it.
    bool Backlogged() const { return m_socket->bytesToWrite() > m_server.m_limits.maxUnsent; }

    void Read()
    {
        if (m_handshakePending)
            return Handshake();
        if (m_state == State::Closing || m_state == State::Streaming || m_state == State::Closed) {
            m_socket->readAll(); // nothing more is taken from this peer
            return;
        }
        const HttpLimits &limits = m_server.m_limits;
        // Each round either takes a request out of the buffer or refuses the connection.
        while (!Backlogged() && m_socket->bytesAvailable() > 0 && (m_state == State::Head || m_state == State::Body)) {
            const qsizetype room = limits.maxHead + limits.maxBody + 1 - m_buffer.size();
            if (room <= 0)
                return Refuse(431, "the request head is larger than 16 KiB");
            if (m_buffer.isEmpty() && m_state == State::Head)
                m_timer.start(limits.requestDeadlineMs); // a request has begun
            m_buffer += m_socket->read(room);
            Process();
        }
    }

    // The TLS port: a client that speaks plain HTTP is told where the page is instead
    // of getting a handshake failure it would show as an empty reply.
    void Handshake()
    {
        auto *tls = static_cast<QSslSocket *>(m_socket);
        char first = 0;
        if (tls->peek(&first, 1) < 1)
            return;
        m_handshakePending = false;
        if (first == TlsHandshakeRecord)
            return tls->startServerEncryption(); // what was peeked is still there for it
        Refuse(400, "this port speaks HTTPS: open the page with https://");
    }

    void Process()
    {
        const HttpLimits &limits = m_server.m_limits;
        while ((m_state == State::Head || m_state == State::Body) && !Backlogged()) {
            if (m_state == State::Head) {
                // Blank lines before a request are allowed and skipped.
                while (m_buffer.startsWith("\r\n"))
                    m_buffer.remove(0, 2);
                const qsizetype end = m_buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (m_buffer.size() > limits.maxHead)
                        return Refuse(431, "the request head is larger than 16 KiB");
                    return;
                }
                if (end + 4 > limits.maxHead)
                    return Refuse(431, "the request head is larger than 16 KiB");
                if (!ParseHead(m_buffer.left(end + 2)))
                    return;
                m_buffer.remove(0, end + 4);
                m_state = State::Body;
            }
            if (m_buffer.size() < m_bodyLength)
                return;
            m_request.body = m_buffer.left(m_bodyLength);
            m_buffer.remove(0, m_bodyLength);
            Answer();
        }
    }

    bool ParseHead(const QByteArray &head)
    {
        // Each line ends with CR LF; the split leaves an empty piece after the last.
        QList<QByteArray> lines = head.split('\n');
        lines.removeLast();
        HttpRequest request;
        request.peer = m_peer;
        request.secure = m_secure;
        const QByteArray requestLine = lines.first();
        if (!requestLine.endsWith('\r'))
            return Refuse(400, "lines must end with CR LF"), false;
        const QList<QByteArray> parts = requestLine.chopped(1).split(' ');
        if (parts.size() != 3 || !IsToken(parts[0]) || !parts[1].startsWith('/'))
            return Refuse(400, "not an HTTP request line"), false;
        if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")
            return Refuse(505, "only HTTP/1.1 and 1.0 are spoken here"), false;
        if (!IsFieldValue(parts[1]) || parts[1].contains('#'))
            return Refuse(400, "not a valid request target"), false;
        request.method = parts[0];
        request.target = parts[1];
        const qsizetype query = request.target.indexOf('?');
        request.path = query < 0 ? request.target : request.target.left(query);
        m_http10 = parts[2] == "HTTP/1.0";
        if (lines.size() - 1 > MaxHeaders)
            return Refuse(431, "more than 100 header lines"), false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (!line.endsWith('\r'))
                return Refuse(400, "lines must end with CR LF"), false;
            line.chop(1);
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // No folded lines, no blank before the colon, nothing but visible text.
            if (colon <= 0 || !IsToken(name) || !IsFieldValue(value))
                return Refuse(400, "a malformed header line"), false;
            request.headers.append({name, value});
        }
        if (request.Has("transfer-encoding"))
            return Refuse(411, "send a request body with Content-Length, not a transfer coding"), false;
        if (std::count_if(request.headers.begin(), request.headers.end(), [](const auto &h) { return h.first == "host"; }) > 1)
            return Refuse(400, "more than one Host header"), false;
        m_bodyLength = 0;
        bool seenLength = false;
        for (const auto &[name, value] : request.headers) {
            if (name != "content-length")
                continue;
            bool ok = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            const qint64 length = ok && value.size() <= 12 ? value.toLongLong(&ok) : -1;
            if (!ok || length < 0 || (seenLength && length != m_bodyLength))
                return Refuse(400, "a malformed Content-Length"), false;
            if (length > m_server.m_limits.maxBody)
                return Refuse(413, "the request body is larger than 64 KiB"), false;
            m_bodyLength = length;
            seenLength = true;
        }
        if (!m_http10 && !request.Has("host"))
            return Refuse(400, "no Host header"), false;
        const QByteArray connection = request.Header("connection").toLower();
        m_closeAfter = m_http10 ? !connection.contains("keep-alive") : connection.contains("close");
        if (m_bodyLength > 0 && request.Header("expect").toLower() == "100-continue")
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_request = std::move(request);
        return true;
    }

    void Answer()
    {
        HttpResponse response = m_server.m_handler(m_request);
        const bool headOnly = m_request.method == "HEAD";
        m_request = {};
        m_answered = true;
        m_trusted = m_trusted || response.authenticated;
        if (m_state == State::Closed)
            return;
        if (response.eventStream && m_closeAfter)
            response.eventStream = false;
        m_closeAfter = m_closeAfter || (response.pieces && m_http10); // only the end tells where it ends
        Write(response, headOnly);
        if (response.eventStream)
            return Stream(response.streamTag);
        if (response.pieces && !headOnly) {
            m_state = State::Sending;
            m_pieces = response.pieces;
            m_status = response.status;
            m_timer.start(m_server.m_limits.requestDeadlineMs);
            return QueuePiece();
        }
        Answered(response.status);
    }

    // The answer has gone: the connection closes, or takes the next request.
    void Answered(int status)
    {
        if (m_closeAfter || status >= 500 || status == 400)
            return Linger();
        m_state = State::Head;
        m_since = m_server.Tick();
        // The next request is already coming, or the connection waits for one.
        m_timer.start(m_buffer.isEmpty() ? m_server.m_limits.idleTimeoutMs : m_server.m_limits.requestDeadlineMs);
    }

    // The next piece of an answer made piece by piece, unless the peer lags behind:
    // then once what it has not taken has gone. The next piece follows on the next turn
    // of the event loop; a peer that takes nothing for the request deadline is cut off.
    void SendPiece()
    {
        m_pieceQueued = false;
        if (m_state != State::Sending || Backlogged())
            return;
        const std::optional<QByteArray> piece = m_pieces();
        if (!piece)
            return Close();
        if (piece->isEmpty()) {
            if (!m_http10)
                m_socket->write("0\r\n\r\n"); // the last chunk
            m_pieces = {};
            Answered(m_status);
            return Written(); // requests that came meanwhile
        }
        m_socket->write(m_http10 ? *piece : QByteArray::number(piece->size(), 16) + "\r\n" + *piece + "\r\n");
        m_timer.start(m_server.m_limits.requestDeadlineMs);
        QueuePiece();
    }

    void QueuePiece()
    {
        if (std::exchange(m_pieceQueued, true))
            return;
        QTimer::singleShot(0, this, [this] { SendPiece(); });
    }

    // The connection becomes an event stream. A peer that vanished without a word
    // would hold it for good: the kernel ends it once the heartbeats stay unacknowledged.
    void Stream(const QByteArray &tag)
    {
        m_state = State::Streaming;
        m_streamTag = tag;
        m_since = m_server.Tick();
        m_buffer.clear();
        m_buffer.squeeze();
        const int fd = int(m_socket->socketDescriptor());
        const unsigned int deadPeerMs = unsigned(m_server.m_limits.deadPeerMs);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &deadPeerMs, sizeof deadPeerMs);
        m_timer.start(m_server.m_limits.heartbeatMs);
        emit m_server.EventStreamsChanged(m_server.EventStreams());
    }

    // A HEAD request gets the head of the answer alone.
    void Write(const HttpResponse &response, bool headOnly = false)
    {
        QByteArray out = (m_http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + QByteArray::number(response.status) + ' '
                       + HttpServer::ReasonPhrase(response.status) + "\r\n";
        if (!response.contentType.isEmpty())
            out += "Content-Type: " + response.contentType + "\r\n";
        if (response.pieces && !m_http10)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!response.eventStream && !response.pieces)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        out += ProtectiveHeaders;
        if (const auto *tls = qobject_cast<QSslSocket *>(m_socket); tls && tls->isEncrypted())
            out += StrictTransport;
        const bool close = !response.eventStream && (m_closeAfter || response.status >= 500 || response.status == 400);
        out += close ? "Connection: close\r\n" : m_http10 ? "Connection: keep-alive\r\n" : "";
        out += "\r\n";
        if (!headOnly && !response.pieces)
            out += response.body;
        m_socket->write(out);
    }

    // Answers with the status and the reason as JSON, and closes the connection.
    void Refuse(int status, const char *reason)
    {
        HttpResponse response;
        response.status = status;
        response.contentType = "application/json";
        response.body = QByteArray("{\"error\":\"") + reason + "\"}";
        m_closeAfter = true;
        Write(response);
        Linger();
    }

    // Sends what is queued, then closes our side and reads on for a moment: closing
    // with unread input would reset the connection and could lose the answer.
    void Linger()
    {
        m_state = State::Closing;
        m_buffer.clear();
        m_buffer.squeeze();
        m_socket->readAll();
        m_timer.start(LingerMs);
        Written();
    }

    void Written()
    {
        if (m_state == State::Sending) {
            m_timer.start(m_server.m_limits.requestDeadlineMs); // the peer takes the answer
            if (!Backlogged())
                QueuePiece();
            return;
        }
        // A backlog that has gone: the waiting requests are taken up again.
        if ((m_state == State::Head || m_state == State::Body) && !Backlogged()) {
            Process();
            if (m_socket->bytesAvailable() > 0)
                Read();
            return;
        }
        if (m_state != State::Closing || m_socket->bytesToWrite() > 0 || m_shutDown)
            return;
        m_shutDown = true;
        if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
            tls->disconnectFromHost();
        else
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }

    void TimedOut()
    {
        switch (m_state) {
        case State::Head:
        case State::Body:
            if (m_buffer.isEmpty() && m_state == State::Head && m_answered)
                return Close(); // idle between requests
            return Refuse(408, "the request did not arrive in time");
        case State::Sending:
            return Close(); // the peer took nothing of the answer for that long
        case State::Streaming:
            m_socket->write(": \n\n");
            m_timer.start(m_server.m_limits.heartbeatMs);
            return;
        case State::Closing:
        case State::Closed:
            return Close();
        }
    }

public:
    void Close()
    {
        if (m_state == State::Closed)
            return;
        const bool wasStreaming = m_state == State::Streaming;
        m_state = State::Closed;
        m_timer.stop();
        m_socket->abort();
        m_server.Closed(this);
        if (wasStreaming)
            emit m_server.EventStreamsChanged(m_server.EventStreams());
        deleteLater();
    }

private:
    HttpServer &m_server;
    QTcpSocket *m_socket;
    QHostAddress m_peer;
    bool m_secure;
    bool m_handshakePending; // a TLS port's connection before its first byte
    quint64 m_since;         // the server's tick when it came, went idle or began streaming
    bool m_trusted = false;  // it has carried a logged-in client's request
    QByteArray m_streamTag;
    QTimer m_timer;
    State m_state = State::Head;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_http10 = false;
    bool m_closeAfter = false;
    bool m_shutDown = false;
    bool m_answered = false;
    std::function<std::optional<QByteArray>()> m_pieces; // while Sending
    int m_status = 0;                                    // of the answer being sent
    bool m_pieceQueued = false;
    friend class HttpServer;
};

HttpServer::HttpServer(const HttpLimits &limits, Handler handler, std::optional<QSslConfiguration> tls, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_handler(std::move(handler)), m_tls(std::move(tls))
{
}

HttpServer::~HttpServer()
{
    for (HttpConnection *connection : std::as_const(m_connections))
        connection->m_state = HttpConnection::State::Closed;
}

int HttpServer::EventStreams() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(),
                             [](const HttpConnection *c) { return c->Streaming(); }));
}

qsizetype HttpServer::UnsentBytes() const
{
    return std::accumulate(m_connections.begin(), m_connections.end(), qsizetype(0),
                           [](qsizetype total, const HttpConnection *c) { return total + c->Unsent(); });
}

void HttpServer::CloseStreams(const QByteArray &tag)
{
    for (HttpConnection *connection : QList<HttpConnection *>(m_connections)) {
        if (connection->Streaming() && connection->StreamTag() == tag)
            connection->Close();
    }
}

// The connection that gives its place to a new one, of the peer's when given; none
// when every connection is a logged-in client's request in progress.
HttpConnection *HttpServer::Victim(const QHostAddress *peer) const
{
    HttpConnection *victim = nullptr;
    std::pair<int, quint64> best{};
    for (HttpConnection *connection : m_connections) {
        if (peer && connection->Peer() != *peer)
            continue;
        const auto order = connection->EvictionOrder();
        if (order && (!victim || *order < best)) {
            victim = connection;
            best = *order;
        }
    }
    return victim;
}

qsizetype HttpServer::BufferedBytes() const
{
    return std::accumulate(m_connections.begin(), m_connections.end(), qsizetype(0),
                           [](qsizetype total, const HttpConnection *c) { return total + c->Buffered(); });
}

void HttpServer::Broadcast(const QByteArray &text)
{
    for (HttpConnection *connection : QList<HttpConnection *>(m_connections))
        connection->Send(text);
}

void HttpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QHostAddress peer = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(v4);
    const bool addressFull = m_perAddress.value(peer) >= m_limits.maxPerAddress;
    HttpConnection *victim = nullptr;
    if (addressFull || m_connections.size() >= m_limits.maxConnections)
        victim = Victim(addressFull ? &peer : nullptr);
    if (victim) {
        victim->Close();
    } else if (addressFull || m_connections.size() >= m_limits.maxConnections) {
        // Full of logged-in clients' requests: a plain peer is told so; either way the
        // connection ends now.
        if (!m_tls) {
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
                          "Retry-After: 1\r\n\r\n");
            socket->flush();
        }
        socket->abort();
        delete socket;
        return;
    }
    auto *connection = new HttpConnection(*this, socket, peer, bool(m_tls));
    m_connections.append(connection);
    ++m_perAddress[peer];
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        tls->setSslConfiguration(*m_tls); // the handshake starts once the first byte shows it is one
}

void HttpServer::Closed(HttpConnection *connection)
{
    if (!m_connections.removeOne(connection))
        return;
    if (--m_perAddress[connection->Peer()] <= 0)
        m_perAddress.remove(connection->Peer());
}
