// GET /api/history on a real history file: which entries a range and a list of relays
// select, the relays in the page's numbering (relay 1 is D7), the outputs at the
// range's start, each local day's time on, a CSV file that a spreadsheet opens without
// running anything in it, read whole across pages, and every refusal.

#include "WebTestSupport.h"
#include "history/HistoryStore.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The days are counted on Berlin's clocks whatever the machine's zone (set before
// anything reads the zone): the last Sunday of March has 23 hours there.
const bool InBerlin = qputenv("TZ", "Europe/Berlin");

QDateTime Berlin(const char *text)
{
    const QDateTime local = QDateTime::fromString(QLatin1String(text), Qt::ISODate);
    return QDateTime(local.date(), local.time(), QTimeZone("Europe/Berlin"));
}

// Every test's clock but the days': a Wednesday evening.
const QDateTime Now = Berlin("2026-12-16T18:30:00");

HistoryEntry Entry(const char *at, int before, int after, const char *cause = "web", const QString &detail = {})
{
    return {Berlin(at), quint8(before), quint8(after), QLatin1String(cause), detail};
}

// D7 (relay 1) on by the page, D0 (relay 8) on over MQTT, a port error that switched
// nothing, D7 off by the schedule.
const QList<HistoryEntry> Evening = {
    Entry("2026-12-16T17:00:00", 0x00, 0x80, "web", "session 1 from 127.0.0.1"),
    Entry("2026-12-16T17:10:00", 0x80, 0x81, "mqtt", "tolvane/relay/8/set"),
    Entry("2026-12-16T17:20:00", 0x81, 0x81, "port-error", "Writing port 0x378 failed."),
    Entry("2026-12-16T17:30:00", 0x81, 0x01, "schedule", "page 8, period 1"),
};

// The store seen through: how many entries its reads have counted, and a fault from the
// read after goodReads on, or in the days' times alone.
struct WatchedReader : HistoryReader {
    explicit WatchedReader(const HistoryReader &store) : store(store) { }
    HistoryPage Query(const QDateTime &from, const QDateTime &to, quint8 mask, int limit, int offset) const override
    {
        if (++reads > goodReads)
            return {{}, 0, QStringLiteral("disk I/O error")};
        HistoryPage page = store.Query(from, to, mask, limit, offset);
        counted += page.total;
        return page;
    }
    HistoryOnTimes OnTimes(QDate day, const QTimeZone &zone, const QDateTime &now) const override
    {
        return daysFail ? HistoryOnTimes{{}, QStringLiteral("disk I/O error")} : store.OnTimes(day, zone, now);
    }
    const HistoryReader &store;
    int goodReads = std::numeric_limits<int>::max();
    bool daysFail = false;
    mutable int reads = 0;
    mutable qint64 counted = 0;
};

// The answer with a body made piece by piece joined into its body; pieces stays set
// when the answer was cut short.
HttpResponse Whole(HttpResponse response)
{
    while (response.pieces) {
        const std::optional<QByteArray> piece = response.pieces();
        if (!piece)
            break;
        if (piece->isEmpty())
            response.pieces = {};
        response.body += piece.value_or(QByteArray());
    }
    return response;
}

// Entries of one relay, on and off, a second apart from start on.
QList<HistoryEntry> Seconds(const QDateTime &start, int count)
{
    QList<HistoryEntry> entries;
    for (int n = 0; n < count; ++n)
        entries << HistoryEntry{start.addSecs(n), quint8(n % 2 ? 0x80 : 0), quint8(n % 2 ? 0 : 0x80), "web", {}};
    return entries;
}

QJsonArray Relays(std::initializer_list<int> on)
{
    QJsonArray states;
    for (int relay = 1; relay <= 8; ++relay)
        states.append(std::find(on.begin(), on.end(), relay) != on.end());
    return states;
}

QStringList Causes(const QJsonObject &answer)
{
    QStringList causes;
    for (const QJsonValue entry : answer[QStringLiteral("entries")].toArray())
        causes << entry[QStringLiteral("cause")].toString();
    return causes;
}

// The CSV's rows without the header, where no cell holds a line break.
QList<QByteArray> CsvRows(const QByteArray &csv)
{
    QList<QByteArray> rows = csv.split('\n');
    rows.removeLast(); // after the last CRLF
    rows.removeFirst();
    for (QByteArray &row : rows)
        row.chop(1); // CR
    return rows;
}

} // namespace

class WebHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void parameters_data();
    void parameters();
    void relaysSelectEntries_data();
    void relaysSelectEntries();
    void pagesAfterTheFirst();
    void outputsAtTheStart_data();
    void outputsAtTheStart();
    void daysOnTimes_data();
    void daysOnTimes();
    void csvCells_data();
    void csvCells();
    void csvReadsTheWholeRange_data();
    void csvReadsTheWholeRange();
    void csvCountsEachEntryAFewTimes();
    void csvOverTheWire_data();
    void csvOverTheWire();
    void csvWaitsForAPeerThatDoesNotRead();
    void withoutHistory();
    void sessionAndMethod();
    void storeFaults_data();
    void storeFaults();

private:
    void Record(const QList<HistoryEntry> &entries);
    HttpResponse Get(const QByteArray &query) { return Whole(f->Send("GET", "/api/history" + query)); }
    QJsonObject GetJson(const QByteArray &query);

    QDateTime m_now;
    QStringList m_faults;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<WebFixture> f;
};

void WebHistoryTest::init()
{
    QVERIFY(InBerlin);
    m_now = Now;
    m_faults.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    // Entries of any date are kept: none is removed for its age.
    m_store = std::make_unique<HistoryStore>(m_dir->filePath("history.db"),
                                             [this](const QString &reason) { m_faults << reason; }, 1'000'000);
    WebServer::Tuning tuning;
    tuning.wallClock = [this] { return m_now; };
    f = std::make_unique<WebFixture>(tuning);
    f->FetchToken();
    f->server->ShowHistory(*m_store);
}

void WebHistoryTest::cleanup()
{
    f.reset();
    m_store.reset();
    QCOMPARE(m_faults, QStringList());
}

void WebHistoryTest::Record(const QList<HistoryEntry> &entries)
{
    for (const HistoryEntry &entry : entries)
        m_store->Record(entry);
    m_store->Flush();
}

QJsonObject WebHistoryTest::GetJson(const QByteArray &query)
{
    const HttpResponse response = Get(query);
    if (response.status != 200)
        qWarning() << response.body;
    return QJsonDocument::fromJson(response.body).object();
}

void WebHistoryTest::parameters_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("answer"); // the refusal, or the range and relays taken
    const auto row = [](const char *name, const char *query, int status, const QString &answer) {
        QTest::newRow(name) << QByteArray(query) << status << answer;
    };
    const QString day = "2026-12-15T18:30:00.000+01:00 … 2026-12-16T18:30:00.000+01:00, relays 1,2,3,4,5,6,7,8";
    const QString badFrom = "from must be a moment in ISO 8601, such as 2026-12-16T17:00:00+01:00";
    const QString badTo = "to must be a moment in ISO 8601, such as 2026-12-16T17:00:00+01:00";
    const QString before = "from must be before to";
    const QString tooLong = "a range is at most 31 days";
    const QString badRelay = "relay must be a relay 1 to 8, or several as 1,8";
    const QString badLimit = "limit must be a whole number from 0 to 1000";
    const QString badOffset = "offset must be a whole number from 0, of at most 9 digits";

    row("the last 24 hours", "", 200, day);
    row("from, encoded", "?from=2026-12-16T17:00:00%2B01:00", 200,
        "2026-12-16T17:00:00.000+01:00 … 2026-12-16T18:30:00.000+01:00, relays 1,2,3,4,5,6,7,8");
    row("from, its + unencoded", "?from=2026-12-16T17:00:00+01:00", 200,
        "2026-12-16T17:00:00.000+01:00 … 2026-12-16T18:30:00.000+01:00, relays 1,2,3,4,5,6,7,8");
    row("to in UTC, a day before it", "?to=2026-12-10T00:00:00Z", 200,
        "2026-12-09T00:00:00.000+00:00 … 2026-12-10T00:00:00.000+00:00, relays 1,2,3,4,5,6,7,8");
    row("a date alone is its midnight here", "?from=2026-12-16", 200,
        "2026-12-16T00:00:00.000+01:00 … 2026-12-16T18:30:00.000+01:00, relays 1,2,3,4,5,6,7,8");
    row("31 days", "?from=2026-11-15T18:30:00%2B01:00", 200,
        "2026-11-15T18:30:00.000+01:00 … 2026-12-16T18:30:00.000+01:00, relays 1,2,3,4,5,6,7,8");
    row("31 days and a millisecond", "?from=2026-11-15T18:29:59.999%2B01:00", 422, tooLong);
    row("centuries", "?from=0001-01-01T00:00:00Z&to=9999-12-31T23:59:59Z", 422, tooLong);
    row("from now", "?from=2026-12-16T18:30:00%2B01:00", 422, before);
    row("from after to", "?from=2026-12-17T00:00:00Z&to=2026-12-16T00:00:00Z", 422, before);
    row("from a word", "?from=yesterday", 422, badFrom);
    row("from empty", "?from=", 422, badFrom);
    row("from a NUL", "?from=%00", 422, badFrom);
    row("from a number", "?from=1765900000", 422, badFrom);
    row("month 13", "?to=2026-13-01T00:00:00Z", 422, badTo);
    row("to of 25 o'clock", "?to=2026-12-16T25:00:00Z", 422, badTo);
    row("to with an offset of 25 hours", "?to=2026-12-16T12:00:00%2B25:00", 422, badTo);

    row("relays in any order, twice", "?relay=8,1,1", 200, day.left(day.indexOf(", ")) + ", relays 1,8");
    row("relay 0", "?relay=0", 422, badRelay);
    row("relay 9", "?relay=9", 422, badRelay);
    row("relay 10", "?relay=10", 422, badRelay);
    row("relay -1", "?relay=-1", 422, badRelay);
    row("relays with a gap", "?relay=1,,2", 422, badRelay);
    row("relays by semicolon", "?relay=1;2", 422, badRelay);
    row("relay empty", "?relay=", 422, badRelay);
    row("relay a word", "?relay=all", 422, badRelay);
    row("relay a wide digit", "?relay=%EF%BC%91", 422, badRelay);

    row("limit 1000", "?limit=1000", 200, day);
    row("limit 0", "?limit=0", 200, day);
    row("limit 1001", "?limit=1001", 422, badLimit);
    row("limit -1", "?limit=-1", 422, badLimit);
    row("limit 1e3", "?limit=1e3", 422, badLimit);
    row("limit of 20 digits", "?limit=99999999999999999999", 422, badLimit);
    row("offset of 9 digits", "?offset=999999999", 200, day);
    row("offset of 10 digits", "?offset=1000000000", 422, badOffset);
    row("offset -1", "?offset=-1", 422, badOffset);
    row("csv of 100000", "?format=csv&limit=100000", 200, "");
    row("csv of 100001", "?format=csv&limit=100001", 422, "limit must be a whole number from 0 to 100000");
    row("format xml", "?format=xml", 422, "format must be json or csv");

    row("an unknown parameter", "?relays=1", 422,
        "unknown parameter 'relays'; the history takes from, to, relay, limit, offset and format");
    row("a parameter twice", "?limit=10&limit=10", 422, "give limit once");
}

// Each parameter taken in its range, and refused outside it with the reason: a range
// of more than 31 days, numbers beyond the limits, texts that are no moment or relay.
void WebHistoryTest::parameters()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(QString, answer);
    const HttpResponse response = Get(query);
    QCOMPARE(response.status, status);
    if (status != 200) {
        QCOMPARE(response.contentType, QByteArray("application/json"));
        QCOMPARE(WebFixture::ErrorOf(response), answer);
    } else if (!query.contains("format=csv")) {
        const QJsonObject json = QJsonDocument::fromJson(response.body).object();
        QStringList relays;
        for (const QJsonValue relay : json["relays"].toArray())
            relays << QString::number(relay.toInt());
        QCOMPARE(json["from"].toString() + " … " + json["to"].toString() + ", relays " + relays.join(','), answer);
    }
}

void WebHistoryTest::relaysSelectEntries_data()
{
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<QStringList>("causes"); // newest first
    // The port error switched no relay: it concerns them all.
    QTest::newRow("all") << QByteArray("") << QStringList{"schedule", "port-error", "mqtt", "web"};
    QTest::newRow("relay 1 is D7") << QByteArray("?relay=1") << QStringList{"schedule", "port-error", "web"};
    QTest::newRow("relay 8 is D0") << QByteArray("?relay=8") << QStringList{"port-error", "mqtt"};
    QTest::newRow("relay 2, never switched") << QByteArray("?relay=2") << QStringList{"port-error"};
    QTest::newRow("relays 1 and 8") << QByteArray("?relay=1,8") << QStringList{"schedule", "port-error", "mqtt", "web"};
}

// A relay's entries are those that switched its data line, relay n on D(8-n), and
// those that switched none; each carries the relays' states in the page's order.
void WebHistoryTest::relaysSelectEntries()
{
    QFETCH(QByteArray, relay);
    QFETCH(QStringList, causes);
    Record(Evening);
    const QJsonObject answer = GetJson(relay);
    QCOMPARE(Causes(answer), causes);
    QCOMPARE(answer["total"].toInt(), causes.size());
    for (const QJsonValue entry : answer["entries"].toArray()) {
        if (entry["cause"] == "schedule") { // D7 off with D0 on
            QCOMPARE(entry["before"].toArray(), Relays({1, 8}));
            QCOMPARE(entry["after"].toArray(), Relays({8}));
            QCOMPARE(entry["at"].toString(), "2026-12-16T17:30:00.000+01:00");
            QCOMPARE(entry["detail"].toString(), "page 8, period 1");
        }
    }
}

// A later page holds its entries and the total, without the range's figures again.
void WebHistoryTest::pagesAfterTheFirst()
{
    Record(Evening);
    const QJsonObject first = GetJson("?limit=2");
    QCOMPARE(Causes(first), (QStringList{"schedule", "port-error"}));
    QVERIFY(first.contains("start") && first.contains("days"));
    const QJsonObject second = GetJson("?limit=2&offset=2");
    QCOMPARE(Causes(second), (QStringList{"mqtt", "web"}));
    QCOMPARE(second["total"].toInt(), 4);
    QCOMPARE(second["offset"].toInt(), 2);
    QVERIFY(!second.contains("start") && !second.contains("days"));
    QCOMPARE(Causes(GetJson("?offset=999999999")), QStringList());
}

void WebHistoryTest::outputsAtTheStart_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QJsonValue>("start");
    QTest::newRow("after relay 1 went on") << QByteArray("?from=2026-12-16T17:05:00%2B01:00")
                                           << QJsonValue(Relays({1}));
    QTest::newRow("at the port error") << QByteArray("?from=2026-12-16T17:20:00.001%2B01:00&relay=2")
                                       << QJsonValue(Relays({1, 8}));
    QTest::newRow("before the first change: as it found them")
        << QByteArray("?from=2026-12-16T16:00:00%2B01:00&to=2026-12-16T17:15:00%2B01:00") << QJsonValue(Relays({}));
    QTest::newRow("nothing before, nothing within")
        << QByteArray("?from=2026-12-15T00:00:00%2B01:00&to=2026-12-15T12:00:00%2B01:00") << QJsonValue();
}

// The relays' states at the range's start, whatever relays are asked for: as the last
// change before it left them, else as the first within it found them, else unknown.
void WebHistoryTest::outputsAtTheStart()
{
    QFETCH(QByteArray, range);
    QFETCH(QJsonValue, start);
    Record(Evening);
    const QJsonObject answer = GetJson(range);
    QVERIFY(answer.contains("start"));
    QCOMPARE(answer["start"], start);
}

void WebHistoryTest::daysOnTimes_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QJsonArray>("days");
    constexpr qint64 hour = 3600 * 1000;
    const auto day = [](const char *date, qint64 relay1, qint64 relay8) {
        return QJsonObject{{"date", date}, {"onMs", QJsonArray{relay1, 0, 0, 0, 0, 0, 0, relay8}}};
    };
    // Relay 1 on from 23:00 to 04:00 over the night the clocks go forward, relay 8 on
    // since 10:00, and now is noon.
    QTest::newRow("two days") << QByteArray("?from=2026-03-28T12:00:00%2B01:00")
                              << QJsonArray{day("2026-03-28", 1 * hour, 0), day("2026-03-29", 3 * hour, 2 * hour)};
    QTest::newRow("up to midnight, excluded") << QByteArray("?from=2026-03-28T12:00:00Z&to=2026-03-29T00:00:00%2B01:00")
                                              << QJsonArray{day("2026-03-28", 1 * hour, 0)};
    QTest::newRow("a day in UTC touches two here")
        << QByteArray("?from=2026-03-28T00:00:00Z&to=2026-03-29T00:00:00Z")
        << QJsonArray{day("2026-03-28", 1 * hour, 0), day("2026-03-29", 3 * hour, 2 * hour)};
}

// Each local day the range touches, with each relay's time on that day up to now:
// relay 1 is D7's time, relay 8 D0's; the night the clocks go forward has an hour less.
void WebHistoryTest::daysOnTimes()
{
    QFETCH(QByteArray, range);
    QFETCH(QJsonArray, days);
    m_now = Berlin("2026-03-29T12:00:00");
    Record({Entry("2026-03-28T23:00:00", 0x00, 0x80), Entry("2026-03-29T04:00:00", 0x80, 0x00),
            Entry("2026-03-29T10:00:00", 0x00, 0x01)});
    QCOMPARE(GetJson(range)["days"].toArray(), days);
}

void WebHistoryTest::csvCells_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QByteArray>("cell");
    QTest::newRow("plain") << "session 3 from 127.0.0.1" << QByteArray("session 3 from 127.0.0.1");
    QTest::newRow("Chinese") << "水泵 第二路" << QByteArray("水泵 第二路");
    QTest::newRow("comma") << "page 1, period 2" << QByteArray("\"page 1, period 2\"");
    QTest::newRow("quotes") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("two lines") << "one\ntwo" << QByteArray("\"one\ntwo\"");
    QTest::newRow("formula") << R"(=HYPERLINK("http://x","y"))" << QByteArray(R"x("'=HYPERLINK(""http://x"",""y"")")x");
    QTest::newRow("plus") << "+1" << QByteArray("'+1");
    QTest::newRow("minus") << "-1+2" << QByteArray("'-1+2");
    QTest::newRow("at") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << "\t=1" << QByteArray("'\t=1");
    QTest::newRow("carriage return") << "\r=1" << QByteArray("\"'\r=1\"");
    QTest::newRow("formula later on") << "a=1" << QByteArray("a=1");
    QTest::newRow("empty") << "" << QByteArray("");
}

// One row per entry: its moment, the port bytes, the relays it switched on and off in
// the page's numbering, cause and detail, quoted as RFC 4180 has it; a cell that would
// start a formula, cause or detail alike, starts with an apostrophe instead.
void WebHistoryTest::csvCells()
{
    QFETCH(QString, detail);
    QFETCH(QByteArray, cell);
    Record({Entry("2026-12-16T17:00:00", 0x81, 0x42, "=mqtt", detail)});
    const HttpResponse response = Get("?format=csv");
    QCOMPARE(response.status, 200);
    QCOMPARE(response.contentType, QByteArray("text/csv; charset=utf-8"));
    QVERIFY(response.headers.contains({"Content-Disposition", "attachment; filename=\"tolvane-history.csv\""}));
    QCOMPARE(response.body, "\xEF\xBB\xBFmoment,outputs before,outputs after,relays on,relays off,cause,detail\r\n"
                            "2026-12-16T17:00:00.000+01:00,0x81,0x42,2 7,1 8,'=mqtt," + cell + "\r\n");
}

void WebHistoryTest::csvReadsTheWholeRange_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("count");
    const QByteArray month = "?format=csv&from=2026-11-16T18:30:00%2B01:00";
    QTest::newRow("all") << month << 0 << 2503;
    QTest::newRow("from an offset within the newest moment") << month + "&offset=5&limit=2400" << 5 << 2400;
    QTest::newRow("from an offset past it") << month + "&offset=1299&limit=1001" << 1299 << 1001;
    QTest::newRow("the oldest") << month + "&offset=2490" << 2490 << 13;
    QTest::newRow("the last day's") << QByteArray("?format=csv&limit=3000") << 0 << 2500;
}

// A CSV file is read a page at a time, across pages that end among entries of one
// moment and across weeks without any: every entry once, newest first.
void WebHistoryTest::csvReadsTheWholeRange()
{
    QFETCH(QByteArray, query);
    QFETCH(int, offset);
    QFETCH(int, count);
    // Recorded oldest first: three entries weeks apart, then pairs of entries a
    // millisecond apart, then 1100 entries in one millisecond. Newest first, they come
    // back in the reverse order.
    QList<HistoryEntry> entries{Entry("2026-11-17T08:00:00", 0, 0x80), Entry("2026-11-30T08:00:00", 0x80, 0),
                                Entry("2026-12-14T08:00:00", 0, 0x80)};
    const QDateTime start = Berlin("2026-12-16T18:00:00");
    for (int n = 0; n < 2500; ++n)
        entries << HistoryEntry{start.addMSecs(n < 1400 ? n / 2 : 1000), 0x00, 0x80, "web", {}};
    for (int k = 0; k < entries.size(); ++k)
        entries[k].detail = QString::number(k);
    Record(entries);
    QList<QByteArray> details, expected;
    for (const QByteArray &row : CsvRows(Get(query).body))
        details << row.mid(row.lastIndexOf(',') + 1);
    for (int n = offset; n < offset + count; ++n)
        expected << QByteArray::number(2502 - n);
    QCOMPARE(details, expected);
}

// Each read of a page counts its range: a CSV file of 20 pages counts each entry a few
// times, not once per page.
void WebHistoryTest::csvCountsEachEntryAFewTimes()
{
    constexpr int entries = 20 * HistoryReader::MostPerPage;
    Record(Seconds(Berlin("2026-12-16T12:00:00"), entries));
    WatchedReader watched(*m_store);
    f->server->ShowHistory(watched);
    QCOMPARE(CsvRows(Get("?format=csv").body).size(), entries);
    QVERIFY2(watched.counted <= 4 * entries, qPrintable(QString::number(watched.counted)));
}

void WebHistoryTest::csvOverTheWire_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::newRow("HTTP/1.1") << QByteArray("HTTP/1.1");
    QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0");
}

// Over a real connection the CSV file goes out whole: chunked, with the request sent
// behind it on the same connection answered after it; to an HTTP/1.0 peer up to the
// connection's end.
void WebHistoryTest::csvOverTheWire()
{
    QFETCH(QByteArray, version);
    Record(Seconds(Berlin("2026-12-16T12:00:00"), 2500));
    const QByteArray file = Get("?format=csv").body;
    QString error;
    QVERIFY2(f->server->Listen(&error), qPrintable(error));
    QTcpSocket socket;
    QByteArray text;
    bool closed = false;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { text += socket.readAll(); });
    connect(&socket, &QTcpSocket::disconnected, this, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, f->server->Port());
    const QByteArray head = " " + version + "\r\nHost: 127.0.0.1\r\nCookie: " + f->cookie + "\r\n\r\n";
    socket.write("GET /api/history?format=csv" + head + "GET /api/state" + head);
    QVERIFY(QTest::qWaitFor([&] { return closed || text.endsWith("}"); }, 20000));

    const qsizetype bodyAt = text.indexOf("\r\n\r\n") + 4;
    const QByteArray fileHead = text.left(bodyAt).toLower();
    QVERIFY2(text.startsWith(version + " 200 OK\r\n") && !fileHead.contains("content-length"), fileHead.constData());
    if (version == "HTTP/1.0") {
        QVERIFY(closed && fileHead.contains("connection: close\r\n"));
        QCOMPARE(text.mid(bodyAt), file);
        return;
    }
    QVERIFY(fileHead.contains("transfer-encoding: chunked\r\n"));
    QByteArray body;
    qsizetype at = bodyAt;
    for (qsizetype size = -1; size != 0;) { // each chunk: its size in hex, CR LF, the bytes, CR LF
        const qsizetype line = text.indexOf("\r\n", at);
        bool ok = false;
        size = text.mid(at, line - at).toLongLong(&ok, 16);
        QVERIFY(ok && line > at);
        QCOMPARE(text.mid(line + 2 + size, 2), QByteArray("\r\n"));
        body += text.mid(line + 2, size);
        at = line + 2 + size + 2;
    }
    QCOMPARE(body, file);
    QVERIFY2(text.mid(at).startsWith("HTTP/1.1 200 OK\r\n") && text.contains("\"relays\""),
             text.mid(at, 200).constData());
}

// A peer that takes nothing: the file is made only as far as the connection holds it,
// what waits unsent in the program stays bounded, and the peer is cut off after the
// request deadline.
void WebHistoryTest::csvWaitsForAPeerThatDoesNotRead()
{
    // 11 MB of rows: more than the system's buffers of a connection take.
    constexpr int entries = 20000;
    QList<HistoryEntry> list = Seconds(Now.addSecs(-entries - 60), entries);
    for (HistoryEntry &entry : list)
        entry.detail = QString(500, QLatin1Char('x'));
    Record(list);
    WebServer::Tuning tuning;
    tuning.http.requestDeadlineMs = 1000;
    tuning.wallClock = [] { return Now; };
    WebFixture slow(tuning);
    slow.FetchToken();
    WatchedReader watched(*m_store);
    slow.server->ShowHistory(watched);
    QString error;
    QVERIFY2(slow.server->Listen(&error), qPrintable(error));
    // A socket of the system's with a small receive buffer, never read.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    const auto closing = qScopeGuard([peer] { ::close(peer); });
    const int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(slow.server->Port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray request =
        "GET /api/history?format=csv HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + slow.cookie + "\r\n\r\n";
    QCOMPARE(::send(peer, request.constData(), size_t(request.size()), 0), ssize_t(request.size()));
    qsizetype mostUnsent = 0;
    QTimer sampling;
    connect(&sampling, &QTimer::timeout, this,
            [&] { mostUnsent = std::max(mostUnsent, slow.server->Transport().UnsentBytes()); });
    sampling.start(5);
    QVERIFY(QTest::qWaitFor([&] { return watched.reads > 0; }, 10000));
    QElapsedTimer held;
    held.start();
    QVERIFY(QTest::qWaitFor([&] { return slow.server->Transport().Connections() == 0; }, 15000));
    QVERIFY2(held.elapsed() >= 900, qPrintable(QString::number(held.elapsed())));
    const qsizetype piece = HistoryReader::MostPerPage * 600; // a page of these rows
    QVERIFY2(mostUnsent > tuning.http.maxUnsent / 2 && mostUnsent <= tuning.http.maxUnsent + piece,
             qPrintable(QString::number(mostUnsent)));
}

// No history kept: the route says so, and how to keep one.
void WebHistoryTest::withoutHistory()
{
    WebFixture plain;
    plain.FetchToken();
    const HttpResponse response = plain.Send("GET", "/api/history");
    QCOMPARE(response.status, 404);
    QCOMPARE(WebFixture::ErrorOf(response), "no switching history is kept; start Tolvane with --history FILE, "
                                            "--settings FILE or --remember");
}

// The history is read with a session, and only read.
void WebHistoryTest::sessionAndMethod()
{
    Record(Evening);
    HttpRequest request = f->Request("GET", "/api/history?format=csv");
    request.headers.removeIf([](const auto &header) { return header.first == "cookie"; });
    const HttpResponse stranger = f->server->Handle(request);
    QCOMPARE(stranger.status, 401);
    QVERIFY(!stranger.body.contains("session 1"));
    const HttpResponse post = f->Send("POST", "/api/history", "{}");
    QCOMPARE(post.status, 405);
    QCOMPARE(WebFixture::ErrorOf(post), "use GET");
}

void WebHistoryTest::storeFaults_data()
{
    QTest::addColumn<int>("goodReads");
    QTest::addColumn<bool>("daysFail");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::newRow("entries") << 0 << false << QByteArray("") << 503;
    QTest::newRow("days") << 1000 << true << QByteArray("") << 503;
    QTest::newRow("csv, its first page") << 0 << false << QByteArray("?format=csv") << 503;
    QTest::newRow("csv, a later page") << 1 << false << QByteArray("?format=csv") << 200;
}

// A file that cannot be read: 503 with the store's reason; a CSV file whose later page
// cannot be read is cut short, so that it never looks whole.
void WebHistoryTest::storeFaults()
{
    QFETCH(int, goodReads);
    QFETCH(bool, daysFail);
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    Record(Seconds(Berlin("2026-12-16T12:00:00"), 1500));
    WatchedReader failing(*m_store);
    failing.goodReads = goodReads;
    failing.daysFail = daysFail;
    f->server->ShowHistory(failing);
    const HttpResponse response = Get(query);
    QCOMPARE(response.status, status);
    if (status == 503) {
        QCOMPARE(response.contentType, QByteArray("application/json"));
        QCOMPARE(WebFixture::ErrorOf(response), "the switching history cannot be read: disk I/O error");
    } else {
        QVERIFY(response.pieces); // cut short
        QCOMPARE(CsvRows(response.body).size(), 1000);
    }
}

QTEST_MAIN(WebHistoryTest)
#include "test_web_history.moc"
