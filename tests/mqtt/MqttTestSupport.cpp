/*
 * Runs a mosquitto child process for a test and connects a libmosquitto client to it. Port and
 * configuration are fixed when the broker object is built, so a Stop() followed by Start() comes
 * back at the same address. The client's callbacks run on the library's network thread and fill
 * fields the test's thread reads, both under one mutex. Subscribing begins only after the
 * connection is accepted, so wait for Ready() before relying on a message being recorded.
 */
#include "MqttTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

int FreePort()
{
    // The port left at 0 makes the kernel choose an unused one, which getsockname then reads back.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TestBroker::TestBroker() : port(FreePort())
{
    QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    config.open(QIODevice::WriteOnly);
    // No limit on the QoS 1 messages in flight to a client: with Mosquitto's 20, those
    // beyond wait in a queue that a QoS 0 message (an error line) overtakes, and a
    // test that waits for an error line after a burst of states would count them
    // before they are all in.
    config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                "log_dest none\nmax_inflight_messages 0\n").arg(port).toUtf8());
    // Closing flushes the text to disk before the broker, a separate process, reads it.
    config.close();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Start();
}

TestBroker::~TestBroker()
{
    Stop();
}

void TestBroker::Start()
{
    m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(5000))
        qFatal("cannot start mosquitto");
    // Ready once it accepts a connection; bounded by a deadline.
    const QDeadlineTimer deadline(10000);
    // A started process may not listen yet, hence the probing every 10 ms.
    while (!Accepts(port)) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running)
            qFatal("mosquitto did not start listening on port %d", port);
        QThread::msleep(10);
    }
}

void TestBroker::Stop()
{
    // Lets the destructor follow a Stop() the test already made.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        // Waiting again after the kill makes sure the process is gone before a later Start() needs
        // its port.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

TestClient::TestClient(int port, const char *id, const char *filter) : m_filter(filter)
{
    mosquitto_lib_init();
    m_mosq = mosquitto_new(id, true, this);
    mosquitto_connect_callback_set(m_mosq, &TestClient::OnConnect);
    mosquitto_message_callback_set(m_mosq, &TestClient::OnMessage);
    mosquitto_subscribe_callback_set(m_mosq, &TestClient::OnSubscribe);
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        qFatal("test client cannot connect to port %d", port);
    // Started last, so that the callbacks are in place before the network thread can call them.
    mosquitto_loop_start(m_mosq);
}

TestClient::~TestClient()
{
    mosquitto_disconnect(m_mosq);
    // Without force this waits for the thread to end, which needs the disconnect first; destroying
    // comes after, as callbacks use both objects.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

void TestClient::OnConnect(mosquitto *mosq, void *self, int rc)
{
    // Subscribing here also covers a reconnection, since a clean session leaves no subscription on
    // the broker.
    if (rc == 0)
        mosquitto_subscribe(mosq, nullptr, static_cast<TestClient *>(self)->m_filter.constData(), 1);
}

void TestClient::OnSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *client = static_cast<TestClient *>(self);
    const std::lock_guard<std::mutex> guard(client->m_lock);
    client->m_subscribed = true;
}

void TestClient::OnMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<TestClient *>(self);
    const std::lock_guard<std::mutex> guard(client->m_lock);
    // The library frees the message after the callback, so topic and payload are copied; the
    // explicit length keeps zero bytes in the payload.
    client->m_received.push_back({QString::fromUtf8(message->topic),
                                  QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                                  message->retain});
}

bool TestClient::Ready() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_subscribed;
}

void TestClient::Publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // Only queues the message at QoS 1; returning does not mean the broker has it.
    mosquitto_publish(m_mosq, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1, retain);
}

std::vector<ReceivedMessage> TestClient::Received() const
{
    // The copy lets the caller iterate while more messages arrive.
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

QList<QByteArray> TestClient::On(const QString &topic) const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    QList<QByteArray> payloads;
    for (const ReceivedMessage &message : m_received) {
        // Exact comparison, no wildcards; an empty payload counts too, so Has() is then true.
        if (message.topic == topic)
            payloads << message.payload;
    }
    return payloads;
}

void TestClient::Clear()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // The subscription stays, so messages still under way are recorded afterwards.
    m_received.clear();
}
