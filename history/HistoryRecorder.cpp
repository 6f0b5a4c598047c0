#include "history/HistoryRecorder.h"

#include "engine/RelayBox.h"
#include "platform/Services.h"

namespace {

QString Hex(quint8 byte)
{
    return QStringLiteral("0x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

// "web, session 2 from 127.0.0.1": who asked, for an entry whose cause is another.
QString Who(const Cause &cause)
{
    return cause.detail.isEmpty() ? cause.kind : cause.kind + QStringLiteral(", ") + cause.detail;
}

} // namespace

HistoryRecorder::HistoryRecorder(RelayBox &box, Sink record) : m_box(box), m_record(std::move(record))
{
    connect(&box, &BoxControl::OutputsWritten, this,
            [this](quint8, quint8 after, const Cause &cause) { Written(after, cause); });
    connect(&box, &BoxControl::OutputsWriteFailed, this, &HistoryRecorder::WriteFailed);
    connect(&box, &BoxControl::LightShowSwitched, this, &HistoryRecorder::LightShowSwitched);
    connect(&box, &RelayBox::OutputsRead, this, &HistoryRecorder::Read);
    connect(&box, &BoxControl::Fault, this, [this](const QString &source) {
        if (source == QLatin1String("lamp refresh"))
            m_readFailing = true;
    });
    m_record({Platform().clock->Now(), 0, 0, QStringLiteral("start"),
              QStringLiteral("Tolvane started and wrote every relay off")});
}

HistoryRecorder::~HistoryRecorder()
{
    m_record({Platform().clock->Now(), m_recorded, m_recorded, QStringLiteral("end"),
              QStringLiteral("Tolvane ended; the relays stay as they are")});
}

void HistoryRecorder::Written(quint8 after, const Cause &cause)
{
    m_written = after;
    m_writeFailing = false;
    if (cause.kind != QLatin1String("light-show") && after != m_recorded)
        Add(after, cause.kind, cause.detail);
}

void HistoryRecorder::WriteFailed(quint8 meant, const Cause &cause, const QString &error)
{
    if (std::exchange(m_writeFailing, true))
        return;
    Add(m_recorded, QStringLiteral("port-error"),
        QStringLiteral("%1 not written (%2): %3").arg(Hex(meant), Who(cause), error));
}

void HistoryRecorder::LightShowSwitched(bool running, const Cause &cause)
{
    m_showRunning = running;
    QString detail = running ? QStringLiteral("light show started") : QStringLiteral("light show stopped");
    if (!cause.detail.isEmpty())
        detail += QStringLiteral(" (%1)").arg(cause.detail);
    Add(running ? m_recorded : m_written, cause.kind, detail);
}

// A read tells what no write did: a board set again once it answers, or another
// program's byte. During the light show the steps change the outputs unrecorded.
void HistoryRecorder::Read(quint8 outputs)
{
    m_written = outputs;
    const bool cameBack = std::exchange(m_readFailing, false);
    if (m_showRunning || (outputs == m_recorded && !cameBack))
        return;
    if (cameBack)
        Add(outputs, QStringLiteral("port"), QStringLiteral("answers again after failed reads, holding %1").arg(Hex(outputs)));
    else
        Add(outputs, QStringLiteral("port"), QStringLiteral("read back %1, not the byte last written").arg(Hex(outputs)));
}

void HistoryRecorder::Add(quint8 after, const QString &cause, const QString &detail)
{
    m_record({Platform().clock->Now(), m_recorded, after, cause, detail});
    m_recorded = after;
}
