#pragma once
// Keeps messages larger than a limit away from libmosquitto on a plain TCP connection
// to a broker of MQTT 3.1.1, which cannot be told the largest packet the client takes
// (MQTT 5's maximum packet size) and may deliver a message of up to 256 MiB. The
// library reads a whole packet into memory before it hands anything over, and has no
// limit of its own for a client; so the gate takes the library's socket over right
// after the connection is started: the library's descriptor becomes one end of a
// local socket pair, and the gate carries the bytes between the other end and the
// broker, on the main thread like the library itself.
//
// Towards the broker every byte passes unchanged. From the broker the gate follows
// the packets' fixed headers: a PUBLISH over the limit is replaced by a stand-in with
// the same topic, flags and packet id and no payload (so that the library still
// acknowledges it and the broker's window of unacknowledged messages stays open), and
// its payload is read and thrown away in small pieces as it arrives. Any other packet
// over the limit ends the connection. Memory stays within the topic (64 KiB at most)
// and a few buffers of 64 KiB, whatever the broker sends.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class QSocketNotifier;

class PacketGate : public QObject {
    Q_OBJECT
public:
    // Puts a gate under the library's socket fd (connected or connecting). Null, with
    // the reason in *error, when the system refuses a socket pair or a descriptor.
    static PacketGate *Insert(int fd, int limit, QObject *parent, QString *error);
    ~PacketGate() override;

    // Carries what the library has written so far towards the broker at once, waiting
    // up to waitMs for the broker's side to take it.
    void Flush(int waitMs = 0);

    // The library's messages count from 0 on this connection, in the order the gate
    // passed them. True, with the payload size the broker sent, when message number
    // index was one the gate replaced.
    bool Replaced(quint64 index, qint64 *size);

    // Why the connection to the broker failed or ended, as the system said; empty
    // while it is up or when it ended cleanly.
    QString Error() const { return m_error; }

private:
    PacketGate(int broker, int library, int limit, QObject *parent);
    enum class Stage { Header, Pass, StandInHead, Skip };

    void ReadBroker();
    void ReadLibrary();
    void WriteBroker();
    void WriteLibrary();
    void Take(const char *data, qint64 size);
    void BrokerGone(const QString &error);
    void LibraryGone();
    void Update();

    int m_broker;  // the TCP socket to the broker
    int m_library; // our end of the pair; the library holds the other
    int m_limit;
    bool m_brokerConnected = false;
    bool m_brokerClosed = false;
    bool m_libraryClosed = false;
    bool m_libraryToldEnd = false; // the library's end of the pair shut for writing
    QString m_error;
    QSocketNotifier *m_brokerRead;
    QSocketNotifier *m_brokerWrite;
    QSocketNotifier *m_libraryRead;
    QSocketNotifier *m_libraryWrite;
    QByteArray m_toBroker;
    QByteArray m_toLibrary;

    // Following the packets from the broker.
    Stage m_stage = Stage::Header;
    QByteArray m_header;    // the fixed header so far; in StandInHead the variable header too
    quint32 m_remaining = 0; // bytes of the current packet still to come after its fixed header
    quint32 m_headLength = 0; // StandInHead: the length of the variable header to collect
    bool m_topicKnown = false; // StandInHead: m_headLength counts the topic and packet id
    quint64 m_publishes = 0; // PUBLISH packets passed to the library, stand-ins included
    std::deque<std::pair<quint64, qint64>> m_replaced; // message number, payload size
};
