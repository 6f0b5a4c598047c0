#pragma once
// What the relay box on one virtual printer port shows: the eight data lines, the
// strobe pulses and when the port last changed. Read from the virtual port's state
// file, which is only ever opened for reading.

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>

#include <sys/types.h>

struct TolvaneVPortState;

// "0x378", "378" or "0x3bc": the data-register address of one of the virtual ports.
std::optional<uint16_t> ParsePortBase(const QString &text);
// "0x378".
QString PortName(uint16_t base);

class RelayBoxModel : public QObject {
    Q_OBJECT
public:
    enum class State {
        Waiting,  // the state file does not exist yet
        Unusable, // it exists but cannot be read as the virtual port's state
        Live,
    };

    RelayBoxModel(const QString &path, uint16_t base, QObject *parent = nullptr);
    ~RelayBoxModel() override;

    QString Path() const { return m_path; }
    uint16_t Base() const { return m_base; }
    // Shows another port at once; emits changed().
    void SetBase(uint16_t base);

    State Status() const { return m_view.state; }
    // Why the file is unusable.
    QString Problem() const { return m_view.problem; }
    uint8_t Data() const { return m_view.data; }
    bool RelayOn(int bit) const { return (m_view.data >> bit) & 1; }
    uint32_t StrobePulses() const { return m_view.strobePulses; }
    // Wall clock, microseconds since 1970 UTC, of the write that last changed the
    // port's data lines or strobe count as seen here; when the port was first seen,
    // the file's last write. 0: the file was never written.
    int64_t LastChangeMicros() const { return m_view.lastChangeMicros; }

    // Polls every 20 ms from now on.
    void Start();
    // Reads the state file and emits changed() when what the box shows differs.
    void Poll();

signals:
    void changed();

private:
    struct View {
        State state = State::Waiting;
        QString problem;
        uint8_t data = 0;
        uint32_t strobePulses = 0;
        int64_t lastChangeMicros = 0;
        bool operator==(const View &) const = default;
    };
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        bool operator==(const FileId &) const = default;
    };

    View Read();
    View ViewOf(const TolvaneVPortState &snapshot) const;
    QString Open();
    void Close();

    QString m_path;
    uint16_t m_base;
    View m_view;
    int m_fd = -1; // the state file, open for reading
    FileId m_opened;
    QTimer m_timer;
};
