#pragma once
// The switching history as a face reads it: the changes of the outputs with their time
// and cause, and each data line's time on in a day. Which store keeps them is the
// program's choice; a face is handed a reader, or none when nothing is kept.

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <array>

struct HistoryEntry {
    QDateTime at; // kept as UTC milliseconds with this moment's offset from UTC
    quint8 before = 0; // the output byte before the change: bit n is data line Dn
    quint8 after = 0;
    QString cause;  // who or what: window, web, mqtt, time-point, schedule, pulse-end, ...
    QString detail; // which control, session, topic, row or period
};

// One page of a query, newest first; total counts every entry that matched.
struct HistoryPage {
    QList<HistoryEntry> entries;
    qint64 total = 0;
    QString error; // why the history could not be read; empty when it was
};

// How long each data line was on during a day, in milliseconds; D0 first. (Which
// relay a line drives is the faces' to say: relay 1 is D7.)
struct HistoryOnTimes {
    std::array<qint64, 8> ms{};
    QString error;
};

class HistoryReader {
public:
    static constexpr int MostPerPage = 1000;

    virtual ~HistoryReader() = default;
    // The entries from from (included) to to (excluded), newest first, that switched
    // any data line of lineMask (bit n is Dn), and those that switched none (a port
    // error, a restore that found the relays as they were), which concern them all.
    // limit entries (at most MostPerPage) from the offset-th on.
    virtual HistoryPage Query(const QDateTime &from, const QDateTime &to, quint8 lineMask, int limit,
                              int offset) const = 0;
    // Each data line's time on during the local day in zone: a line on at midnight
    // counts from midnight, one on at the day's end up to its end, or up to now on the
    // day that now is in.
    virtual HistoryOnTimes OnTimes(QDate day, const QTimeZone &zone, const QDateTime &now) const = 0;
};
