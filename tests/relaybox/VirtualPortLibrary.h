#pragma once
// The virtual libWinIo.so, opened by its absolute path the way the main program binds
// a port-I/O library: the real writer of the state file the relay box reads. Each
// test points $TOLVANE_VPORT_STATE at a file of its own before Initialize().

#include "VirtualPortState.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <ctime>

#include <dlfcn.h>

class VirtualPortLibrary {
public:
    VirtualPortLibrary() : m_handle(dlopen(WINIO_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle) {
            m_error = dlerror();
            return;
        }
        m_initialize = reinterpret_cast<bool (*)()>(dlsym(m_handle, "InitializeWinIo"));
        m_shutdown = reinterpret_cast<void (*)()>(dlsym(m_handle, "ShutdownWinIo"));
        m_set = reinterpret_cast<bool (*)(uint16_t, uint32_t, uint8_t)>(dlsym(m_handle, "SetPortVal"));
        if (!m_initialize || !m_shutdown || !m_set)
            m_error = "entry points missing";
    }
    ~VirtualPortLibrary()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    VirtualPortLibrary(const VirtualPortLibrary &) = delete;
    VirtualPortLibrary &operator=(const VirtualPortLibrary &) = delete;

    // Empty when the library and its entry points were found.
    QByteArray Error() const { return m_error; }
    // Opens, creating when missing, the state file named by $TOLVANE_VPORT_STATE.
    bool Initialize() const { return m_initialize(); }
    void Shutdown() const { m_shutdown(); }
    bool Write(uint16_t address, uint8_t value) const { return m_set(address, value, 1); }

private:
    void *m_handle;
    QByteArray m_error;
    bool (*m_initialize)() = nullptr;
    void (*m_shutdown)() = nullptr;
    bool (*m_set)(uint16_t, uint32_t, uint8_t) = nullptr;
};

// The state file's contents, read with an ordinary read: the tests' own view of it.
inline TolvaneVPortState ReadState(const QString &path)
{
    TolvaneVPortState state{};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        std::memcpy(&state, file.readAll().constData(), qMin<qint64>(file.size(), sizeof state));
    return state;
}

// A valid state file image with every register zero apart from one port's data.
inline QByteArray StateImage(uint16_t base, uint8_t data)
{
    const uint16_t bases[TOLVANE_VPORT_PORT_COUNT] = {0x278, 0x378, 0x3BC};
    TolvaneVPortState state{};
    state.magic = TOLVANE_VPORT_MAGIC;
    state.version = TOLVANE_VPORT_VERSION;
    state.size = sizeof state;
    state.writeCount = 1;
    state.lastWriteMicros = 1700000000123456;
    for (int i = 0; i < TOLVANE_VPORT_PORT_COUNT; ++i) {
        state.ports[i].base = bases[i];
        state.ports[i].status = TOLVANE_VPORT_STATUS_IDLE;
        state.ports[i].data = bases[i] == base ? data : 0;
    }
    return QByteArray(reinterpret_cast<const char *>(&state), sizeof state);
}

inline int64_t WallMicros()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
