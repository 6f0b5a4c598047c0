#pragma once
// A real Mosquitto broker on 127.0.0.1 at a free port with a throw-away
// configuration, and a real client that records everything it receives.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
#include <vector>

struct mosquitto;

class TestBroker {
public:
    TestBroker();
    ~TestBroker();
    // Starts the broker on its port and returns once it accepts connections.
    void Start();
    void Stop();
    int port = 0;
    QString Url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// A port nothing listens on now.
int FreePort();

struct ReceivedMessage {
    QString topic;
    QByteArray payload;
    bool retained;
};

// Subscribes to everything (or to the topic filter given) and records it; runs its
// own network thread.
class TestClient {
public:
    explicit TestClient(int port, const char *id = "tolvane-test-client", const char *filter = "#");
    ~TestClient();
    bool Ready() const;
    void Publish(const QString &topic, const QByteArray &payload, bool retain = false);

    std::vector<ReceivedMessage> Received() const;
    // The payloads received on one topic, in order.
    QList<QByteArray> On(const QString &topic) const;
    // The last payload on a topic, empty when none came.
    QByteArray Last(const QString &topic) const { const auto all = On(topic); return all.isEmpty() ? QByteArray() : all.last(); }
    bool Has(const QString &topic) const { return !On(topic).isEmpty(); }
    void Clear();

private:
    static void OnMessage(mosquitto *, void *self, const struct mosquitto_message *message);
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    mosquitto *m_mosq;
    QByteArray m_filter;
    mutable std::mutex m_lock;
    std::vector<ReceivedMessage> m_received;
    bool m_subscribed = false;
};
