#pragma once
// Feeds the switching history from the relay box: every change of the outputs with its
// cause, as the port took it. Only what changed the outputs is an entry: a write of the
// byte the port already held is none. The light show is told by its start and its stop
// (the stop with the outputs its steps left), never step by step; a port that refuses
// a write is one entry until a write succeeds again; a board that answers again after
// failed reads, and a byte read back that differs from the last one written (another
// program on the port), are entries of their own. The program's start (whose start-up
// writes every relay off) and its end are marked too.
//
// The recorder only hands entries on; it adds no port access of its own.

#include "engine/History.h"

#include <QObject>
#include <functional>

class RelayBox;
struct Cause;

class HistoryRecorder : public QObject {
public:
    using Sink = std::function<void(const HistoryEntry &)>;

    // Made right after the box, whose start-up has written every relay off.
    HistoryRecorder(RelayBox &box, Sink record);
    ~HistoryRecorder() override; // marks the end

private:
    void Written(quint8 after, const Cause &cause);
    void WriteFailed(quint8 meant, const Cause &cause, const QString &error);
    void LightShowSwitched(bool running, const Cause &cause);
    void Read(quint8 outputs);
    void Add(quint8 after, const QString &cause, const QString &detail);

    RelayBox &m_box;
    const Sink m_record;
    quint8 m_recorded = 0;   // the outputs as the history last said
    quint8 m_written = 0;    // as last written, light-show steps included
    bool m_showRunning = false;
    bool m_writeFailing = false; // a port error is recorded; until a write succeeds
    bool m_readFailing = false;  // the lamp refresh's reads fail
};
