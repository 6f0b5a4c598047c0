/*
 * Answers the web page's requests and turns its commands into calls on the BoxControl. A request
 * passes Handle (host, content type, origin), Route (login link, page files, body, session) and
 * SessionRoute (anti-forgery token); a command then goes through Command to a handler, which
 * checks the shape of the whole body before it touches the box, and Done makes the answer from the
 * Outcome. Changes flow the other way through Publish to the open event streams, with m_lastState
 * holding what was sent last. Sessions live in m_sessions, and removing one must also close its
 * streams. Listen comes before LoginLink, which takes the port from the listening server.
 */
#include "web/WebServer.h"

#include "web/HistoryAnswers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSysInfo>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const QByteArray CookieName = "tolvane_session";
const QByteArray DeviceCookie = "tolvane_device"; // a browser that has logged in before
const QByteArray CsrfHeader = "x-tolvane-csrf";
constexpr int PruneEveryMs = 60000;
// Sent as Max-Age, in seconds: 400 days are 34560000, which an int still holds.
constexpr int DeviceCookieSeconds = 400 * 24 * 3600; // the longest a browser keeps a cookie

HttpResponse Json(int status, const QJsonObject &object)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse Error(int status, const QString &text)
{
    // Refusals share this body, {"error": text}; LogInFirst builds its own, with one more field
    // that says which way of logging in applies.
    return Json(status, {{QStringLiteral("error"), text}});
}

// Equal texts, in a time that does not depend on where they differ (nor on their
// lengths: both are hashed first).
bool SameSecret(const QByteArray &a, const QByteArray &b)
{
    const QByteArray x = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // Both digests are 32 bytes long, so y[i] stays in range. The differences are gathered with OR
    // and the loop does not stop at the first one: a single differing bit anywhere leaves the
    // result non-zero.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

QJsonObject FlagJson(const ControlState::Flag &flag)
{
    return {{QStringLiteral("on"), flag.on}, {QStringLiteral("enabled"), flag.enabled}};
}

// A sun time ("sunset+00:30") also carries its clock time today, null on a day the
// sun does not reach that height; other texts carry no "sun".
QJsonObject TextJson(const ControlState::Text &text)
{
    QJsonObject json{{QStringLiteral("text"), text.text}, {QStringLiteral("enabled"), text.enabled}};
    if (text.sun) {
        const auto &at = text.sun->at;
        json[QStringLiteral("sun")] = QJsonObject{
            {QStringLiteral("today"), at ? QJsonValue(at->toString(QStringLiteral("HH:mm:ss"))) : QJsonValue()}};
    }
    return json;
}

// The box's place for sun times, north and east positive; null where none was given.
QJsonValue LocationJson(const std::optional<GeoPoint> &place)
{
    if (!place)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("latitude"), place->latitude}, {QStringLiteral("longitude"), place->longitude}};
}

// A relay's switch, its name, its default pulse length and the pulse running on it.
QJsonObject RelayJson(const ControlState::Flag &flag, const ControlState::Relay &relay)
{
    QJsonObject json = FlagJson(flag);
    json[QStringLiteral("name")] = relay.name;
    json[QStringLiteral("pulseMs")] = relay.pulseMs;
    // The key is there in both cases: null while no pulse runs, otherwise an object with its end.
    json[QStringLiteral("pulse")] = relay.pulseEnds
        ? QJsonValue(QJsonObject{{QStringLiteral("ends"), MomentText(*relay.pulseEnds)},
                                 {QStringLiteral("endsOn"), relay.pulseEndsOn}})
        : QJsonValue();
    return json;
}

// A body's fields: each must be one of the allowed ones; reports the first that is not.
std::optional<QString> UnknownField(const QJsonObject &body, std::initializer_list<const char *> allowed)
{
    // A QJsonObject runs through its keys in sorted order, so "first" means first by name, not
    // first as sent. An empty body has nothing unknown and passes. The name is cut to 32
    // characters so that a huge key is not sent back whole.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char *key) { return it.key() == QLatin1String(key); }))
            return QStringLiteral("unknown field '%1'").arg(it.key().left(32));
    }
    return std::nullopt;
}

// A number from the path: 1 … 99, digits only; nothing for any other text.
std::optional<int> PathNumber(const QByteArray &text)
{
    // Two digits at most, so toInt cannot overflow. The pattern checks the form and not the range:
    // 45 comes out as 45 whether or not there is such a relay, which is why the toggle in
    // RelayCommand asks NoSuchRelay before it shifts by the number.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    if (!digits.match(QString::fromLatin1(text)).hasMatch())
        return std::nullopt;
    return text.toInt();
}

// A body that is well-formed JSON but not what the route takes.
HttpResponse BadBody(const QString &reason)
{
    return Error(422, reason);
}

// A JSON number without a fraction. One beyond an int is taken as the nearest int,
// which every range check of the box refuses in its own words.
std::optional<int> WholeNumber(const QJsonValue &value)
{
    const double number = value.toDouble();
    if (!value.isDouble() || number != std::trunc(number))
        return std::nullopt;
    // Converting a double beyond the range of int is undefined in C++, so it is clamped first:
    // 3000000000 becomes 2147483647.
    return int(std::clamp<double>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A relay number out of 1 … Channels, refused in the box's words, where a mask of
// relays is built before the box sees them.
std::optional<HttpResponse> NoSuchRelay(int relay)
{
    // The result is the refusal, so an empty one means the number is good. Callers rely on that
    // before they compute 1 << (relay - 1).
    if (relay >= 1 && relay <= Channels)
        return std::nullopt;
    return Error(422, QStringLiteral("no relay %1; relays are 1 to %2").arg(relay).arg(Channels));
}

// A history file that cannot be read is the program's fault, not the asker's: the log
// has it too.
void LogHistoryFault(const QString &reason)
{
    std::fprintf(stderr, "tolvane: web: GET /api/history: %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
}

HttpResponse HistoryFault(const QString &reason)
{
    LogHistoryFault(reason);
    return Error(503, QStringLiteral("the switching history cannot be read: ") + reason);
}

// A CSV file to download, sent a page at a time as the peer takes it: refused when its
// first page cannot be read, cut short when a later one cannot.
HttpResponse CsvAnswer(const std::shared_ptr<HistoryCsv> &csv)
{
    QString error;
    // The first page is read before there is a response, because a failure can still be told with
    // a status of its own now. Once the headers are out, the only thing left is to break off.
    std::optional<QByteArray> first = csv->Next(&error);
    if (!first)
        return HistoryFault(error);
    HttpResponse response;
    response.contentType = "text/csv; charset=utf-8";
    response.headers.append(
        {QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"tolvane-history.csv\"")});
    // The lambda owns a share of csv, so the reader lives as long as the response is being sent.
    // It is mutable because the first call hands out the page read above and empties first; later
    // calls read on from the file.
    response.pieces = [csv, first]() mutable {
        if (first)
            return std::exchange(first, std::nullopt);
        QString error;
        std::optional<QByteArray> piece = csv->Next(&error);
        // Too late for an error answer: the peer gets no further piece, and the reason goes to the
        // log alone.
        if (!piece)
            LogHistoryFault(error);
        return piece;
    };
    return response;
}

HttpResponse NotFound()
{
    return Error(404, QStringLiteral("no such resource"));
}

// A route used with the wrong method: names the one it takes, in the text and in Allow.
HttpResponse WrongMethod(const char *allowed)
{
    HttpResponse response = Error(405, QStringLiteral("use %1").arg(QLatin1String(allowed)));
    response.headers.append({QByteArray("Allow"), QByteArray(allowed)});
    return response;
}

// The values of the request's cookies of that name.
QList<QByteArray> CookieValues(const HttpRequest &request, const QByteArray &cookie)
{
    QList<QByteArray> values;
    // Works on the whole list of headers, as a client may send several cookie headers, and several
    // cookies of one name in one of them. The values keep the order in which they were sent.
    // Callers that want one take value(0), which is empty when there is none.
    for (const auto &[name, value] : request.headers) {
        if (name != "cookie")
            continue;
        for (QByteArray pair : value.split(';')) {
            pair = pair.trimmed();
            // The '=' belongs to the comparison: without it a cookie whose name merely begins with
            // this one would match too. What follows the '=' is the value, further '=' signs
            // included.
            if (pair.startsWith(cookie + '='))
                values << pair.mid(cookie.size() + 1);
        }
    }
    return values;
}

QByteArray CookieHeader(const HttpRequest &request, const QByteArray &pair, const QByteArray &lifetime = {})
{
    // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict from requests that
    // other sites start. Secure is added over TLS only, since a browser does not send such a
    // cookie over plain HTTP. Without a lifetime the cookie lasts until the browser ends its
    // session.
    return pair + lifetime + "; HttpOnly; SameSite=Strict; Path=/" + (request.secure ? "; Secure" : "");
}

// A body's field when it is true or false; nothing when absent or of another type.
std::optional<bool> BoolField(const QJsonObject &body, const char *key)
{
    // Absent and wrongly typed look the same to the caller. Where a field is optional, the caller
    // must therefore ask contains as well, as TimePointCommand and ScheduleCommand do, or a wrong
    // type would be ignored silently.
    const QJsonValue value = body.value(QLatin1String(key));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

struct AssetFile {
    const char *path;
    const char *resource;
    const char *type;
};
// The complete list of page files. A request path is compared with these and is not turned into a
// file name, so nothing outside the table can be read through it. A new page file needs an entry
// here and a resource of that name.
const AssetFile Assets[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/history.js", ":/web/history.js", "text/javascript; charset=utf-8"},
    {"/app.css", ":/web/app.css", "text/css; charset=utf-8"},
    {"/icon.svg", ":/web/icon.svg", "image/svg+xml"},
};

// A command's method and the path it takes: "relay/<n>" stands for any number.
bool IsCommandMethod(const QByteArray &method)
{
    // A method counted here must pass the JSON, body and anti-forgery checks. DELETE and PATCH are
    // included although no handler takes them, so they go through the same checks before they are
    // refused.
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

} // namespace

WebServer::WebServer(BoxControl &control, const WebSettings &settings, const Tuning &tuning, QObject *parent)
    : QObject(parent), m_control(control), m_settings(settings), m_tuning(tuning), m_guard(tuning.login)
{
    std::optional<QSslConfiguration> tls;
    if (m_settings.Tls()) {
        const QList<QSslCertificate> chain = QSslCertificate::fromData(m_settings.certificatePem, QSsl::Pem);
        QSslKey key;
        // QSslKey must be told the algorithm and is null when the PEM does not fit it. RSA is
        // tried first, and EC only if that gave no key.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
            if (key.isNull())
                key = QSslKey(m_settings.keyPem, algorithm, QSsl::Pem);
        }
        if (chain.isEmpty() || key.isNull()) {
            // A constructor cannot return an error, so it is kept for Listen. tls stays empty in
            // this case and the HttpServer below is made without it; Listen must therefore look at
            // m_tlsError before it opens the port, or the page would go out unencrypted.
            m_tlsError = QStringLiteral("the certificate or its key (RSA or EC, PEM) cannot be read");
        } else {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificateChain(chain);
            configuration.setPrivateKey(key);
            configuration.setProtocol(QSsl::TlsV1_2OrLater);
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
            tls = configuration;
        }
    }
    m_http = std::make_unique<HttpServer>(m_tuning.http, [this](const HttpRequest &r) { return Handle(r); }, tls);
    m_clock.start();
    // Made only when no password is set. From here on an empty m_linkToken means "log in with the
    // password", and Route, LoginLink, LogInFirst and SessionAnswer tell the two ways apart by it.
    if (m_settings.password.isEmpty())
        m_linkToken = NewToken();
    // NewSession prunes too; the timer is for the time when nobody logs in, so that idle sessions
    // and their streams still end.
    m_pruning.start(PruneEveryMs);
    connect(&m_pruning, &QTimer::timeout, this, &WebServer::PruneSessions);
    // In lower case, because HostAllowed lowers the name it looks up. An empty machine name is
    // left out: it would add the bare ".local" as an accepted name.
    const QString host = QSysInfo::machineHostName().toLower();
    m_names << QStringLiteral("localhost");
    if (!host.isEmpty())
        m_names << host << host + QStringLiteral(".local");
    m_names << m_settings.hosts;

    control.ReadBackAfterWrites();
    // Both signals lead to the same slot. One change may raise more than one of them, which costs
    // no second message, as Publish drops a state equal to the last one sent.
    connect(&control, &BoxControl::Changed, this, &WebServer::Publish);
    connect(&control, &BoxControl::OutputsChanged, this, &WebServer::Publish);
    connect(&control, &BoxControl::ClockTicked, this, [this](const QString &clock) {
        // The clock is an event of its own, so a tick does not resend the whole state. It is
        // wrapped in an array because a QJsonDocument takes an array or an object at the top, not
        // a bare text: the data reads ["..."].
        if (m_http->EventStreams() > 0)
            m_http->Broadcast("event: clock\ndata: " + QJsonDocument(QJsonArray{clock}).toJson(QJsonDocument::Compact) + "\n\n");
    });
}

WebServer::~WebServer() = default;

bool WebServer::Listen(QString *error)
{
    // Before the port is opened, see the constructor: a certificate that was asked for but cannot
    // be read must stop the start, not turn into plain HTTP.
    if (!m_tlsError.isEmpty()) {
        *error = m_tlsError;
        return false;
    }
    if (m_http->listen(m_settings.address, m_settings.port)) {
        // A warning and no refusal, since a TLS proxy in front may do the encrypting. On a
        // loopback address the traffic does not leave the machine, so nothing is printed.
        if (!m_settings.Tls() && !m_settings.address.isLoopback()) {
            std::fprintf(stderr, "tolvane: --web %s: without --web-cert the password and the session travel "
                                 "unencrypted; serve over HTTPS or behind a TLS proxy\n",
                         qPrintable(m_http->serverAddress().toString()));
            std::fflush(stderr);
        }
        return true;
    }
    *error = m_http->errorString();
    return false;
}

quint16 WebServer::Port() const
{
    return m_http->serverPort();
}

QString WebServer::LoginLink() const
{
    // With a password there is no login address, and the result is empty.
    if (m_linkToken.isEmpty())
        return {};
    const QHostAddress &address = m_settings.address;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                           : address.toString();
    return QStringLiteral("%1://%2:%3/?token=%4")
        .arg(QLatin1String(m_settings.Tls() ? "https" : "http"), host, QString::number(Port()),
             QString::fromLatin1(m_linkToken));
}

QByteArray WebServer::NewToken() const
{
    // Eight words of 32 bits make 256 random bits from the system's generator. The 32 bytes become
    // 43 characters of URL-safe Base64 without padding, which can stand in a cookie, a header and
    // a query unescaped.
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool WebServer::HostAllowed(const QByteArray &hostHeader) const
{
    // host, host:port, [v6], [v6]:port
    static const QRegularExpression form(
        QStringLiteral(R"(^(?:\[([0-9A-Fa-f:.]+)\]|([A-Za-z0-9.-]{1,253}))(?::[0-9]{1,5})?$)"));
    // A page from elsewhere whose host name was made to resolve to this machine still sends its
    // own name as Host. Hence only the names in m_names pass, besides plain addresses, which no
    // foreign name can hide behind. A missing or empty header does not match the form and is
    // refused as well.
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(hostHeader));
    if (!match.hasMatch())
        return false;
    // The pattern admits any mix of hex digits, colons and dots; whether it is an address is
    // decided by the parser.
    if (!match.captured(1).isEmpty())
        return QHostAddress(match.captured(1)).protocol() == QAbstractSocket::IPv6Protocol;
    const QString name = match.captured(2).toLower();
    static const QRegularExpression dotted(QStringLiteral(R"(^\d{1,3}(\.\d{1,3}){3}$)"));
    if (dotted.match(name).hasMatch())
        return QHostAddress(name).protocol() == QAbstractSocket::IPv4Protocol;
    return m_names.contains(name);
}

QByteArray WebServer::SessionOf(const HttpRequest &request)
{
    // Every cookie of that name is tried, so a stale one that comes first does not hide a good
    // one. An empty result means not logged in.
    for (const QByteArray &id : CookieValues(request, CookieName)) {
        auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            continue;
        // The check is made here as well as in PruneSessions, which runs once a minute: without it
        // a session could be used for up to a minute beyond its time. Erasing the entry leaves id
        // intact, as that belongs to the list of cookies.
        if (Now() - it->lastUsed > m_tuning.sessionIdleMs) {
            m_sessions.erase(it);
            m_http->CloseStreams(id);
            continue;
        }
        // The idle time counts from the latest request, so each one that finds its session renews
        // it.
        it->lastUsed = Now();
        return id;
    }
    return {};
}

HttpResponse WebServer::Handle(const HttpRequest &request)
{
    const QByteArray host = request.Header("host");
    // The host comes first because the origin check below compares with it: an origin equal to a
    // Host header that was not checked would prove nothing.
    if (!HostAllowed(host))
        return Error(421, QStringLiteral("this server does not answer to that host name"));

    const bool command = IsCommandMethod(request.method);
    if (command) {
        // Only JSON: a form or a plain-text post from another site cannot be one.
        const QByteArray type = request.Header("content-type").toLower();
        // Parameters are cut off, so "application/json; charset=utf-8" passes as application/json.
        const QByteArray media = type.split(';').first().trimmed();
        if (media != "application/json")
            return Error(415, QStringLiteral("a command is sent as Content-Type: application/json"));
    }
    // A browser names the page that sent the request; it must be this page.
    if (request.Has("origin")) {
        const QByteArray own = (request.secure ? "https://" : "http://") + host.toLower();
        if (request.Header("origin").toLower() != own)
            return Error(403, QStringLiteral("requests from other sites are refused"));
    }
    // Covers browser requests that carry no Origin, such as a plain GET. A typed address is marked
    // "none" and passes; a link followed from another site is marked "cross-site" and is refused.
    if (request.Header("sec-fetch-site") == "cross-site")
        return Error(403, QStringLiteral("requests from other sites are refused"));
    return Route(request);
}

HttpResponse WebServer::Route(const HttpRequest &request)
{
    const QByteArray &method = request.method;
    const QByteArray &path = request.path;
    // Must come before the page files, since "/" is one of them: the page would be served and the
    // token ignored. Without the token in the query, "/" falls through to the page.
    if (path == "/" && method == "GET" && !m_linkToken.isEmpty()) {
        const QUrlQuery query(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        if (request.target.contains('?') && query.hasQueryItem(QStringLiteral("token")))
            return LinkLogin(request, query.queryItemValue(QStringLiteral("token")).toLatin1());
    }
    // Served without a session, because the page itself has to load before anybody can log in
    // through it.
    for (const AssetFile &asset : Assets) {
        if (path == asset.path) {
            if (method != "GET" && method != "HEAD")
                return WrongMethod("GET, HEAD");
            return Asset(path);
        }
    }
    if (!path.startsWith("/api/") && path != "/events")
        return Error(404, QStringLiteral("no such page"));

    const bool command = IsCommandMethod(method);
    QJsonObject body;
    if (command) {
        QJsonParseError parse{};
        // An empty body does not parse, so even a command without arguments has to send {}. The
        // check precedes the session's, so a malformed body is answered with 400 whether or not
        // the client is logged in.
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject())
            return Error(400, QStringLiteral("the body must be a JSON object"));
        body = document.object();
    } else if (method != "GET") {
        // Neither a command nor a GET: HEAD, which the page files take, ends here for the API.
        return WrongMethod("GET, POST, PUT");
    } else if (!request.body.isEmpty()) {
        return Error(400, QStringLiteral("a GET request carries no body"));
    }

    // This route and /api/session stand before the session check: the first is how a session is
    // got, the second how the page finds out whether it has one.
    if (path == "/api/login") {
        if (method != "POST")
            return WrongMethod("POST");
        return Login(request, body);
    }
    if (path == "/api/session") {
        if (method != "GET")
            return WrongMethod("GET");
        return SessionAnswer(request);
    }
    // Beyond this point session is a key of m_sessions, and SessionRoute looks it up without
    // testing again.
    const QByteArray session = SessionOf(request);
    if (session.isEmpty())
        return LogInFirst();
    HttpResponse response = SessionRoute(request, session, body);
    // Set after the route has answered, so refusals to a logged-in client carry the mark too: it
    // speaks of the session and not of the outcome.
    response.authenticated = true;
    return response;
}

// What a logged-in client may ask for.
HttpResponse WebServer::SessionRoute(const HttpRequest &request, const QByteArray &session, const QJsonObject &body)
{
    const QByteArray &method = request.method;
    const QByteArray &path = request.path;
    const bool command = IsCommandMethod(method);
    if (command) {
        // The cookie comes with a request by itself, but this header has to be set by a script
        // that knows the token, and a page of another site cannot read it. GET routes need no
        // token, so they must not change the box.
        const QByteArray token = request.Header(CsrfHeader);
        if (token.isEmpty() || !SameSecret(token, m_sessions.value(session).csrf))
            return Error(403, QStringLiteral("the request lacks this session's X-Tolvane-CSRF token"));
    }
    if (path == "/api/state") {
        if (method != "GET")
            return WrongMethod("GET");
        // The clock is added by the callers of StateJson, not inside it; the reason stands there.
        QJsonObject state = StateJson();
        state[QStringLiteral("clock")] = m_control.Clock();
        return Json(200, state);
    }
    if (path == "/events") {
        if (method != "GET")
            return WrongMethod("GET");
        return EventStream(session);
    }
    if (path == "/api/history") {
        if (method != "GET")
            return WrongMethod("GET");
        return History(request);
    }
    if (path == "/api/logout") {
        if (method != "POST")
            return WrongMethod("POST");
        // The session goes first, so the cookie is worthless even if the browser keeps it; then
        // its streams end, and Max-Age=0 has the browser drop it. The device cookie is left alone:
        // the browser stays known to the login guard.
        m_sessions.remove(session);
        m_http->CloseStreams(session);
        HttpResponse response = Json(200, {});
        response.headers.append({"Set-Cookie", CookieHeader(request, CookieName + '=', "; Max-Age=0")});
        return response;
    }
    // A GET that matched none of the routes above, for instance of /api/relay/1, which takes
    // commands only.
    if (!command)
        return Error(404, QStringLiteral("no such resource"));
    // Drops "/api/", five characters: /api/relay/3 becomes "relay" and "3". The path does begin
    // with it here, as Route lets through only that and /events, which was answered above.
    const QList<QByteArray> parts = path.mid(5).split('/');
    // Lives until Command has returned. The session is named by its running number and not by its
    // id, since the id alone would let a reader take over the session.
    const BoxControl::Caller caller(m_control, {QStringLiteral("web"), QStringLiteral("session %1 from %2")
                                                                          .arg(m_sessions.value(session).number)
                                                                          .arg(request.peer.toString())});
    return Command(request, parts, body);
}

HttpResponse WebServer::Asset(const QByteArray &path) const
{
    for (const AssetFile &asset : Assets) {
        if (path != asset.path)
            continue;
        QFile file(QLatin1String(asset.resource));
        // The files are resources built into the program, so a failure to open one is a fault of
        // the build and not of the request: 500 and not 404.
        if (!file.open(QIODevice::ReadOnly))
            return Error(500, QStringLiteral("the page is missing from the program"));
        HttpResponse response;
        response.contentType = asset.type;
        response.body = file.readAll();
        return response;
    }
    return Error(404, QStringLiteral("no such page"));
}

// Not logged in: with a password the page asks for it; without, it says where the
// login address is.
HttpResponse WebServer::LogInFirst() const
{
    if (m_linkToken.isEmpty())
        return Json(401, {{QStringLiteral("error"), QStringLiteral("log in first")}, {QStringLiteral("login"), true}});
    return Json(401, {{QStringLiteral("error"), QStringLiteral("open the page with the login address Tolvane gave at start")},
                      {QStringLiteral("link"), true}});
}

HttpResponse WebServer::SessionAnswer(const HttpRequest &request)
{
    const QByteArray session = SessionOf(request);
    if (session.isEmpty())
        return LogInFirst();
    // Hands the token out again, because a reloaded page has lost it and cannot get it from the
    // cookies. "login" is true when the page uses a password and false when it uses the login
    // address.
    HttpResponse response = Json(200, {{QStringLiteral("csrf"), QString::fromLatin1(m_sessions.value(session).csrf)},
                                       {QStringLiteral("login"), m_linkToken.isEmpty()}});
    response.authenticated = true;
    return response;
}

// The wait a client must still sit out before its next login is taken, if any.
std::optional<HttpResponse> WebServer::Throttled(const HttpRequest &request)
{
    // A client without the cookie gives an empty device, which the guard does not know, so its
    // address and the shared budget apply.
    const qint64 wait = m_guard.WaitMs(request.peer, CookieValues(request, DeviceCookie).value(0), Now());
    if (wait <= 0)
        return std::nullopt;
    HttpResponse response = Error(429, QStringLiteral("too many failed logins; wait a moment"));
    // The header counts whole seconds, so the wait is rounded up: 1001 ms become 2 and 1 ms
    // becomes 1. Rounded down, it would invite a try that is refused again.
    response.headers.append({"Retry-After", QByteArray::number((wait + 999) / 1000)});
    return response;
}

HttpResponse WebServer::Login(const HttpRequest &request, const QJsonObject &body)
{
    // Needed for more than the message: with no password set, an empty one sent by the client
    // would be equal to the setting.
    if (m_settings.password.isEmpty())
        return Error(404, QStringLiteral("this page has no password"));
    // Comes before the password is looked at. A try during the wait is refused even when it is
    // right, and it does not count as another failure.
    if (auto refusal = Throttled(request))
        return *refusal;
    const QJsonValue password = body.value(QStringLiteral("password"));
    // A malformed body is no guess, so it is refused without telling the guard.
    if (UnknownField(body, {"password"}) || !password.isString())
        return Error(422, QStringLiteral("send {\"password\": \"…\"}"));
    if (!SameSecret(password.toString().toUtf8(), m_settings.password)) {
        m_guard.Failed(request.peer, CookieValues(request, DeviceCookie).value(0), Now());
        return Error(401, QStringLiteral("wrong password"));
    }
    // The response has to exist before NewSession, which adds the cookies to it. Its body is
    // filled in afterwards, when the token is known.
    HttpResponse response = Json(200, {});
    const QByteArray csrf = NewSession(request, &response);
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("csrf"), QString::fromLatin1(csrf)}})
                        .toJson(QJsonDocument::Compact);
    return response;
}

// The login address: a right token starts a session and leads to the page, without
// the token in the address bar. Its 256 random bits are not worth guessing, so a
// wrong one holds nobody up, least of all the owner on an address shared with others.
HttpResponse WebServer::LinkLogin(const HttpRequest &request, const QByteArray &token)
{
    // Route calls this only while m_linkToken is not empty, so an empty token cannot match. A
    // right one is not used up: the same address opens further sessions while the program runs.
    if (!SameSecret(token, m_linkToken))
        return Error(403, QStringLiteral("this login address is not the one Tolvane gave at its last start"));
    HttpResponse response;
    // 303 makes the browser fetch "/" with a new GET, and the query with the token is gone.
    response.status = 303;
    response.headers.append({QByteArray("Location"), QByteArray("/")});
    NewSession(request, &response);
    return response;
}

// A new session for a client that has just logged in, and the browser's device
// cookie, so that it is known at its next login: both set by the response. Returns
// the session's anti-forgery token.
QByteArray WebServer::NewSession(const HttpRequest &request, HttpResponse *response)
{
    QByteArray device = CookieValues(request, DeviceCookie).value(0);
    // A device cookie the guard does not know is replaced, not adopted, so a client cannot pick
    // its own value. A known one is kept, and its cookie merely gets a new lifetime.
    if (!m_guard.Known(device))
        device = NewToken();
    m_guard.Succeeded(request.peer, device, Now());
    // Before the insert, so there is room for the new session and the new one cannot be the one
    // dropped.
    PruneSessions();
    const QByteArray id = NewToken();
    const QByteArray csrf = NewToken();
    // Keyed by the id, which goes out in the cookie; the csrf token goes out in a response body
    // instead. The last value numbers the sessions, for naming them without the id.
    m_sessions.insert(id, {csrf, Now(), ++m_sessionsMade});
    // Without Max-Age, unlike the device cookie below: the session cookie goes when the browser
    // ends its session, while the device is remembered for longer.
    response->headers.append({"Set-Cookie", CookieHeader(request, CookieName + '=' + id)});
    response->headers.append({"Set-Cookie", CookieHeader(request, DeviceCookie + '=' + device,
                                                         "; Max-Age=" + QByteArray::number(DeviceCookieSeconds))});
    response->authenticated = true;
    return csrf;
}

// Forgets sessions unused too long, and the least recently used one when full; their
// event streams end with them.
void WebServer::PruneSessions()
{
    const qint64 now = Now();
    // Collected first and removed afterwards, because removing entries during the walk would
    // disturb the iterators. The list holds its own copies of the ids, so they are still good for
    // CloseStreams once the entries are gone.
    QList<QByteArray> ended;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (now - it->lastUsed > m_tuning.sessionIdleMs)
            ended << it.key();
    }
    // The ended ones are still in the hash, hence the subtraction. With a limit of 8, eight
    // sessions of which one has ended count as 7, and no other has to go; if none has ended, the
    // count is 8 and the one unused longest is dropped.
    if (m_sessions.size() - ended.size() >= m_tuning.maxSessions) {
        auto oldest = std::min_element(m_sessions.cbegin(), m_sessions.cend(),
                                       [](const Session &a, const Session &b) { return a.lastUsed < b.lastUsed; });
        ended << oldest.key();
    }
    for (const QByteArray &id : ended) {
        m_sessions.remove(id);
        m_http->CloseStreams(id);
    }
}

HttpResponse WebServer::EventStream(const QByteArray &session)
{
    QJsonObject state = StateJson();
    // Taken before the clock is added, so that it compares with what Publish builds. Publish
    // leaves m_lastState as it was while nobody listens, so a new stream has to set it to the
    // state it starts with.
    m_lastState = QJsonDocument(state).toJson(QJsonDocument::Compact);
    state[QStringLiteral("clock")] = m_control.Clock();
    HttpResponse response;
    response.contentType = "text/event-stream";
    response.eventStream = true;
    // The session's id marks the stream, so that CloseStreams can end it at logout or when the
    // session expires.
    response.streamTag = session;
    // The first piece of the stream: have the browser reconnect after 1000 ms, then the full
    // state, so the page needs no separate request. A blank line ends an event, and compact JSON
    // has no line breaks that could split the data.
    response.body = "retry: 1000\n\nevent: state\ndata: " + QJsonDocument(state).toJson(QJsonDocument::Compact) + "\n\n";
    return response;
}

void WebServer::Publish()
{
    // Building the state is work for nothing when no page is open; a stream that opens later gets
    // the state from EventStream.
    if (m_http->EventStreams() == 0)
        return;
    const QByteArray state = QJsonDocument(StateJson()).toJson(QJsonDocument::Compact);
    // A signal says that something may have changed, not that the JSON differs. Equal text is not
    // sent again.
    if (state == m_lastState)
        return;
    m_lastState = state;
    m_http->Broadcast("event: state\ndata: " + state + "\n\n");
}

// GET /api/history?…: JSON, or a CSV file to download.
HttpResponse WebServer::History(const HttpRequest &request)
{
    if (!m_history) {
        return Error(404, QStringLiteral("no switching history is kept; start Tolvane with --history FILE, "
                                         "--settings FILE or --remember"));
    }
    // The tuning may supply the clock; otherwise it is the system's. The moment is taken once, so
    // the query and the answer agree on what "now" is.
    const QDateTime now = m_tuning.wallClock ? m_tuning.wallClock() : QDateTime::currentDateTime();
    const qsizetype mark = request.target.indexOf('?');
    // Passes what follows the '?', or an empty text without one. The result is either a query or
    // the reason it was refused.
    const auto read = ReadHistoryQuery(mark < 0 ? QByteArray() : request.target.mid(mark + 1), now);
    if (const auto *refusal = std::get_if<QString>(&read))
        return Error(422, *refusal);
    const HistoryQuery &query = std::get<HistoryQuery>(read);
    // CSV is sent in pieces, whereas the JSON below is built whole, so its error is known before
    // anything is sent.
    if (query.csv)
        return CsvAnswer(std::make_shared<HistoryCsv>(*m_history, query));
    const HistoryBody answer = HistoryJson(*m_history, query, QTimeZone::systemTimeZone(), now);
    if (!answer.error.isEmpty())
        return HistoryFault(answer.error);
    HttpResponse response;
    response.contentType = "application/json";
    response.body = answer.body;
    return response;
}

HttpResponse WebServer::Done(const Outcome &outcome, const QString &what)
{
    // Turns the box's verdict into a status: 409 when the command is not possible at present, 422
    // when its value was refused, 502 when the port failed. The reason is passed on in the box's
    // own words.
    switch (outcome.kind) {
    case Outcome::Done:
        break;
    case Outcome::NotNow:
        return Error(409, outcome.reason);
    case Outcome::BadValue:
    case Outcome::WindowSaid:
        return Error(422, outcome.reason);
    case Outcome::PortFailed:
        // A fault of the port is the box's, not the sender's: the log has it too.
        std::fprintf(stderr, "tolvane: web: %s: %s\n", qPrintable(what), outcome.reason.toLocal8Bit().constData());
        std::fflush(stderr);
        return Error(502, outcome.reason);
    }
    // Success is answered with the whole new state, so the sender sees the effect without waiting
    // for its event stream.
    QJsonObject state = StateJson();
    state[QStringLiteral("clock")] = m_control.Clock();
    return Json(200, state);
}

// Routes a command to its handler. The order matters: "schedule/arm" and
// "schedule/stop" are tried before "schedule/<page>", and anything else is not found.
HttpResponse WebServer::Command(const HttpRequest &request, const QList<QByteArray> &path, const QJsonObject &body)
{
    const CommandRequest call{request, path, body, QString::fromLatin1(request.method + ' ' + request.path)};
    // value() gives an empty text for a part that is missing, so second can be compared even when
    // the path has one part. Handlers use path[1] directly, which is why the ones that do are
    // reached only after size() == 2.
    const QByteArray &head = path.value(0);
    const QByteArray &second = path.value(1);

    if (head == "relay" && path.size() == 2)
        return RelayCommand(call);
    if (head == "relays" && path.size() == 1)
        return RelaysCommand(call);
    if (head == "all" && path.size() == 1)
        return AllCommand(call);
    if (head == "mode" && path.size() == 1)
        return ModeCommand(call);
    if (head == "light-show" && path.size() == 1)
        return LightShowCommand(call);
    if (head == "light-show" && path.size() == 2 && (second == "start" || second == "stop"))
        return LightShowRunCommand(call);
    if (head == "time-points" && path.size() == 2)
        return TimePointCommand(call);
    if (head == "schedule" && path.size() == 2 && (second == "arm" || second == "stop"))
        return ScheduleRunCommand(call);
    if (head == "schedule" && path.size() == 2)
        return ScheduleCommand(call);
    if (head == "port" && path.size() == 1)
        return PortCommand(call);
    return NotFound();
}

// Runs the steps in order and stops at the first refusal.
HttpResponse WebServer::RunSteps(const Steps &steps, const QString &what)
{
    for (const auto &step : steps) {
        // There is no way back: when the third step is refused, the first two stay done. Handlers
        // therefore check the shape of the whole body before they call this, and put first the
        // steps that later ones depend on.
        const Outcome outcome = step();
        if (!outcome.Ok())
            return Done(outcome, what);
    }
    // Also reached with no steps at all: a PUT with {} is valid, changes nothing and is answered
    // with the state.
    return Done({}, what);
}

// POST relay/<n> {"on": bool}, {"on": bool, "for_ms": ms} or {"toggle": true};
// PUT relay/<n> sets its name and default pulse length.
HttpResponse WebServer::RelayCommand(const CommandRequest &call)
{
    const auto relay = PathNumber(call.path[1]);
    if (!relay)
        return NotFound();
    if (call.request.method == "PUT")
        return RelaySettingsCommand(call, *relay);
    if (call.request.method != "POST")
        return WrongMethod("POST, PUT");
    const QJsonObject &body = call.body;
    // Compares the whole object, so {"toggle": false} or a toggle with a further field does not
    // match and is refused below as an unknown field.
    if (body == QJsonObject{{QStringLiteral("toggle"), true}}) {
        if (auto refusal = NoSuchRelay(*relay))
            return *refusal;
        // Bit 0 is relay 1: for relay 3 the mask is 1 << 2 = 4. The other two masks are 0.
        return Done(m_control.SetRelays({0, 0, quint8(1 << (*relay - 1))}), call.what);
    }
    const auto on = BoolField(body, "on");
    const QJsonValue forMs = body.value(QStringLiteral("for_ms"));
    const auto ms = WholeNumber(forMs);
    // !on asks whether the field is missing or no boolean, not whether it is false. for_ms may be
    // absent, but when it is there it must be a whole number.
    if (UnknownField(body, {"on", "for_ms"}) || !on || (!forMs.isUndefined() && !ms)) {
        return BadBody(QStringLiteral("send {\"on\": true|false}, {\"on\": true|false, \"for_ms\": whole ms, "
                                       "0 for the relay's own length} or {\"toggle\": true}"));
    }
    // Absence decides, not the value: {"on": true} switches for good, while a for_ms of 0 is still
    // a pulse.
    if (forMs.isUndefined())
        return Done(m_control.SetRelay(*relay, *on), call.what);
    return Done(m_control.Pulse(*relay, *on, *ms), call.what);
}

// PUT relay/<n> {"name"?: text, "pulseMs"?: ms}
HttpResponse WebServer::RelaySettingsCommand(const CommandRequest &call, int relay)
{
    if (const auto unknown = UnknownField(call.body, {"name", "pulseMs"}))
        return BadBody(*unknown + QStringLiteral("; send {\"name\"?: text, \"pulseMs\"?: whole ms}"));
    const QJsonValue name = call.body.value(QStringLiteral("name"));
    const QJsonValue pulseMs = call.body.value(QStringLiteral("pulseMs"));
    const auto ms = WholeNumber(pulseMs);
    if (!name.isUndefined() && !name.isString())
        return BadBody(QStringLiteral("name must be a text, \"\" for none"));
    if (!pulseMs.isUndefined() && !ms)
        return BadBody(QStringLiteral("pulseMs must be a whole number of milliseconds, 0 for none"));
    // The steps hold references to the locals here. That works because RunSteps calls them before
    // this method returns; they must not be kept for later.
    Steps steps;
    if (name.isString())
        steps << [&] { return m_control.SetRelayName(relay, name.toString()); };
    // ms has a value only if the field was sent, and 0 counts as one: the test is for presence and
    // not for non-zero.
    if (ms)
        steps << [&] { return m_control.SetPulseLength(relay, *ms); };
    return RunSteps(steps, call.what);
}

// POST relays {"on"?: [relays], "off"?: [relays], "toggle"?: [relays]}: one port write.
HttpResponse WebServer::RelaysCommand(const CommandRequest &call)
{
    if (call.request.method != "POST")
        return WrongMethod("POST");
    const QString shape = QStringLiteral("send {\"on\"?: [relays], \"off\"?: [relays], \"toggle\"?: [relays]}, "
                                         "each relay a whole number");
    if (UnknownField(call.body, {"on", "off", "toggle"}))
        return BadBody(shape);
    RelayChange change;
    // Pairs each field with the mask it fills, so the three lists share one loop. The masks are
    // gathered completely before the box is called, so a bad entry in the last list leaves the
    // relays untouched.
    const std::pair<const char *, quint8 *> lists[] = {{"on", &change.on}, {"off", &change.off}, {"toggle", &change.toggle}};
    for (const auto &[key, mask] : lists) {
        const QJsonValue list = call.body.value(QLatin1String(key));
        if (!list.isUndefined() && !list.isArray())
            return BadBody(shape);
        // An absent list becomes an empty array and leaves its mask as it was. [1, 3] sets 1 | 4 =
        // 5. A relay listed twice sets the same bit, so it toggles once and not back again.
        for (const QJsonValue &item : list.toArray()) {
            const auto relay = WholeNumber(item);
            if (!relay)
                return BadBody(shape);
            if (auto refusal = NoSuchRelay(*relay))
                return *refusal;
            *mask |= quint8(1 << (*relay - 1));
        }
    }
    return Done(m_control.SetRelays(change), call.what);
}

// POST all {"on": bool}
HttpResponse WebServer::AllCommand(const CommandRequest &call)
{
    if (call.request.method != "POST")
        return WrongMethod("POST");
    const auto on = BoolField(call.body, "on");
    // As in RelayCommand, !on means missing or not a boolean; {"on": false} is a valid command.
    if (UnknownField(call.body, {"on"}) || !on)
        return BadBody(QStringLiteral("send {\"on\": true} or {\"on\": false}"));
    return Done(m_control.SetAll(*on), call.what);
}

// POST mode {"mode": word}
HttpResponse WebServer::ModeCommand(const CommandRequest &call)
{
    if (call.request.method != "POST")
        return WrongMethod("POST");
    const QJsonValue mode = call.body.value(QStringLiteral("mode"));
    // Only the type is checked here. A text that is no mode word goes on to SetMode, whose Outcome
    // is the answer.
    if (UnknownField(call.body, {"mode"}) || !mode.isString())
        return BadBody(QStringLiteral("mode must be %1").arg(ModeWords().join(QStringLiteral(", "))));
    return Done(m_control.SetMode(mode.toString()), call.what);
}

// PUT light-show {"pattern"?: word, "delay"?: number or text}
HttpResponse WebServer::LightShowCommand(const CommandRequest &call)
{
    if (call.request.method != "PUT")
        return WrongMethod("PUT");
    if (const auto unknown = UnknownField(call.body, {"pattern", "delay"}))
        return BadBody(*unknown);
    const QJsonValue pattern = call.body.value(QStringLiteral("pattern"));
    const QJsonValue delay = call.body.value(QStringLiteral("delay"));
    if (!pattern.isUndefined() && !pattern.isString())
        return BadBody(QStringLiteral("pattern must be running or flashing"));
    // The delay as the operator types it: a number is sent as its digits.
    QString delayText;
    // A whole number equals itself after the cast: 250 becomes "250". With 2.5 the cast gives 2,
    // the comparison fails, and as it is neither a text nor absent it ends in the last branch.
    if (delay.isDouble() && delay.toDouble() == double(qint64(delay.toDouble())))
        delayText = QString::number(qint64(delay.toDouble()));
    else if (delay.isString())
        delayText = delay.toString();
    else if (!delay.isUndefined())
        return BadBody(QStringLiteral("delay must be a whole number of milliseconds or a text"));
    Steps steps;
    if (pattern.isString())
        steps << [&] { return m_control.SetPattern(pattern.toString()); };
    // By now delayText is filled whenever the field is present. An empty text counts as present
    // and is passed on to the box.
    if (!delay.isUndefined())
        steps << [&] { return m_control.SetDelay(delayText); };
    return RunSteps(steps, call.what);
}

// POST light-show/start, light-show/stop {}
HttpResponse WebServer::LightShowRunCommand(const CommandRequest &call)
{
    if (call.request.method != "POST")
        return WrongMethod("POST");
    // Arguments sent by mistake are refused, not ignored, so a sender does not believe they had an
    // effect.
    if (!call.body.isEmpty())
        return BadBody(QStringLiteral("send an empty object {}"));
    // Command lets only "start" and "stop" through to here, so whatever is not "start" is "stop".
    return Done(call.path[1] == "start" ? m_control.StartLightShow() : m_control.StopLightShow(), call.what);
}

// PUT time-points/<row> {"chosen"?: true, "text"?: time, "off"?: bool, "on"?: bool}
HttpResponse WebServer::TimePointCommand(const CommandRequest &call)
{
    const QJsonObject &body = call.body;
    const auto row = PathNumber(call.path[1]);
    if (!row)
        return NotFound();
    if (call.request.method != "PUT")
        return WrongMethod("PUT");
    if (const auto unknown = UnknownField(body, {"chosen", "text", "off", "on"}))
        return BadBody(*unknown);
    const QJsonValue text = body.value(QStringLiteral("text"));
    if (!text.isUndefined() && !text.isString())
        return BadBody(QStringLiteral("text must be a time as the clock shows it"));
    for (const char *key : {"chosen", "off", "on"}) {
        // BoolField is empty for an absent field as well as for a wrong type, so contains tells
        // the two apart: {"off": 1} is refused and a missing "off" is fine.
        if (body.contains(QLatin1String(key)) && !BoolField(body, key))
            return BadBody(QStringLiteral("%1 must be true or false").arg(QLatin1String(key)));
    }
    if (body.value(QStringLiteral("chosen")) == QJsonValue(false))
        return BadBody(QStringLiteral("chosen can only be set to true: choosing another row unchooses this one"));
    // The text first: the off and on boxes check the text they arm.
    Steps steps;
    // false was refused above, so having a value means true here.
    if (BoolField(body, "chosen"))
        steps << [&] { return m_control.ChooseTimePointRow(*row); };
    if (text.isString())
        steps << [&] { return m_control.SetTimePointText(*row, text.toString()); };
    // off is captured by value because it exists only within this if, while the step runs later,
    // in RunSteps. The same holds for on below; row and text live until the method returns and can
    // be referenced.
    if (const auto off = BoolField(body, "off"))
        steps << [&, off] { return m_control.SetTimePointOff(*row, *off); };
    if (const auto on = BoolField(body, "on"))
        steps << [&, on] { return m_control.SetTimePointOn(*row, *on); };
    return RunSteps(steps, call.what);
}

// POST schedule/arm, schedule/stop {}
HttpResponse WebServer::ScheduleRunCommand(const CommandRequest &call)
{
    if (call.request.method != "POST")
        return WrongMethod("POST");
    if (!call.body.isEmpty())
        return BadBody(QStringLiteral("send an empty object {}"));
    // As with the light show, Command admits two words only, so the other case is "stop".
    return Done(call.path[1] == "arm" ? m_control.ArmSchedule() : m_control.StopSchedule(), call.what);
}

// PUT schedule/<page> {"days"?: [7 bools], "overnight"?: bool, "periods"?: [objects]}
HttpResponse WebServer::ScheduleCommand(const CommandRequest &call)
{
    const auto page = PathNumber(call.path[1]);
    if (!page)
        return NotFound();
    if (call.request.method != "PUT")
        return WrongMethod("PUT");
    if (const auto unknown = UnknownField(call.body, {"days", "overnight", "periods"}))
        return BadBody(*unknown);
    if (call.body.contains(QLatin1String("overnight")) && !BoolField(call.body, "overnight"))
        return BadBody(QStringLiteral("overnight must be true or false"));
    const QJsonValue days = call.body.value(QStringLiteral("days"));
    const QJsonValue periods = call.body.value(QStringLiteral("periods"));
    Steps steps;
    if (!days.isUndefined()) {
        const QJsonArray list = days.toArray();
        // toArray gives an empty list for a value of another type, so all_of alone would accept
        // it; the type and the length are tested first. That also keeps list[day] in range below.
        if (!days.isArray() || list.size() != Weekdays
            || !std::all_of(list.begin(), list.end(), [](const QJsonValue &v) { return v.isBool(); }))
            return BadBody(QStringLiteral("days must be 7 times true or false, Monday first"));
        // One step per day, with the box counting from 1: index 0, Monday, is sent as 1 and Sunday
        // as 7. day and chosen are captured by value, as both change or are gone by the time the
        // step runs.
        for (int day = 0; day < Weekdays; ++day)
            steps << [&, day, chosen = list[day].toBool()] { return m_control.SetWeekday(*page, day + 1, chosen); };
    }
    if (const auto overnight = BoolField(call.body, "overnight"))
        steps << [&, overnight] { return m_control.SetOvernight(*page, *overnight); };
    if (!periods.isUndefined()) {
        const QJsonArray list = periods.toArray();
        const QString shape = QStringLiteral("periods must be %1 objects {\"enabled\": true, \"from\": \"17:00:00\", "
                                             "\"to\": \"17:00:10\"}, each field optional")
                                  .arg(Periods);
        // The list must be complete because a period is known by its place alone. To change just
        // the second one, send {} in the others' places: an empty object adds no steps.
        if (!periods.isArray() || list.size() != Periods)
            return BadBody(shape);
        for (int period = 0; period < Periods; ++period) {
            const QJsonObject item = list[period].toObject();
            const QJsonValue enabled = item.value(QStringLiteral("enabled"));
            const QJsonValue from = item.value(QStringLiteral("from"));
            const QJsonValue to = item.value(QStringLiteral("to"));
            // toObject turns a value of another type into an empty object, which would pass as
            // "nothing to change"; isObject catches that.
            if (!list[period].isObject() || UnknownField(item, {"enabled", "from", "to"})
                || (!enabled.isUndefined() && !enabled.isBool()) || (!from.isUndefined() && !from.isString())
                || (!to.isUndefined() && !to.isString()))
                return BadBody(shape);
            // The times first: the enable box checks the times of its period.
            const int number = period + 1;
            // Number and text are copied into the step, since they end with this round of the
            // loop, whereas page outlives RunSteps and is used by reference.
            if (from.isString())
                steps << [&, number, text = from.toString()] { return m_control.SetPeriodStart(*page, number, text); };
            if (to.isString())
                steps << [&, number, text = to.toString()] { return m_control.SetPeriodEnd(*page, number, text); };
            if (enabled.isBool())
                steps << [&, number, on = enabled.toBool()] { return m_control.SetPeriodEnabled(*page, number, on); };
        }
    }
    // Reached only when days, overnight and the periods have all passed, so a malformed last
    // period leaves the whole page of the schedule as it was.
    return RunSteps(steps, call.what);
}

// PUT port {"base": text}
HttpResponse WebServer::PortCommand(const CommandRequest &call)
{
    if (call.request.method != "PUT")
        return WrongMethod("PUT");
    const QJsonValue base = call.body.value(QStringLiteral("base"));
    // The base is a text, not a JSON number, and is passed on as typed for SetBase to judge.
    if (UnknownField(call.body, {"base"}) || !base.isString())
        return BadBody(QStringLiteral("send {\"base\": \"0x378\"}"));
    return Done(m_control.SetBase(base.toString()), call.what);
}

// The state as the page gets it, in answers and in events. The clock is left out on purpose:
// Publish compares this text with the last one sent, and with the time in it the two would differ
// at each tick, so the whole state would go out again. Any field added here that changes by itself
// would have the same effect.
QJsonObject WebServer::StateJson() const
{
    // Fetched once, so that the fields below describe the same moment.
    const ControlState state = m_control.State();
    QJsonObject json;
    // null when the box gives no value, so that the page can tell "unknown" from 0.
    json[QStringLiteral("outputs")] = state.outputs ? QJsonValue(int(*state.outputs)) : QJsonValue();
    json[QStringLiteral("mode")] = ModeWord(state.mode);
    json[QStringLiteral("base")] = state.base;
    json[QStringLiteral("location")] = LocationJson(state.location);
    QJsonArray relays;
    // The array follows the channels, so index 0 is relay 1. The flag and the further details come
    // from two lists of the state that share this index.
    for (int channel = 0; channel < Channels; ++channel)
        relays.append(RelayJson(state.relays[channel], state.relayInfo[channel]));
    json[QStringLiteral("relays")] = relays;
    json[QStringLiteral("allOnOffEnabled")] = state.allOnOffEnabled;
    json[QStringLiteral("lightShow")] = QJsonObject{
        {QStringLiteral("pattern"), PatternWord(state.pattern)},
        {QStringLiteral("delay"), TextJson(state.delay)},
        {QStringLiteral("running"), state.lightShowRunning},
        {QStringLiteral("enabled"), state.lightShowEnabled},
    };
    QJsonArray rows;
    for (const auto &row : state.timePoints) {
        rows.append(QJsonObject{{QStringLiteral("chosen"), FlagJson(row.chosen)},
                                {QStringLiteral("text"), TextJson(row.time)},
                                {QStringLiteral("off"), FlagJson(row.off)},
                                {QStringLiteral("on"), FlagJson(row.on)}});
    }
    json[QStringLiteral("timePoints")] = rows;
    QJsonArray pages;
    // Pages, days and periods carry no numbers of their own. The page has to go by their order and
    // add 1 for the day and, in the paths of commands, for what the box counts from 1.
    for (const auto &page : state.schedule) {
        QJsonArray days, periods;
        for (const auto &day : page.weekdays)
            days.append(FlagJson(day));
        for (const auto &period : page.periods) {
            periods.append(QJsonObject{{QStringLiteral("enabled"), FlagJson(period.enabled)},
                                       {QStringLiteral("from"), TextJson(period.start)},
                                       {QStringLiteral("to"), TextJson(period.end)}});
        }
        pages.append(QJsonObject{{QStringLiteral("days"), days},
                                 {QStringLiteral("overnight"), FlagJson(page.overnight)},
                                 {QStringLiteral("periods"), periods}});
    }
    json[QStringLiteral("schedule")] = QJsonObject{
        {QStringLiteral("pages"), pages},
        {QStringLiteral("armed"), state.scheduleArmed},
        {QStringLiteral("armEnabled"), state.armEnabled},
        {QStringLiteral("stopEnabled"), state.stopEnabled},
    };
    return json;
}
