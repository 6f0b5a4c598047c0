#pragma once
// The web page: serves it, answers its API and streams the relay box's state to it.
// Every command goes through the relay box's BoxControl, as MQTT's do, so the page, the
// window and the broker obey the same rules and refusals, on the main thread,
// one at a time. Requests are checked before anything runs: the Host must be one of
// this machine's names or an IP address (against DNS rebinding), an Origin must be
// the page's own, a command must be JSON carrying the session's anti-forgery token,
// and everything but the page and the login needs a session. The login is the
// password, or without one the token of the login address, which only the account
// that runs Tolvane can read (LoginLinkFile): other users of the machine get nowhere.

#include "engine/BoxControl.h"
#include "engine/History.h"
#include "web/HttpServer.h"
#include "web/LoginGuard.h"
#include "web/WebSettings.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class WebServer : public QObject {
    Q_OBJECT
public:
    struct Tuning {
        HttpLimits http;
        LoginGuard::Tuning login;
        qint64 sessionIdleMs = 24LL * 3600 * 1000; // a session unused this long is forgotten
        int maxSessions = 64;
        // Milliseconds on a steady clock; the process's own when empty (tests set their own).
        std::function<qint64()> clock;
        // The date and time the history is read at; the system's when empty.
        std::function<QDateTime()> wallClock;
    };

    WebServer(BoxControl &control, const WebSettings &settings, const Tuning &tuning, QObject *parent = nullptr);
    WebServer(BoxControl &control, const WebSettings &settings, QObject *parent = nullptr)
        : WebServer(control, settings, Tuning{}, parent)
    {
    }
    ~WebServer() override;

    // Starts listening at the settings' address; false with the reason when it cannot.
    bool Listen(QString *error);
    quint16 Port() const;
    // Without a password, the address that logs a browser in: the page with the
    // process's login token. Empty with a password.
    QString LoginLink() const;
    HttpServer &Transport() { return *m_http; }
    // Answers GET /api/history from the reader, which outlives the server and is read on
    // the thread that made it, the server's. Without one the route says no history is kept.
    void ShowHistory(const HistoryReader &reader) { m_history = &reader; }

    // One request, whole: what the transport hands over.
    HttpResponse Handle(const HttpRequest &request);

    // The state as the page gets it.
    QJsonObject StateJson() const;

private:
    struct Session {
        QByteArray csrf;
        qint64 lastUsed = 0;
        int number = 0; // names the session where its id, a secret, must not stand
    };

    // One API command as its route handler gets it.
    struct CommandRequest {
        const HttpRequest &request;
        const QList<QByteArray> &path; // the parts after "/api/"
        const QJsonObject &body;
        QString what; // "METHOD /path", for the log
    };
    using Steps = QList<std::function<Outcome()>>;

    HttpResponse Route(const HttpRequest &request);
    HttpResponse SessionRoute(const HttpRequest &request, const QByteArray &session, const QJsonObject &body);
    HttpResponse LogInFirst() const;
    HttpResponse Command(const HttpRequest &request, const QList<QByteArray> &path, const QJsonObject &body);
    HttpResponse RunSteps(const Steps &steps, const QString &what);
    HttpResponse RelayCommand(const CommandRequest &call);
    HttpResponse RelaySettingsCommand(const CommandRequest &call, int relay);
    HttpResponse RelaysCommand(const CommandRequest &call);
    HttpResponse AllCommand(const CommandRequest &call);
    HttpResponse ModeCommand(const CommandRequest &call);
    HttpResponse LightShowCommand(const CommandRequest &call);
    HttpResponse LightShowRunCommand(const CommandRequest &call);
    HttpResponse TimePointCommand(const CommandRequest &call);
    HttpResponse ScheduleRunCommand(const CommandRequest &call);
    HttpResponse ScheduleCommand(const CommandRequest &call);
    HttpResponse PortCommand(const CommandRequest &call);
    HttpResponse Login(const HttpRequest &request, const QJsonObject &body);
    HttpResponse LinkLogin(const HttpRequest &request, const QByteArray &token);
    std::optional<HttpResponse> Throttled(const HttpRequest &request);
    QByteArray NewSession(const HttpRequest &request, HttpResponse *response);
    HttpResponse SessionAnswer(const HttpRequest &request);
    HttpResponse Asset(const QByteArray &path) const;
    HttpResponse Done(const Outcome &outcome, const QString &what);
    HttpResponse EventStream(const QByteArray &session);
    HttpResponse History(const HttpRequest &request);

    bool HostAllowed(const QByteArray &host) const;
    QByteArray SessionOf(const HttpRequest &request); // the session id, or empty
    QByteArray NewToken() const;
    qint64 Now() const { return m_tuning.clock ? m_tuning.clock() : m_clock.elapsed(); }
    void Publish();
    void PruneSessions();

    BoxControl &m_control;
    WebSettings m_settings;
    Tuning m_tuning;
    std::unique_ptr<HttpServer> m_http;
    QElapsedTimer m_clock;
    QByteArray m_linkToken; // the login address's token without a password: one for the process
    QHash<QByteArray, Session> m_sessions;
    int m_sessionsMade = 0;
    LoginGuard m_guard;
    QTimer m_pruning; // ends the sessions, and their event streams, unused too long
    QByteArray m_lastState; // as last sent to the event streams
    QStringList m_names;    // host names the page answers to
    QString m_tlsError;     // why the certificate or key cannot be used
    const HistoryReader *m_history = nullptr;
};
