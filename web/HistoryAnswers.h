#pragma once
// GET /api/history: the switching history as the page and its API read it, as JSON or
// as CSV. Relays are numbered as everywhere on the page: relay 1 drives data line D7
// (ManualChannelBit), relay 8 D0; a list of the relays' states is in that order.

#include "engine/History.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>
#include <variant>

struct HistoryQuery {
    static constexpr int DefaultLimit = 100;
    // A CSV file holds the whole range up to this many rows, read a page at a time.
    static constexpr int MostCsvRows = 100000;
    static constexpr int LongestRangeDays = 31;

    QDateTime from; // included
    QDateTime to;   // excluded
    QList<int> relays; // 1 … 8, ascending; all eight unless asked otherwise
    int limit = DefaultLimit;
    int offset = 0;
    bool csv = false;

    quint8 LineMask() const;
};

// The parameters of a request's query (the target after '?'): from and to (ISO 8601;
// to defaults to now, from to a day before to), relay (one or a comma list), limit,
// offset and format (json or csv). The reason, in one line, when they are refused.
std::variant<HistoryQuery, QString> ReadHistoryQuery(const QByteArray &query, const QDateTime &now);

// An answer's body, or why the history could not be read.
struct HistoryBody {
    QByteArray body;
    QString error;
};

// The range, the page of entries and, on the first page (offset 0), the relays' states
// at the range's start and each local day's time on per relay in zone, up to now.
HistoryBody HistoryJson(const HistoryReader &reader, const HistoryQuery &query, const QTimeZone &zone,
                        const QDateTime &now);

// A CSV file of the query's entries, made a page at a time: a header row, then one row
// per entry, newest first, up to the query's limit.
class HistoryCsv {
public:
    HistoryCsv(const HistoryReader &reader, const HistoryQuery &query);
    // The next rows: at first the header row with the first page's rows, then a page's
    // rows; empty after the last. Nothing when a read fails, and error says why.
    std::optional<QByteArray> Next(QString *error);

private:
    bool ReadPage(QByteArray *rows, QString *error);

    const HistoryReader &m_reader;
    const HistoryQuery m_query;
    bool m_started = false;
    bool m_done = false;
    // The window of time the next page is read from, and how many of its newest to skip.
    qint64 m_beginMs = 0;
    qint64 m_endMs = 0;
    int m_skip = 0;
    int m_read = 0; // entries read in all
    qint64 m_firstMs = 0;
    qint64 m_lastMs = 0;
    int m_readAtLast = 0; // entries read at m_lastMs
};
