// The web server against hostile requests, over real sockets on 127.0.0.1 with short
// limits: each is refused with its status, nothing is switched, and what the server
// holds stays bounded; a full server still serves a logged-in client. Then the
// logins: the login address, the password, sessions, tokens and the slowing of
// guesses from one address and from many.

#include "WebTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

WebServer::Tuning ShortLimits(qint64 *clock)
{
    WebServer::Tuning tuning;
    tuning.http.requestDeadlineMs = 400;
    tuning.http.idleTimeoutMs = 400;
    tuning.http.maxConnections = 6;
    tuning.http.maxPerAddress = 4;
    tuning.login.delayMs = 1000;
    tuning.clock = [clock] { return *clock; };
    return tuning;
}

struct Answer {
    int status = 0; // 0: no answer
    QByteArray text;
    bool closed = false;
};

// The answer is whole once its head and Content-Length bytes of body have come.
bool Whole(const QByteArray &text)
{
    const qsizetype end = text.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const qsizetype at = text.toLower().indexOf("content-length: ");
    if (at < 0 || at > end)
        return false;
    const qsizetype length = text.mid(at + 16, text.indexOf("\r\n", at) - at - 16).toLongLong();
    return text.size() >= end + 4 + length;
}

// Connects, lets feed write (at once, or over time) and waits for an answer or the end.
class Client {
public:
    explicit Client(quint16 port, const QHostAddress &from = QHostAddress::Any)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { answer.text += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { answer.closed = true; });
        socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
        (void)QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState || answer.closed; }, 2000);
    }
    Answer Wait(int ms = 3000)
    {
        // The caller checks what came, a timeout included.
        (void)QTest::qWaitFor([this] { return Whole(answer.text) || answer.closed; }, ms);
        if (answer.text.startsWith("HTTP/1."))
            answer.status = answer.text.mid(9, 3).toInt();
        return answer;
    }
    QTcpSocket socket;
    Answer answer;
};

long ResidentKiB()
{
    QFile statm("/proc/self/statm");
    statm.open(QIODevice::ReadOnly);
    return statm.readAll().split(' ').value(1).toLong() * 4;
}

} // namespace

class WebSecurityTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refused_data();
    void refused();
    void protectiveHeaders();
    void tenMegabyteBody();
    void endlessChunkedBody();
    void byteASecond();
    void silentConnections();
    void keptAliveAndPipelined();
    void connectionCaps();
    void loginSessionsAndGuesses();
    void guessesFromManyAddresses();
    void loginAddress();
    void windowClickReachesTheStream();
    void unreadPipeline();
    void fullServer();
    void tlsPort();

private:
    QByteArray Command(const QByteArray &headers, const QByteArray &body = R"({"on":true})") const;
    QByteArray Logged(const QByteArray &request) const;
    HttpResponse As(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                    const QByteArray &cookie = {}, const QHostAddress &peer = QHostAddress::LocalHost);

    qint64 m_clock = 0;
    std::unique_ptr<WebFixture> f;
};

void WebSecurityTest::init()
{
    f = std::make_unique<WebFixture>(ShortLimits(&m_clock));
    QString error;
    QVERIFY2(f->server->Listen(&error), qPrintable(error));
    f->FetchToken();
}

void WebSecurityTest::cleanup()
{
    // Nothing refused may have switched anything.
    QCOMPARE(f->window.port.OutputWrites(), std::vector<int>{});
    f.reset();
}

// A relay command as the page sends it, with these header lines in place of its own
// (its session cookie is always sent).
QByteArray WebSecurityTest::Command(const QByteArray &headers, const QByteArray &body) const
{
    QByteArray text = headers;
    text.replace("TOKEN", f->token);
    return "POST /api/relay/1 HTTP/1.1\r\n" + text + "Cookie: " + f->cookie + "\r\nContent-Length: "
         + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A request (ending in its blank line) with the fixture's session cookie added.
QByteArray WebSecurityTest::Logged(const QByteArray &request) const
{
    return request.chopped(2) + "Cookie: " + f->cookie + "\r\n\r\n";
}

// A request through the handler as the page sends it, with this cookie, from this peer.
HttpResponse WebSecurityTest::As(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                                 const QByteArray &cookie, const QHostAddress &peer)
{
    HttpRequest request = f->Request(method, path, body);
    request.peer = peer;
    request.headers.removeIf([](const auto &header) { return header.first == "cookie"; });
    if (!cookie.isEmpty())
        request.headers.append({QByteArray("cookie"), cookie});
    return f->server->Handle(request);
}

// The value of the response's cookie of that name ("name=value"), or empty.
static QByteArray SetCookie(const HttpResponse &response, const QByteArray &name)
{
    for (const auto &[header, value] : response.headers) {
        if (header == "Set-Cookie" && value.startsWith(name + '='))
            return value.left(value.indexOf(';'));
    }
    return {};
}

void WebSecurityTest::refused_data()
{
    QTest::addColumn<QByteArray>("request"); // the header lines of a relay command, or a whole request
    QTest::addColumn<int>("status");

    const QByteArray host = "Host: 127.0.0.1:8080\r\n";
    const QByteArray json = "Content-Type: application/json\r\n";
    const QByteArray token = "X-Tolvane-CSRF: TOKEN\r\n";
    QTest::newRow("no token") << host + json << 403;
    QTest::newRow("wrong token") << host + json + "X-Tolvane-CSRF: abc\r\n" << 403;
    QTest::newRow("token of another length") << host + json + "X-Tolvane-CSRF: TOKENx\r\n" << 403;
    QTest::newRow("foreign origin") << host + json + token + "Origin: http://evil.example\r\n" << 403;
    QTest::newRow("origin null") << host + json + token + "Origin: null\r\n" << 403;
    QTest::newRow("origin other port") << host + json + token + "Origin: http://127.0.0.1:9090\r\n" << 403;
    QTest::newRow("cross-site fetch") << host + json + token + "Sec-Fetch-Site: cross-site\r\n" << 403;
    QTest::newRow("foreign host") << "Host: evil.example:8080\r\n" + json + token << 421;
    QTest::newRow("rebinding host") << "Host: 127.0.0.1.evil.example\r\n" + json + token << 421;
    QTest::newRow("text/plain cross-site") << host + "Content-Type: text/plain\r\nOrigin: http://evil.example\r\n" << 415;
    QTest::newRow("form post") << host + "Content-Type: application/x-www-form-urlencoded\r\n" + token << 415;
    QTest::newRow("no type") << host + token << 415;
    QTest::newRow("huge header") << host + json + token + "X-Pad: " + QByteArray(20000, 'a') + "\r\n" << 431;
    QByteArray many;
    for (int i = 0; i < 101; ++i)
        many += "X-" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("101 header lines") << host + json + token + many << 431;
    QTest::newRow("declared 10 MB") << QByteArray("POST /api/relay/1 HTTP/1.1\r\n" + host + json + token
                                                  + "Content-Length: 10485760\r\n\r\n{")
                                    << 413;
    QTest::newRow("chunked") << QByteArray("POST /api/relay/1 HTTP/1.1\r\n" + host + json + token
                                           + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"on\"\r\n")
                             << 411;
    QTest::newRow("two lengths") << QByteArray("POST /api/relay/1 HTTP/1.1\r\n" + host + json + token
                                               + "Content-Length: 11\r\nContent-Length: 2\r\n\r\n{\"on\":true}")
                                 << 400;
    QTest::newRow("negative length") << QByteArray("POST /api/relay/1 HTTP/1.1\r\n" + host + json + token
                                                   + "Content-Length: -1\r\n\r\n")
                                     << 400;
    QTest::newRow("no host") << QByteArray("POST /api/relay/1 HTTP/1.1\r\n" + json + token + "Content-Length: 2\r\n\r\n{}")
                             << 400;
    QTest::newRow("bare LF") << QByteArray("GET / HTTP/1.1\nHost: 127.0.0.1\n\n") << 408; // never a whole head
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n X-Fold: 1\r\n\r\n") << 400;
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") << 400;
    QTest::newRow("HTTP/0.9") << QByteArray("GET /\r\n\r\n") << 400;
    QTest::newRow("HTTP/3.0") << QByteArray("GET / HTTP/3.0\r\nHost: 127.0.0.1\r\n\r\n") << 505;
    QTest::newRow("traversal") << QByteArray("GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n") << 404;
    QTest::newRow("resource path") << QByteArray("GET /:/web/app.js HTTP/1.1\r\n" + host + "\r\n") << 404;
    QTest::newRow("basic auth is not a login") << host + json + "Authorization: Basic dXNlcjpwYXNz\r\n" << 403;
    QTest::newRow("two hosts") << host + "Host: evil.example\r\n" + json + token << 400;
    QTest::newRow("page put") << QByteArray("PUT / HTTP/1.1\r\n" + host + json + "Content-Length: 2\r\n\r\n{}") << 405;
    QTest::newRow("state deleted") << QByteArray("DELETE /api/state HTTP/1.1\r\n" + host + json + token
                                                 + "Cookie: COOKIE\r\nContent-Length: 2\r\n\r\n{}")
                                   << 405;
    QTest::newRow("no session") << QByteArray("POST /api/relay/1 HTTP/1.1\r\n" + host + json + token
                                              + "Content-Length: 2\r\n\r\n{}")
                                << 401;
}

void WebSecurityTest::refused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    if (!request.contains(" HTTP/") && !request.startsWith("GET /\r\n"))
        request = Command(request);
    else
        request.replace("TOKEN", f->token).replace("COOKIE", f->cookie);
    Client client(f->server->Port());
    client.socket.write(request);
    const Answer answer = client.Wait();
    QCOMPARE(answer.status, status);
    if (status == 405) // the methods the resource takes are named
        QVERIFY2(answer.text.contains("\r\nAllow: "), answer.text);
    QVERIFY(!answer.text.toLower().contains("access-control-allow"));
    QVERIFY(f->server->Transport().BufferedBytes() <= 16 * 1024 + 64 * 1024 + 1);
}

// On every answer, a refusal too: the page's own sources only, no frames, no sniffing,
// no referrer, nothing cached; never a header that lets another site read an answer.
void WebSecurityTest::protectiveHeaders()
{
    for (const QByteArray &request : {QByteArray("GET / HTTP/1.1\r\nHost: localhost:8080\r\nOrigin: http://evil\r\n\r\n"),
                                      Logged("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"),
                                      QByteArray("GET /app.js HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n")}) {
        Client client(f->server->Port());
        client.socket.write(request);
        const QByteArray text = client.Wait().text.toLower();
        const QByteArray head = text.left(text.indexOf("\r\n\r\n"));
        QVERIFY2(head.contains("content-security-policy: default-src 'none'; script-src 'self'"), head);
        QVERIFY(head.contains("frame-ancestors 'none'"));
        QVERIFY(head.contains("x-content-type-options: nosniff"));
        QVERIFY(head.contains("referrer-policy: no-referrer"));
        QVERIFY(head.contains("cache-control: no-store"));
        QVERIFY(!head.contains("access-control-allow"));
    }
}

// Ten megabytes sent after a head that announces them: refused at the head, read
// and dropped, never held.
void WebSecurityTest::tenMegabyteBody()
{
    [[maybe_unused]] const long before = ResidentKiB();
    Client client(f->server->Port());
    client.socket.write(Command("Host: 127.0.0.1\r\nContent-Type: application/json\r\nX-Tolvane-CSRF: TOKEN\r\n",
                                QByteArray(10 * 1024 * 1024, 'x')));
    const Answer answer = client.Wait();
    QCOMPARE(answer.status, 413);
    QVERIFY(f->server->Transport().BufferedBytes() == 0);
    // The sanitizers' allocator holds freed memory back for a while: there the
    // server's own buffer, just checked, is the measure.
#ifndef TOLVANE_SANITIZE
    QVERIFY2(ResidentKiB() - before < 10 * 1024 + 10 * 1024, // the client's own 10 MB copy, and less than 10 MB more
             qPrintable(QString::number(ResidentKiB() - before)));
#endif
}

// A chunked body that never ends: refused at its head while the chunks keep coming.
void WebSecurityTest::endlessChunkedBody()
{
    Client client(f->server->Port());
    client.socket.write("POST /api/relay/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n");
    QTimer chunks;
    QObject::connect(&chunks, &QTimer::timeout, &client.socket, [&] { client.socket.write("400\r\n" + QByteArray(1024, 'a') + "\r\n"); });
    chunks.start(1);
    const Answer answer = client.Wait();
    QCOMPARE(answer.status, 411);
    QVERIFY(f->server->Transport().BufferedBytes() == 0);
}

// A byte now and then: the request deadline (400 ms here) ends it with 408.
void WebSecurityTest::byteASecond()
{
    const QByteArray request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Client client(f->server->Port());
    int sent = 0;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, &client.socket, [&] {
        if (sent < request.size())
            client.socket.write(request.mid(sent++, 1));
    });
    drip.start(50);
    const Answer answer = client.Wait(3000);
    QCOMPARE(answer.status, 408);
    QVERIFY(sent < request.size());
}

// A connection that never sends is closed at the deadline; one that has been answered
// and idles is closed at the idle timeout without a word.
void WebSecurityTest::silentConnections()
{
    Client silent(f->server->Port());
    QCOMPARE(silent.Wait().status, 408);
    QTRY_VERIFY(silent.answer.closed);

    Client idle(f->server->Port());
    idle.socket.write(Logged("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(idle.Wait().status, 200);
    idle.answer.text.clear();
    QTRY_VERIFY_WITH_TIMEOUT(idle.answer.closed, 3000);
    QVERIFY(idle.answer.text.isEmpty());
    QTRY_COMPARE(f->server->Transport().Connections(), 0);
}

// Two requests in one write on a kept-alive connection: two answers, in order.
void WebSecurityTest::keptAliveAndPipelined()
{
    Client client(f->server->Port());
    client.socket.write(Logged("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                        + "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY(client.answer.text.count("HTTP/1.1 ") == 2);
    QVERIFY(client.answer.text.startsWith("HTTP/1.1 200 OK"));
    QVERIFY(client.answer.text.contains("HTTP/1.1 404 Not Found"));
    QVERIFY(!client.answer.closed);

    // HEAD: the page's head, its length, no body; the connection goes on.
    client.answer.text.clear();
    client.socket.write("HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY(client.answer.text.contains("404 Not Found"));
    QVERIFY(client.answer.text.startsWith("HTTP/1.1 200 OK"));
    QVERIFY(!client.answer.text.contains("<html"));
}

// Four connections from one address are held. A fifth takes the place of the one that
// has waited longest without a logged-in request; only when all four carry logged-in
// clients' requests is it turned away.
void WebSecurityTest::connectionCaps()
{
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<Client>(f->server->Port()));
    QTRY_COMPARE(f->server->Transport().Connections(), 4);
    Client fifth(f->server->Port());
    fifth.socket.write(Logged("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(fifth.Wait().status, 200);
    QTRY_VERIFY(held.front()->answer.closed);
    QCOMPARE(f->server->Transport().Connections(), 4);

    // Logged-in requests in progress on every place: the next is told to come back.
    held.clear();
    QTRY_COMPARE(f->server->Transport().Connections(), 1);
    fifth.socket.write("GET /api/state HTTP/1.1\r\n");
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>(f->server->Port()));
        held.back()->socket.write(Logged("GET /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(held.back()->Wait().status, 200);
        held.back()->socket.write("GET /api/state HTTP/1.1\r\n");
    }
    QTest::qWait(50);
    Client turnedAway(f->server->Port());
    const Answer answer = turnedAway.Wait();
    QVERIFY(answer.status == 503 || (answer.status == 0 && answer.closed)); // told, or cut off
    QCOMPARE(f->server->Transport().Connections(), 4);
}

// With a password: nothing without a session; a login gives a strict cookie and the
// token; wrong passwords wait longer each time, per address; logging out ends it.
void WebSecurityTest::loginSessionsAndGuesses()
{
    f = std::make_unique<WebFixture>(ShortLimits(&m_clock), "s3cret");
    QCOMPARE(As("GET", "/api/state", {}).status, 401);
    QCOMPARE(As("GET", "/events", {}).status, 401);
    QCOMPARE(As("GET", "/api/session", {}).status, 401);
    QCOMPARE(As("POST", "/api/relay/1", R"({"on":true})").status, 401);
    QCOMPARE(As("GET", "/", {}).status, 200); // the page itself, with its login form

    // Guesses: 401, then 429 until the pause is over; the pause doubles.
    QCOMPARE(As("POST", "/api/login", R"({"password":"guess"})").status, 401);
    HttpResponse early = As("POST", "/api/login", R"({"password":"s3cret"})");
    QCOMPARE(early.status, 429);
    QCOMPARE(early.headers.value(0), qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    m_clock += 1000;
    QCOMPARE(As("POST", "/api/login", R"({"password":"guess2"})").status, 401);
    m_clock += 1999;
    QCOMPARE(As("POST", "/api/login", R"({"password":"s3cret"})").status, 429);
    // Another address is not held up by these.
    QCOMPARE(As("POST", "/api/login", R"({"password":"s3cret"})", {}, QHostAddress("127.0.0.2")).status, 200);
    m_clock += 1;
    QCOMPARE(As("POST", "/api/login", R"({"password":"s3cret "})").status, 401);
    m_clock += 4000;
    QCOMPARE(As("POST", "/api/login", R"({"password":["s3cret"]})").status, 422);
    const HttpResponse login = As("POST", "/api/login", R"({"password":"s3cret"})");
    QCOMPARE(login.status, 200);
    QCOMPARE(login.headers.size(), 2); // the session, and the browser's device cookie
    const QByteArray setCookie = login.headers[0].second;
    QVERIFY(setCookie.startsWith("tolvane_session="));
    QVERIFY(setCookie.endsWith("; HttpOnly; SameSite=Strict; Path=/"));
    const QByteArray cookie = setCookie.split(';').first();
    f->token = QJsonDocument::fromJson(login.body).object().value("csrf").toString().toLatin1();
    QCOMPARE(f->token.size(), 43); // 32 random bytes

    QCOMPARE(As("GET", "/api/session", {}, cookie).status, 200);
    QCOMPARE(As("GET", "/api/state", {}, cookie).status, 200);
    QCOMPARE(As("POST", "/api/relay/1", R"({"on":true})", "tolvane_session=forged").status, 401);
    const QByteArray token = f->token;
    f->token = "x";
    QCOMPARE(As("POST", "/api/relay/1", R"({"on":true})", cookie).status, 403);
    f->token = token;
    QCOMPARE(As("POST", "/api/logout", "{}", cookie).status, 200);
    QCOMPARE(As("GET", "/api/state", {}, cookie).status, 401);
    QCOMPARE(f->window.port.OutputWrites(), std::vector<int>{});
}

// Guesses from many addresses are as slow as from one: all of them together have a
// budget of ten failures, one more every 3 s. The owner's browser, known from an
// earlier login, is never held up by them, not even on an address they share; a new
// browser with the right password waits no longer than the budget's next failure.
void WebSecurityTest::guessesFromManyAddresses()
{
    f = std::make_unique<WebFixture>(ShortLimits(&m_clock), "correct horse");
    const QByteArray right = R"({"password":"correct horse"})";
    const QByteArray device = SetCookie(As("POST", "/api/login", right), "tolvane_device");
    QVERIFY(!device.isEmpty());

    QMap<int, int> statuses;
    for (int i = 0; i < 200; ++i)
        ++statuses[As("POST", "/api/login", R"({"password":"guess"})", {}, QHostAddress(quint32(0x7F000001 + i))).status];
    QCOMPARE(statuses, (QMap<int, int>{{401, 10}, {429, 190}}));

    QCOMPARE(As("POST", "/api/login", right, device).status, 200);
    const HttpResponse stranger = As("POST", "/api/login", right, "tolvane_device=forged", QHostAddress("127.0.0.250"));
    QCOMPARE(stranger.status, 429);
    QCOMPARE(stranger.headers.value(0), qMakePair(QByteArray("Retry-After"), QByteArray("3")));
    m_clock += 3000;
    QCOMPARE(As("POST", "/api/login", right, "tolvane_device=forged", QHostAddress("127.0.0.250")).status, 200);
    QCOMPARE(f->window.port.OutputWrites(), std::vector<int>{});
}

// Without a password nothing is open to whoever asks: the page is logged into with
// the login address's token, which a wrong guess does not find (and which holds up
// nobody, the owner on the same address least of all), and which leads to the page
// with a session, the token gone from the address bar.
void WebSecurityTest::loginAddress()
{
    f = std::make_unique<WebFixture>(ShortLimits(&m_clock));
    const HttpResponse anonymous = As("GET", "/api/session", {});
    QCOMPARE(anonymous.status, 401);
    QCOMPARE(QJsonDocument::fromJson(anonymous.body).object().value("link"), QJsonValue(true));
    QCOMPARE(As("GET", "/api/state", {}).status, 401);
    QCOMPARE(As("GET", "/events", {}).status, 401);
    QCOMPARE(As("POST", "/api/all", R"({"on":true})").status, 401);
    QCOMPARE(As("GET", "/?token=guess", {}).status, 403);

    const QByteArray token = QUrlQuery(QUrl(f->server->LoginLink())).queryItemValue("token").toLatin1();
    QCOMPARE(token.size(), 43);
    QVERIFY(f->server->LoginLink().startsWith("http://127.0.0.1:"));
    const HttpResponse login = As("GET", "/?token=" + token, {});
    QCOMPARE(login.status, 303);
    QVERIFY(login.headers.contains(qMakePair(QByteArray("Location"), QByteArray("/"))));
    const QByteArray cookie = SetCookie(login, "tolvane_session");
    QCOMPARE(As("GET", "/api/session", {}, cookie).status, 200);
    QCOMPARE(As("GET", "/", {}).status, 200); // the page alone
    QCOMPARE(f->window.port.OutputWrites(), std::vector<int>{});
}

// A client that sends requests without end and never reads the answers: once its
// unsent answers pass the limit, nothing more is read from it, and the request
// deadline ends it. Before, each request was answered into memory.
void WebSecurityTest::unreadPipeline()
{
    [[maybe_unused]] const long before = ResidentKiB();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(f->server->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    const QByteArray pipeline = QByteArray("GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").repeated(10000);
    qsizetype sent = 0;
    qsizetype mostUnsent = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) { // less than the request deadline
        const ssize_t n = ::send(fd, pipeline.constData() + sent, size_t(pipeline.size() - sent), MSG_NOSIGNAL);
        sent += std::max<ssize_t>(n, 0);
        QTest::qWait(5);
        mostUnsent = std::max(mostUnsent, f->server->Transport().UnsentBytes());
    }
    const qsizetype limit = WebServer::Tuning{}.http.maxUnsent;
    QVERIFY2(mostUnsent > 0 && mostUnsent <= limit + 64 * 1024, qPrintable(QString::number(mostUnsent)));
#ifndef TOLVANE_SANITIZE
    QVERIFY2(ResidentKiB() - before < 16 * 1024, qPrintable(QString::number(ResidentKiB() - before)));
#endif
    QTRY_COMPARE_WITH_TIMEOUT(f->server->Transport().Connections(), 0, 5000);
    ::close(fd);
}

// A server full of other addresses' idle and half-sent connections, and one address
// full of its own event streams: a logged-in client is served each time.
void WebSecurityTest::fullServer()
{
    WebServer::Tuning patient = ShortLimits(&m_clock);
    patient.http.requestDeadlineMs = patient.http.idleTimeoutMs = 60000; // nothing leaves by itself
    f = std::make_unique<WebFixture>(patient);
    QString error;
    QVERIFY2(f->server->Listen(&error), qPrintable(error));
    f->FetchToken();
    std::vector<std::unique_ptr<Client>> others;
    for (int i = 0; i < 6; ++i) {
        others.push_back(std::make_unique<Client>(f->server->Port(), QHostAddress(quint32(0x7F000002 + i % 3))));
        if (i % 2 == 0) { // idle after one answer, or a head that never ends
            others.back()->socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QCOMPARE(others.back()->Wait().status, 200);
        } else {
            others.back()->socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1");
        }
    }
    QTRY_COMPARE(f->server->Transport().Connections(), 6);
    for (int i = 0; i < 6; ++i) {
        Client owner(f->server->Port());
        owner.socket.write(Logged("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QCOMPARE(owner.Wait().status, 200);
    }

    std::vector<std::unique_ptr<Client>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<Client>(f->server->Port()));
        streams.back()->socket.write(Logged("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QTRY_VERIFY(streams.back()->answer.text.contains("event: state"));
    }
    Client owner(f->server->Port());
    owner.socket.write(Logged("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    QCOMPARE(owner.Wait().status, 200);
    QTRY_VERIFY(streams.front()->answer.closed); // the oldest stream gave its place; a browser reconnects it
}

// The TLS port: a client speaking plain HTTP is told to use HTTPS instead of an empty
// reply; encrypted answers tell the browser to keep to HTTPS.
void WebSecurityTest::tlsPort()
{
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                           "-subj", "/CN=localhost", "-days", "1", "-keyout", key, "-out", cert}),
             0);
    QFile certFile(cert), keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    f = std::make_unique<WebFixture>(ShortLimits(&m_clock));
    f->settings.certificatePem = certFile.readAll();
    f->settings.keyPem = keyFile.readAll();
    f->server = std::make_unique<WebServer>(*f->control, f->settings, ShortLimits(&m_clock));
    QString error;
    QVERIFY2(f->server->Listen(&error), qPrintable(error));

    Client plain(f->server->Port());
    plain.socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const Answer refused = plain.Wait();
    QCOMPARE(refused.status, 400);
    QVERIFY(refused.text.contains("this port speaks HTTPS"));
    QVERIFY(!refused.text.contains("Strict-Transport-Security"));

    QSslSocket tls;
    QByteArray text;
    QObject::connect(&tls, &QSslSocket::readyRead, &tls, [&] { text += tls.readAll(); });
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.connectToHostEncrypted("127.0.0.1", f->server->Port());
    QTRY_VERIFY(tls.isEncrypted()); // the server answers on this thread: no blocking wait
    tls.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QTRY_VERIFY(Whole(text));
    QVERIFY2(text.startsWith("HTTP/1.1 200 OK"), text.left(200));
    QVERIFY(text.contains("\r\nStrict-Transport-Security: max-age=31536000\r\n"));
}

// An event stream follows a click in the window itself, and ends when its session does.
void WebSecurityTest::windowClickReachesTheStream()
{
    Client stream(f->server->Port());
    stream.socket.write(Logged("GET /events HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"));
    QTRY_VERIFY(stream.answer.text.contains("event: state"));
    QVERIFY(stream.answer.text.contains("Content-Type: text/event-stream"));
    QCOMPARE(f->server->Transport().EventStreams(), 1);
    stream.answer.text.clear();
    f->window.Click(f->window.form->manualBox[0]);
    QTRY_VERIFY(stream.answer.text.contains("\"outputs\":128"));
    QVERIFY(stream.answer.text.contains(R"("relays":[{"enabled":true,"name":"","on":true,"pulse":null,"pulseMs":0})"));
    f->window.port.Clear();

    // The stream ends with its session.
    QCOMPARE(f->Send("POST", "/api/logout").status, 200);
    QTRY_VERIFY(stream.answer.closed);
}

QTEST_MAIN(WebSecurityTest)
#include "test_web_security.moc"
