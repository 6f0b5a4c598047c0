#include "web/HistoryAnswers.h"

#include "channels/Channels.h"
#include "engine/ControlState.h"
#include "engine/Words.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

namespace {

constexpr qint64 DayMs = 24LL * 3600 * 1000;
constexpr quint8 AllLines = 0xff;
const char *const Parameters[] = {"from", "to", "relay", "limit", "offset", "format"};

// The data line relay 1 … 8 drives.
int LineOf(int relay)
{
    return ManualChannelBit(relay - 1);
}

// The relays' states in an output byte, relay 1 first.
QJsonArray RelayStates(quint8 outputs)
{
    QJsonArray states;
    for (int relay = 1; relay <= Channels; ++relay)
        states.append(bool(outputs >> LineOf(relay) & 1));
    return states;
}

// The relays whose data lines are set in lines, as "1 8".
QString RelayList(quint8 lines)
{
    QStringList relays;
    for (int relay = 1; relay <= Channels; ++relay) {
        if (lines >> LineOf(relay) & 1)
            relays << QString::number(relay);
    }
    return relays.join(QLatin1Char(' '));
}

std::optional<QDateTime> Moment(const QString &text)
{
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    return moment.isValid() ? std::optional(moment) : std::nullopt;
}

// Digits alone, at most most.
std::optional<int> Count(const QString &text, int most)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch() || text.toInt() > most)
        return std::nullopt;
    return text.toInt();
}

// "3" or "1,8": ascending, each once.
std::optional<QList<int>> Relays(const QString &text)
{
    QList<int> relays;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const auto relay = Count(item, Channels);
        if (!relay || *relay < 1)
            return std::nullopt;
        relays << *relay;
    }
    std::sort(relays.begin(), relays.end());
    relays.erase(std::unique(relays.begin(), relays.end()), relays.end());
    return relays;
}

QJsonObject EntryJson(const HistoryEntry &entry)
{
    return {{QStringLiteral("at"), MomentText(entry.at)},
            {QStringLiteral("before"), RelayStates(entry.before)},
            {QStringLiteral("after"), RelayStates(entry.after)},
            {QStringLiteral("cause"), entry.cause},
            {QStringLiteral("detail"), entry.detail}};
}

// The outputs at the range's start: as the last change before it left them, else as
// the first change within it found them; nothing when the history holds neither.
std::optional<quint8> OutputsAtStart(const HistoryReader &reader, const HistoryQuery &query, QString *error)
{
    const QDateTime origin = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    const HistoryPage last = reader.Query(origin, query.from, AllLines, 1, 0);
    *error = last.error;
    if (!last.entries.isEmpty() || !error->isEmpty())
        return last.entries.isEmpty() ? std::nullopt : std::optional(last.entries.first().after);
    const HistoryPage within = reader.Query(query.from, query.to, AllLines, 0, 0);
    const int oldest = int(std::min<qint64>(within.total - 1, std::numeric_limits<int>::max()));
    const HistoryPage first = within.total > 0 ? reader.Query(query.from, query.to, AllLines, 1, oldest) : within;
    *error = first.error;
    return first.entries.isEmpty() ? std::nullopt : std::optional(first.entries.first().before);
}

// Each local day the range touches, with each relay's time on that day up to now.
QJsonArray Days(const HistoryReader &reader, const HistoryQuery &query, const QTimeZone &zone, const QDateTime &now,
                QString *error)
{
    QJsonArray days;
    const QDate last = query.to.addMSecs(-1).toTimeZone(zone).date();
    for (QDate day = query.from.toTimeZone(zone).date(); day <= last; day = day.addDays(1)) {
        const HistoryOnTimes times = reader.OnTimes(day, zone, now);
        if (!times.error.isEmpty()) {
            *error = times.error;
            break;
        }
        QJsonArray onMs;
        for (int relay = 1; relay <= Channels; ++relay)
            onMs.append(times.ms[LineOf(relay)]);
        days.append(QJsonObject{{QStringLiteral("date"), day.toString(Qt::ISODate)}, {QStringLiteral("onMs"), onMs}});
    }
    return days;
}

QDateTime Utc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

// One row of RFC 4180 CSV. A cell a spreadsheet would take for a formula gets an
// apostrophe in front: causes and details come from outside (topics, addresses).
QByteArray CsvRow(const QStringList &cells)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    QStringList row;
    for (QString cell : cells) {
        if (!cell.isEmpty() && formulaStarts.contains(cell.front()))
            cell.prepend(QLatin1Char('\''));
        const bool quoted = std::any_of(cell.begin(), cell.end(), [](QChar c) {
            return c == QLatin1Char('"') || c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
        });
        if (quoted)
            cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        row << cell;
    }
    return row.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

QString Hex(quint8 outputs)
{
    return QStringLiteral("0x%1").arg(outputs, 2, 16, QLatin1Char('0'));
}

} // namespace

quint8 HistoryQuery::LineMask() const
{
    quint8 mask = 0;
    for (const int relay : relays)
        mask |= quint8(1 << LineOf(relay));
    return mask;
}

std::variant<HistoryQuery, QString> ReadHistoryQuery(const QByteArray &query, const QDateTime &now)
{
    QHash<QString, QString> given;
    for (const auto &[key, value] : QUrlQuery(QString::fromUtf8(query)).queryItems(QUrl::FullyDecoded)) {
        const auto named = [&](const char *parameter) { return key == QLatin1String(parameter); };
        if (std::none_of(std::begin(Parameters), std::end(Parameters), named))
            return QStringLiteral("unknown parameter '%1'; the history takes from, to, relay, limit, offset and format")
                .arg(key.left(32));
        if (given.contains(key))
            return QStringLiteral("give %1 once").arg(key);
        given.insert(key, value);
    }

    HistoryQuery result;
    const QString format = given.value(QStringLiteral("format"), QStringLiteral("json"));
    if (format != QLatin1String("json") && format != QLatin1String("csv"))
        return QStringLiteral("format must be json or csv");
    result.csv = format == QLatin1String("csv");
    const int most = result.csv ? HistoryQuery::MostCsvRows : HistoryReader::MostPerPage;
    result.limit = result.csv ? HistoryQuery::MostCsvRows : HistoryQuery::DefaultLimit;
    if (given.contains(QStringLiteral("limit"))) {
        const auto limit = Count(given.value(QStringLiteral("limit")), most);
        if (!limit)
            return QStringLiteral("limit must be a whole number from 0 to %1").arg(most);
        result.limit = *limit;
    }
    if (given.contains(QStringLiteral("offset"))) {
        const auto offset = Count(given.value(QStringLiteral("offset")), std::numeric_limits<int>::max());
        if (!offset)
            return QStringLiteral("offset must be a whole number from 0, of at most 9 digits");
        result.offset = *offset;
    }
    for (int relay = 1; relay <= Channels; ++relay)
        result.relays << relay;
    if (given.contains(QStringLiteral("relay"))) {
        const auto relays = Relays(given.value(QStringLiteral("relay")));
        if (!relays)
            return QStringLiteral("relay must be a relay 1 to %1, or several as 1,8").arg(Channels);
        result.relays = *relays;
    }

    std::optional<QDateTime> moments[2];
    const char *const names[] = {"from", "to"};
    for (int i = 0; i < 2; ++i) {
        const QString key = QLatin1String(names[i]);
        if (given.contains(key) && !(moments[i] = Moment(given.value(key))))
            return QStringLiteral("%1 must be a moment in ISO 8601, such as 2026-12-16T17:00:00+01:00").arg(key);
    }
    result.to = moments[1].value_or(now);
    result.from = moments[0].value_or(result.to.addMSecs(-DayMs));
    if (result.from >= result.to)
        return QStringLiteral("from must be before to");
    if (result.from.msecsTo(result.to) > HistoryQuery::LongestRangeDays * DayMs)
        return QStringLiteral("a range is at most %1 days").arg(HistoryQuery::LongestRangeDays);
    return result;
}

HistoryBody HistoryJson(const HistoryReader &reader, const HistoryQuery &query, const QTimeZone &zone,
                        const QDateTime &now)
{
    const HistoryPage page = reader.Query(query.from, query.to, query.LineMask(), query.limit, query.offset);
    if (!page.error.isEmpty())
        return {{}, page.error};
    QJsonArray entries, relays;
    for (const HistoryEntry &entry : page.entries)
        entries.append(EntryJson(entry));
    for (const int relay : query.relays)
        relays.append(relay);
    QJsonObject json{{QStringLiteral("from"), MomentText(query.from)},
                     {QStringLiteral("to"), MomentText(query.to)},
                     {QStringLiteral("relays"), relays},
                     {QStringLiteral("total"), page.total},
                     {QStringLiteral("offset"), query.offset},
                     {QStringLiteral("limit"), query.limit},
                     {QStringLiteral("entries"), entries}};
    if (query.offset == 0) { // the range's own figures, once
        QString error;
        const std::optional<quint8> start = OutputsAtStart(reader, query, &error);
        const QJsonArray days = error.isEmpty() ? Days(reader, query, zone, now, &error) : QJsonArray();
        if (!error.isEmpty())
            return {{}, error};
        json[QStringLiteral("start")] = start ? QJsonValue(RelayStates(*start)) : QJsonValue();
        json[QStringLiteral("days")] = days;
    }
    return {QJsonDocument(json).toJson(QJsonDocument::Compact), {}};
}

HistoryCsv::HistoryCsv(const HistoryReader &reader, const HistoryQuery &query)
    : m_reader(reader), m_query(query), m_beginMs(query.from.toMSecsSinceEpoch()),
      m_endMs(query.to.toMSecsSinceEpoch()), m_skip(query.offset)
{
}

std::optional<QByteArray> HistoryCsv::Next(QString *error)
{
    QByteArray rows;
    if (!std::exchange(m_started, true)) {
        // The byte-order mark tells spreadsheet programs the file is UTF-8.
        rows = "\xEF\xBB\xBF" + CsvRow({QStringLiteral("moment"), QStringLiteral("outputs before"),
                                       QStringLiteral("outputs after"), QStringLiteral("relays on"),
                                       QStringLiteral("relays off"), QStringLiteral("cause"),
                                       QStringLiteral("detail")});
        if (!ReadPage(&rows, error))
            return std::nullopt;
    }
    while (rows.isEmpty() && !m_done) {
        if (!ReadPage(&rows, error))
            return std::nullopt;
    }
    return rows;
}

// A read counts every entry of its range, so that after the first page (the query's
// range and offset) each reads a window of time about as long as the page before took:
// from the moment that page ended at, skipping the entries of that moment read
// already; a window that runs dry gives way to one twice as long before it. While all
// entries read share one moment, the pages count on from the offset instead.
bool HistoryCsv::ReadPage(QByteArray *rows, QString *error)
{
    if (m_done || m_read >= m_query.limit) {
        m_done = true;
        return true;
    }
    const int asked = std::min(m_query.limit - m_read, HistoryReader::MostPerPage);
    const HistoryPage page = m_reader.Query(Utc(m_beginMs), Utc(m_endMs), m_query.LineMask(), asked, m_skip);
    if (!page.error.isEmpty()) {
        *error = page.error;
        return false;
    }
    for (const HistoryEntry &entry : page.entries) {
        *rows += CsvRow({MomentText(entry.at), Hex(entry.before), Hex(entry.after),
                         RelayList(entry.after & ~entry.before), RelayList(entry.before & ~entry.after), entry.cause,
                         entry.detail});
        const qint64 ms = entry.at.toMSecsSinceEpoch();
        m_firstMs = m_read++ == 0 ? ms : m_firstMs;
        m_readAtLast = ms == m_lastMs ? m_readAtLast + 1 : 1;
        m_lastMs = ms;
    }
    const qint64 fromMs = m_query.from.toMSecsSinceEpoch();
    if (page.entries.size() == asked && m_firstMs == m_lastMs) {
        m_skip = m_query.offset + m_read;
    } else if (page.entries.size() == asked) {
        const qint64 took = m_endMs - m_lastMs;
        m_endMs = m_lastMs + 1;
        m_beginMs = std::max(fromMs, m_endMs - took);
        m_skip = m_readAtLast;
    } else if (m_beginMs > fromMs) {
        const qint64 took = m_endMs - m_beginMs;
        m_endMs = m_beginMs;
        m_beginMs = std::max(fromMs, m_endMs - 2 * took);
        m_skip = 0;
    } else {
        m_done = true;
    }
    return true;
}
