#pragma once
// A small HTTP/1.1 server on the main thread, and the guard in front of it: it
// holds at most so many connections in all and per address, a request head and body
// of bounded size with a Content-Length (no chunked bodies), and each request within
// a deadline; a connection that idles is closed. A connection that does not read its
// answers is not read either, and an event stream that falls behind is closed, so
// what the server holds stays bounded. When it is full, a new connection takes the
// place of an idle one, then of one that has not logged in: a logged-in client or a
// login is always served. Every response carries the same protective headers.
// Requests on a connection are handled one at a time, in order; the next waits until
// an answer made piece by piece has gone out whole.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpServer>
#include <functional>
#include <optional>

struct HttpLimits {
    qsizetype maxHead = 16 * 1024;  // request line and headers (431)
    qsizetype maxBody = 64 * 1024;  // Content-Length (413)
    int requestDeadlineMs = 10000;  // from a request's first byte (or the connection) to its end (408)
    int idleTimeoutMs = 60000;      // a kept-alive connection with no request is closed
    int maxConnections = 64;        // in all
    int maxPerAddress = 16;         // from one address
    qsizetype maxUnsent = 1 << 20;  // unsent output that stops reading (an event stream is closed)
    int heartbeatMs = 15000;        // a comment line on each event stream
    int deadPeerMs = 45000;         // an event stream whose peer acknowledges nothing this long ends
};

struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent
    QByteArray path;   // the target without its query
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    QHostAddress peer;
    bool secure = false;

    // The value of a header (name in lower case); empty when absent.
    QByteArray Header(const QByteArray &name) const;
    bool Has(const QByteArray &name) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The connection stays open as a stream of server-sent events; body is its first part.
    bool eventStream = false;
    // A body made a piece at a time, instead of body: each call gives the next piece,
    // an empty one at the end, or nothing when it cannot go on (the connection is then
    // cut, so that the peer sees the answer unfinished). A piece goes out chunked on
    // each turn of the event loop while the peer keeps up, so that a long answer
    // neither holds up the program nor piles up unsent; an HTTP/1.0 peer gets the
    // pieces up to the connection's end.
    std::function<std::optional<QByteArray>()> pieces;
    QByteArray streamTag;       // what CloseStreams() knows the stream by (its session)
    bool authenticated = false; // the request came from a logged-in client
};

class HttpConnection;

class HttpServer : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    // With tls, every connection must begin with a TLS handshake.
    HttpServer(const HttpLimits &limits, Handler handler, std::optional<QSslConfiguration> tls,
               QObject *parent = nullptr);
    ~HttpServer() override;

    // Sends the text to every open event stream.
    void Broadcast(const QByteArray &text);
    // Ends the event streams opened with this tag.
    void CloseStreams(const QByteArray &tag);

    int Connections() const { return int(m_connections.size()); }
    int EventStreams() const;
    // What all connections hold of requests not yet handled.
    qsizetype BufferedBytes() const;
    // What all connections hold of answers not yet sent.
    qsizetype UnsentBytes() const;
    const HttpLimits &Limits() const { return m_limits; }

    static QByteArray ReasonPhrase(int status);

signals:
    void EventStreamsChanged(int streams);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class HttpConnection;
    void Closed(HttpConnection *connection);
    HttpConnection *Victim(const QHostAddress *peer) const;
    quint64 Tick() { return ++m_ticks; }

    HttpLimits m_limits;
    Handler m_handler;
    std::optional<QSslConfiguration> m_tls;
    QList<HttpConnection *> m_connections;
    QHash<QHostAddress, int> m_perAddress;
    quint64 m_ticks = 0; // orders the connections' arrivals and idle times
};
