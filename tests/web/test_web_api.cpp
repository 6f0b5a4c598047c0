// The page's API on the real window and the recording port: every route with good and
// bad bodies in the modes that take or refuse it. A command writes exactly the bytes
// the window's click writes; a refusal carries the control surface's own text, which
// is what MQTT answers for the same command, with the status of its kind.

#include "WebTestSupport.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

struct Step {
    QByteArray method, path, body;
};

const QString RelayShapes = R"(send {"on": true|false}, {"on": true|false, "for_ms": whole ms, 0 for the relay's own length} or {"toggle": true})";

// Sends each step and fails the test on the first that is not taken.
void Run(WebFixture &f, const QList<Step> &steps)
{
    for (const Step &step : steps) {
        const HttpResponse response = f.Send(step.method, step.path, step.body);
        QVERIFY2(response.status == 200, qPrintable(step.path + ": " + response.body));
    }
}

// The clock of every test here: a Wednesday evening, in the machine's zone.
QDateTime Wednesday()
{
    return QDateTime(QDate(2026, 12, 16), QTime(18, 30, 0));
}

const GeoPoint Berlin{52.52, 13.405};

// The same evening on Berlin's clocks, for the sun times of a box there.
QDateTime WednesdayInBerlin()
{
    return QDateTime(Wednesday().date(), Wednesday().time(), QTimeZone("Europe/Berlin"));
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(std::optional<GeoPoint>)

class WebApiTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void routes_data();
    void routes();
    void relayRoutes_data();
    void relayRoutes();
    void stateCarriesNamesAndPulses();
    void sunTimesInTheState_data();
    void sunTimesInTheState();
    void locationInTheState_data();
    void locationInTheState();
    void relayCommandsPassTheGuards_data();
    void relayCommandsPassTheGuards();
    void stateShowsValuesAndEnabledControls();
    void portFailure();
    void eventStreamStartsWithTheState();

private:
    std::unique_ptr<WebFixture> f;
};

void WebApiTest::init()
{
    f = std::make_unique<WebFixture>();
    f->FetchToken();
    f->window.SetClock(Wednesday());
}

void WebApiTest::cleanup()
{
    f.reset();
}

void WebApiTest::routes_data()
{
    QTest::addColumn<QList<Step>>("before");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");           // the refusal's text; empty when done
    QTest::addColumn<std::vector<int>>("writes"); // to the data register, after "before"

    const QList<Step> none;
    const auto mode = [](const char *word) {
        return Step{"POST", "/api/mode", QByteArray("{\"mode\":\"") + word + "\"}"};
    };
    const QString modes = "mode must be manual, light_show, time_point, time_period";

    // Relays, numbered as MQTT numbers them: relay 1 is D7.
    QTest::newRow("relay 1 on") << none << QByteArray("POST") << QByteArray("/api/relay/1") << QByteArray(R"({"on":true})")
                                << 200 << "" << std::vector<int>{0x80};
    QTest::newRow("relay 8 on") << none << QByteArray("POST") << QByteArray("/api/relay/8") << QByteArray(R"({"on":true})")
                                << 200 << "" << std::vector<int>{0x01};
    QTest::newRow("relay 3 off, already off") << none << QByteArray("POST") << QByteArray("/api/relay/3")
                                              << QByteArray(R"({"on":false})") << 200 << "" << std::vector<int>{};
    QTest::newRow("relay 9") << none << QByteArray("POST") << QByteArray("/api/relay/9") << QByteArray(R"({"on":true})")
                             << 422 << "no relay 9; relays are 1 to 8" << std::vector<int>{};
    QTest::newRow("relay 0") << none << QByteArray("POST") << QByteArray("/api/relay/0") << QByteArray(R"({"on":true})")
                             << 422 << "no relay 0; relays are 1 to 8" << std::vector<int>{};
    QTest::newRow("relay x") << none << QByteArray("POST") << QByteArray("/api/relay/x") << QByteArray(R"({"on":true})")
                             << 404 << "no such resource" << std::vector<int>{};
    QTest::newRow("relay on as text") << none << QByteArray("POST") << QByteArray("/api/relay/1")
                                      << QByteArray(R"({"on":"ON"})") << 422 << RelayShapes << std::vector<int>{};
    QTest::newRow("relay extra field") << none << QByteArray("POST") << QByteArray("/api/relay/1")
                                       << QByteArray(R"({"on":true,"x":1})") << 422 << RelayShapes << std::vector<int>{};
    QTest::newRow("relay no JSON") << none << QByteArray("POST") << QByteArray("/api/relay/1") << QByteArray("on")
                                   << 400 << "the body must be a JSON object" << std::vector<int>{};
    QTest::newRow("relay by DELETE") << none << QByteArray("DELETE") << QByteArray("/api/relay/1")
                                     << QByteArray(R"({"on":true})") << 405 << "use POST, PUT" << std::vector<int>{};
    QTest::newRow("relay in light show") << QList<Step>{mode("light_show")} << QByteArray("POST")
                                         << QByteArray("/api/relay/2") << QByteArray(R"({"on":true})") << 409
                                         << "manual switching is disabled in light_show mode" << std::vector<int>{};
    QTest::newRow("relay in time point") << QList<Step>{mode("time_point")} << QByteArray("POST")
                                         << QByteArray("/api/relay/2") << QByteArray(R"({"on":true})") << 409
                                         << "manual switching is disabled in time_point mode" << std::vector<int>{};

    QTest::newRow("all on") << none << QByteArray("POST") << QByteArray("/api/all") << QByteArray(R"({"on":true})") << 200
                            << "" << std::vector<int>{0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xFF};
    QTest::newRow("all off after relay 1") << QList<Step>{{"POST", "/api/relay/1", R"({"on":true})"}} << QByteArray("POST")
                                           << QByteArray("/api/all") << QByteArray(R"({"on":false})") << 200 << ""
                                           << std::vector<int>{0x00, 0x00};
    QTest::newRow("all in light show") << QList<Step>{mode("light_show")} << QByteArray("POST") << QByteArray("/api/all")
                                       << QByteArray(R"({"on":true})") << 409 << "全开 is disabled in light_show mode"
                                       << std::vector<int>{};

    QTest::newRow("mode light show") << none << QByteArray("POST") << QByteArray("/api/mode")
                                     << QByteArray(R"({"mode":"light_show"})") << 200 << "" << std::vector<int>{0x00};
    QTest::newRow("mode older word") << none << QByteArray("POST") << QByteArray("/api/mode")
                                     << QByteArray(R"({"mode":"light-show"})") << 422 << modes << std::vector<int>{};
    QTest::newRow("mode number") << none << QByteArray("POST") << QByteArray("/api/mode") << QByteArray(R"({"mode":1})")
                                 << 422 << modes << std::vector<int>{};

    QTest::newRow("light show set") << QList<Step>{mode("light_show")} << QByteArray("PUT") << QByteArray("/api/light-show")
                                    << QByteArray(R"({"pattern":"flashing","delay":250})") << 200 << ""
                                    << std::vector<int>{};
    QTest::newRow("light show in manual") << none << QByteArray("PUT") << QByteArray("/api/light-show")
                                          << QByteArray(R"({"pattern":"running"})") << 409
                                          << "the light show is disabled in manual mode" << std::vector<int>{};
    QTest::newRow("light show pattern none") << QList<Step>{mode("light_show")} << QByteArray("PUT")
                                             << QByteArray("/api/light-show") << QByteArray(R"({"pattern":"none"})")
                                             << 422 << "pattern must be running or flashing" << std::vector<int>{};
    QTest::newRow("light show delay fraction") << QList<Step>{mode("light_show")} << QByteArray("PUT")
                                               << QByteArray("/api/light-show") << QByteArray(R"({"delay":2.5})") << 422
                                               << "delay must be a whole number of milliseconds or a text"
                                               << std::vector<int>{};
    QTest::newRow("light show start") << QList<Step>{mode("light_show"), {"PUT", "/api/light-show", R"({"pattern":"running"})"}}
                                      << QByteArray("POST") << QByteArray("/api/light-show/start") << QByteArray("{}")
                                      << 200 << "" << std::vector<int>{};
    QTest::newRow("light show delay too short")
        << QList<Step>{mode("light_show"), {"PUT", "/api/light-show", R"({"pattern":"running","delay":"150"})"}}
        << QByteArray("POST") << QByteArray("/api/light-show/start") << QByteArray("{}") << 422
        << "输入的延时数必须大于等于200" << std::vector<int>{};
    QTest::newRow("light show stop in manual") << none << QByteArray("POST") << QByteArray("/api/light-show/stop")
                                               << QByteArray("{}") << 409 << "the light show is disabled in manual mode"
                                               << std::vector<int>{};
    QTest::newRow("light show start with a body") << QList<Step>{mode("light_show")} << QByteArray("POST")
                                                  << QByteArray("/api/light-show/start") << QByteArray(R"({"now":1})")
                                                  << 422 << "send an empty object {}" << std::vector<int>{};

    QTest::newRow("time point arm on") << QList<Step>{mode("time_point")} << QByteArray("PUT")
                                       << QByteArray("/api/time-points/3")
                                       << QByteArray(R"({"chosen":true,"text":"18:30:01","on":true})") << 200 << ""
                                       << std::vector<int>{0x00, 0x00};
    QTest::newRow("time point row 9") << QList<Step>{mode("time_point")} << QByteArray("PUT")
                                      << QByteArray("/api/time-points/9") << QByteArray(R"({"on":true})") << 422
                                      << "no time-point row 9; rows are 1 to 8" << std::vector<int>{};
    QTest::newRow("time point in manual") << none << QByteArray("PUT") << QByteArray("/api/time-points/1")
                                          << QByteArray(R"({"text":"18:30:01"})") << 409
                                          << "the time of row 1 is disabled in manual mode" << std::vector<int>{};
    QTest::newRow("time point text with control character")
        << QList<Step>{mode("time_point")} << QByteArray("PUT") << QByteArray("/api/time-points/1")
        << QByteArray(R"({"text":"18:30\n01"})") << 422
        << "the time of row 1: a text of at most 32767 characters without control characters" << std::vector<int>{};

    const QByteArray page2 = R"({"days":[false,false,true,false,false,false,false],
        "periods":[{"enabled":true,"from":"18:30:00","to":"18:30:05"},{"enabled":false},{"enabled":false}]})";
    QTest::newRow("schedule page in manual") << none << QByteArray("PUT") << QByteArray("/api/schedule/2") << page2 << 409
                                             << "the weekdays of page 2 is disabled in manual mode" << std::vector<int>{};
    QTest::newRow("schedule page") << QList<Step>{mode("time_period")} << QByteArray("PUT") << QByteArray("/api/schedule/2")
                                   << page2 << 200 << "" << std::vector<int>{};
    QTest::newRow("schedule six days") << QList<Step>{mode("time_period")} << QByteArray("PUT")
                                       << QByteArray("/api/schedule/2") << QByteArray(R"({"days":[true,true,true,true,true,true]})")
                                       << 422 << "days must be 7 times true or false, Monday first" << std::vector<int>{};
    QTest::newRow("schedule page 9") << QList<Step>{mode("time_period")} << QByteArray("PUT") << QByteArray("/api/schedule/9")
                                     << QByteArray(R"({"days":[true,true,true,true,true,true,true]})") << 422
                                     << "no schedule page 9; pages are 1 to 8" << std::vector<int>{};
    QTest::newRow("schedule overnight") << QList<Step>{mode("time_period")} << QByteArray("PUT")
                                        << QByteArray("/api/schedule/3") << QByteArray(R"({"overnight":true})") << 200 << ""
                                        << std::vector<int>{};
    QTest::newRow("schedule overnight not a flag")
        << QList<Step>{mode("time_period")} << QByteArray("PUT") << QByteArray("/api/schedule/3")
        << QByteArray(R"({"overnight":"yes"})") << 422 << "overnight must be true or false" << std::vector<int>{};
    QTest::newRow("schedule overnight in manual") << none << QByteArray("PUT") << QByteArray("/api/schedule/3")
                                                  << QByteArray(R"({"overnight":true})") << 409
                                                  << "the overnight setting of page 3 is disabled in manual mode"
                                                  << std::vector<int>{};
    QList<Step> armed{mode("time_period")};
    for (int page = 1; page <= 8; ++page) {
        armed << Step{"PUT", "/api/schedule/" + QByteArray::number(page),
                      page == 2 ? page2 : QByteArray(R"({"periods":[{"enabled":false},{"enabled":false},{"enabled":false}]})")};
    }
    QTest::newRow("schedule arm") << armed << QByteArray("POST") << QByteArray("/api/schedule/arm") << QByteArray("{}")
                                  << 200 << "" << std::vector<int>{};
    QTest::newRow("schedule edit while armed")
        << (QList<Step>(armed) << Step{"POST", "/api/schedule/arm", "{}"}) << QByteArray("PUT")
        << QByteArray("/api/schedule/2") << page2 << 409
        << "the weekdays of page 2 is disabled until the schedule is stopped" << std::vector<int>{};
    QTest::newRow("schedule stop, not armed") << QList<Step>{mode("time_period")} << QByteArray("POST")
                                              << QByteArray("/api/schedule/stop") << QByteArray("{}") << 409
                                              << "the schedule is not armed" << std::vector<int>{};
    QTest::newRow("schedule arm with a bad time")
        << QList<Step>{mode("time_period"), {"PUT", "/api/schedule/4", R"({"periods":[{},{"to":"25:00:00"},{}]})"}}
        << QByteArray("POST") << QByteArray("/api/schedule/arm") << QByteArray("{}") << 422
        << "'25:00:00' is not a valid time" << std::vector<int>{};

    QTest::newRow("port base") << none << QByteArray("PUT") << QByteArray("/api/port") << QByteArray(R"({"base":"0x3bc"})")
                               << 200 << "" << std::vector<int>{};
    QTest::newRow("port base unknown") << none << QByteArray("PUT") << QByteArray("/api/port")
                                       << QByteArray(R"({"base":"0x999"})") << 422 << "base must be 0x278, 0x378, 0x3bc"
                                       << std::vector<int>{};
    QTest::newRow("no such command") << none << QByteArray("POST") << QByteArray("/api/reboot") << QByteArray("{}") << 404
                                     << "no such resource" << std::vector<int>{};
}

void WebApiTest::routes()
{
    QFETCH(QList<Step>, before);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(std::vector<int>, writes);

    Run(*f, before);
    f->window.port.Clear();
    const HttpResponse response = f->Send(method, path, body);
    QCOMPARE(WebFixture::ErrorOf(response), error);
    QCOMPARE(response.status, status);
    QCOMPARE(response.contentType, QByteArray("application/json"));
    QCOMPARE(f->window.port.OutputWrites(), writes);
    if (status == 200) // answered with the new state
        QVERIFY(QJsonDocument::fromJson(response.body).object().contains("relays"));
    QVERIFY(f->window.platform.dialogs.messages.isEmpty());
}

// The relays' own routes: switched, pulsed, toggled, several in one write, named.
// Relay n is bit 8 - n of the port, as in the table above.
void WebApiTest::relayRoutes_data()
{
    QTest::addColumn<QList<Step>>("before");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<std::vector<int>>("writes");

    const QList<Step> none;
    const Step lightShow{"POST", "/api/mode", R"({"mode":"light_show"})"};
    const Step relay2On{"POST", "/api/relay/2", R"({"on":true})"};
    const Step relay3Length{"PUT", "/api/relay/3", R"({"pulseMs":500})"};
    const auto row = [](const char *name, const QList<Step> &before, const char *method, const char *path,
                        const char *body, int status, const QString &error, std::vector<int> writes) {
        QTest::newRow(name) << before << QByteArray(method) << QByteArray(path) << QByteArray(body) << status << error
                            << writes;
    };
    const QString pulseRange = "a pulse lasts 10 ms to 86400000 ms";
    const QString lists = R"(send {"on"?: [relays], "off"?: [relays], "toggle"?: [relays]}, each relay a whole number)";
    const QString manualOnly = "manual switching is disabled in light_show mode";

    // Pulses: on (or off) now; the end is the timer's, tested below.
    row("pulse on", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":300})", 200, "", {0x40});
    row("pulse off", {relay2On}, "POST", "/api/relay/2", R"({"on":false,"for_ms":10})", 200, "", {0x00});
    row("pulse of its own length", {relay3Length}, "POST", "/api/relay/3", R"({"on":true,"for_ms":0})", 200, "", {0x20});
    row("pulse of a day", none, "POST", "/api/relay/8", R"({"on":true,"for_ms":86400000})", 200, "", {0x01});
    row("pulse without a length of its own", none, "POST", "/api/relay/3", R"({"on":true,"for_ms":0})", 422,
        "relay 3 has no pulse length of its own: give one", {});
    row("pulse too short", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":9})", 422, pulseRange, {});
    row("pulse a day and a bit", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":86400001})", 422, pulseRange, {});
    row("pulse beyond an int", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":1e12})", 422, pulseRange, {});
    row("pulse negative", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":-300})", 422, pulseRange, {});
    row("pulse of relay 9", none, "POST", "/api/relay/9", R"({"on":true,"for_ms":300})", 422,
        "no relay 9; relays are 1 to 8", {});
    row("pulse in light show", {lightShow}, "POST", "/api/relay/2", R"({"on":true,"for_ms":300})", 409, manualOnly, {});
    row("pulse of a fraction", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":2.5})", 422, RelayShapes, {});
    row("pulse length as text", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":"300"})", 422, RelayShapes, {});
    row("pulse length null", none, "POST", "/api/relay/2", R"({"on":true,"for_ms":null})", 422, RelayShapes, {});
    row("pulse without on", none, "POST", "/api/relay/2", R"({"for_ms":300})", 422, RelayShapes, {});

    // Toggles: from what the port holds.
    row("toggle on", none, "POST", "/api/relay/4", R"({"toggle":true})", 200, "", {0x10});
    row("toggle off", {{"POST", "/api/relay/4", R"({"on":true})"}}, "POST", "/api/relay/4", R"({"toggle":true})", 200, "",
        {0x00});
    row("toggle relay 9", none, "POST", "/api/relay/9", R"({"toggle":true})", 422, "no relay 9; relays are 1 to 8", {});
    row("toggle relay 0", none, "POST", "/api/relay/0", R"({"toggle":true})", 422, "no relay 0; relays are 1 to 8", {});
    row("toggle in light show", {lightShow}, "POST", "/api/relay/4", R"({"toggle":true})", 409, manualOnly, {});
    row("toggle false", none, "POST", "/api/relay/4", R"({"toggle":false})", 422, RelayShapes, {});
    row("toggle and on", none, "POST", "/api/relay/4", R"({"toggle":true,"on":true})", 422, RelayShapes, {});
    row("empty relay command", none, "POST", "/api/relay/4", "{}", 422, RelayShapes, {});

    // A relay's name and default pulse length: taken in every mode, nothing written.
    row("name and length", none, "PUT", "/api/relay/5", R"({"name":" 水泵 ","pulseMs":500})", 200, "", {});
    row("name in light show", {lightShow}, "PUT", "/api/relay/5", R"({"name":"水泵"})", 200, "", {});
    row("no name, no length", none, "PUT", "/api/relay/5", R"({"name":"","pulseMs":0})", 200, "", {});
    row("name of 33 letters", none, "PUT", "/api/relay/5", "{\"name\":\"" + QByteArray(33, 'a') + "\"}", 422,
        "a relay's name is at most 32 letters, digits, marks, blanks or symbols on one line", {});
    row("name turning the text around", none, "PUT", "/api/relay/5", "{\"name\":\"\\u202e泵水\"}", 422,
        "a relay's name is at most 32 letters, digits, marks, blanks or symbols on one line", {});
    row("name over two lines", none, "PUT", "/api/relay/5", R"({"name":"水\n泵"})", 422,
        "a relay's name is at most 32 letters, digits, marks, blanks or symbols on one line", {});
    row("length too short", none, "PUT", "/api/relay/5", R"({"pulseMs":5})", 422,
        "a pulse lasts 10 ms to 86400000 ms; 0 for none", {});
    row("name of relay 9", none, "PUT", "/api/relay/9", R"({"name":"水泵"})", 422, "no relay 9; relays are 1 to 8", {});
    row("name as a number", none, "PUT", "/api/relay/5", R"({"name":5})", 422, R"(name must be a text, "" for none)", {});
    row("length as text", none, "PUT", "/api/relay/5", R"({"pulseMs":"500"})", 422,
        "pulseMs must be a whole number of milliseconds, 0 for none", {});
    row("switched by PUT", none, "PUT", "/api/relay/5", R"({"on":true})", 422,
        R"(unknown field 'on'; send {"name"?: text, "pulseMs"?: whole ms})", {});
    row("settings not an object", none, "PUT", "/api/relay/5", R"(["水泵"])", 400, "the body must be a JSON object", {});

    // Several relays in one write: 1 and 8 on, 2 off, 3 toggled.
    row("several in one write", {relay2On}, "POST", "/api/relays", R"({"on":[1,8],"off":[2],"toggle":[3]})", 200, "",
        {0xA1});
    row("one list", none, "POST", "/api/relays", R"({"on":[5,6,6]})", 200, "", {0x0C});
    row("no lists", none, "POST", "/api/relays", "{}", 200, "", {});
    row("a relay in two lists", none, "POST", "/api/relays", R"({"on":[1],"off":[1]})", 422,
        "a relay may be named once: on, off or toggle", {});
    row("relay 9 in a list", none, "POST", "/api/relays", R"({"on":[1,9]})", 422, "no relay 9; relays are 1 to 8", {});
    row("relay 0 in a list", none, "POST", "/api/relays", R"({"toggle":[0]})", 422, "no relay 0; relays are 1 to 8", {});
    row("relay 257 in a list", none, "POST", "/api/relays", R"({"on":[257]})", 422, "no relay 257; relays are 1 to 8", {});
    row("several in light show", {lightShow}, "POST", "/api/relays", R"({"on":[1]})", 409, manualOnly, {});
    row("a number for a list", none, "POST", "/api/relays", R"({"on":1})", 422, lists, {});
    row("a relay as text", none, "POST", "/api/relays", R"({"on":["1"]})", 422, lists, {});
    row("a relay as a fraction", none, "POST", "/api/relays", R"({"on":[1.5]})", 422, lists, {});
    row("an unknown list", none, "POST", "/api/relays", R"({"all":[1]})", 422, lists, {});
    row("several not JSON", none, "POST", "/api/relays", "on=1", 400, "the body must be a JSON object", {});
    row("several by PUT", none, "PUT", "/api/relays", R"({"on":[1]})", 405, "use POST", {});
}

void WebApiTest::relayRoutes()
{
    routes();
}

// The state names each relay, its default pulse length and the pulse running on it,
// until the pulse's timer ends it; a name is sent as the operator gave it, markup and all.
void WebApiTest::stateCarriesNamesAndPulses()
{
    const QString name = "<img src=x onerror=alert(1)>水泵";
    const QByteArray settings = QJsonDocument(QJsonObject{{"name", name}, {"pulseMs", 400}}).toJson();
    QCOMPARE(f->Send("PUT", "/api/relay/2", settings).status, 200);
    QCOMPARE(f->Send("POST", "/api/relay/2", R"({"on":true,"for_ms":0})").status, 200);
    const auto relays = [this] {
        return QJsonDocument::fromJson(f->Send("GET", "/api/state").body).object()["relays"].toArray();
    };
    const QJsonObject pulsing = relays()[1].toObject();
    QCOMPARE(pulsing["name"].toString(), name);
    QCOMPARE(pulsing["pulseMs"].toInt(), 400);
    const QJsonObject pulse = pulsing["pulse"].toObject();
    QCOMPARE(QDateTime::fromString(pulse["ends"].toString(), Qt::ISODateWithMs),
             f->window.platform.clock.now.addMSecs(400));
    QVERIFY2(QRegularExpression(R"((Z|[+-]\d\d:\d\d)$)").match(pulse["ends"].toString()).hasMatch(),
             qPrintable(pulse["ends"].toString()));
    QCOMPARE(pulse["endsOn"].toBool(true), false);
    const QJsonObject plain = relays()[0].toObject();
    QCOMPARE(plain["name"].toString("-"), "");
    QCOMPARE(plain["pulseMs"].toInt(-1), 0);
    QVERIFY(plain.contains("pulse") && plain["pulse"].isNull());

    f->window.port.Clear();
    f->control->PulseTimers[1]->Fire();
    QCOMPARE(f->window.port.OutputWrites(), std::vector<int>{0x00});
    QVERIFY(relays()[1].toObject()["pulse"].isNull());
}

void WebApiTest::sunTimesInTheState_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<GeoPoint>>("place");
    QTest::addColumn<QJsonValue>("sun"); // undefined: no "sun" at all
    const auto today = [](const QString &text) {
        const QDateTime now = WednesdayInBerlin();
        const QTime at = SunTimeOn(*ParseSunTime(text), now.date(), Berlin, now.timeZone()).value();
        return QJsonValue(QJsonObject{{"today", at.toString("HH:mm:ss")}});
    };
    QTest::newRow("not a sun time") << "18:00:00" << std::optional(Berlin) << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("sunset at Berlin") << "sunset" << std::optional(Berlin) << today("sunset");
    // Berlin's sunset is always after 15:00: twelve hours later is the next day.
    QTest::newRow("sunset+12:00, none today") << "日落+12:00" << std::optional(Berlin)
                                              << QJsonValue(QJsonObject{{"today", QJsonValue::Null}});
    QTest::newRow("sunset with no place") << "sunset" << std::optional<GeoPoint>() << QJsonValue(QJsonValue::Undefined);
}

// A sun time's clock time today as the box computes it, wherever a time is typed: a
// time point, a period's start and end; no other entry carries one.
void WebApiTest::sunTimesInTheState()
{
    QFETCH(QString, text);
    QFETCH(std::optional<GeoPoint>, place);
    QFETCH(QJsonValue, sun);
    f->window.SetClock(WednesdayInBerlin());
    f->control->SetQuietly([&](BoxModel &m) { m.location = place; });
    f->control->TypeTime(2, text);
    f->control->TypePeriodTime(4, 1, false, text);
    f->control->TypePeriodTime(4, 2, true, text);

    const QJsonObject state = QJsonDocument::fromJson(f->Send("GET", "/api/state").body).object();
    const QJsonArray rows = state["timePoints"].toArray();
    const QJsonArray periods = state["schedule"].toObject()["pages"].toArray()[4].toObject()["periods"].toArray();
    for (const QJsonValue entry : {rows[2].toObject()["text"], periods[1].toObject()["from"], periods[2].toObject()["to"]}) {
        QCOMPARE(entry.toObject()["text"].toString(), text);
        QCOMPARE(entry.toObject().value("sun"), sun);
    }
    QVERIFY(!rows[1].toObject()["text"].toObject().contains("sun"));
    QVERIFY(!periods[1].toObject()["to"].toObject().contains("sun"));
}

void WebApiTest::locationInTheState_data()
{
    QTest::addColumn<std::optional<GeoPoint>>("place");
    QTest::addColumn<QJsonValue>("location");
    QTest::newRow("none") << std::optional<GeoPoint>() << QJsonValue();
    QTest::newRow("Berlin") << std::optional(Berlin)
                            << QJsonValue(QJsonObject{{"latitude", 52.52}, {"longitude", 13.405}});
    QTest::newRow("south and west") << std::optional(GeoPoint{-33.45, -70.67})
                                    << QJsonValue(QJsonObject{{"latitude", -33.45}, {"longitude", -70.67}});
}

// The box's place for sun times, north and east positive, null where none was given.
void WebApiTest::locationInTheState()
{
    QFETCH(std::optional<GeoPoint>, place);
    QFETCH(QJsonValue, location);
    f->control->SetQuietly([&](BoxModel &m) { m.location = place; });
    const QJsonObject state = QJsonDocument::fromJson(f->Send("GET", "/api/state").body).object();
    QVERIFY(state.contains("location"));
    QCOMPARE(state["location"], location);
}

void WebApiTest::relayCommandsPassTheGuards_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    const QList<std::array<const char *, 3>> commands = {
        {"POST", "/api/relay/1", R"({"toggle":true})"},
        {"POST", "/api/relay/1", R"({"on":true,"for_ms":300})"},
        {"PUT", "/api/relay/1", R"({"name":"<b>x</b>","pulseMs":300})"},
        {"POST", "/api/relays", R"({"on":[1,2]})"},
    };
    for (const auto &[method, path, body] : commands)
        QTest::addRow("%s %s %s", method, path, body) << QByteArray(method) << QByteArray(path) << QByteArray(body);
}

// Each relay command refused without the session, its token, the page's origin or a
// JSON type, as every command is: nothing written, nothing named.
void WebApiTest::relayCommandsPassTheGuards()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    const auto replaced = [](HttpRequest request, const QByteArray &header, const QByteArray &value) {
        request.headers.removeIf([&](const auto &pair) { return pair.first == header; });
        if (!value.isEmpty())
            request.headers.append({header, value});
        return request;
    };
    const HttpRequest request = f->Request(method, path, body);
    const QList<std::pair<HttpRequest, int>> forged = {
        {replaced(request, "cookie", "tolvane_session=forged"), 401},
        {replaced(request, "x-tolvane-csrf", {}), 403},
        {replaced(request, "x-tolvane-csrf", "forged"), 403},
        {replaced(request, "origin", "http://evil.example"), 403},
        {replaced(request, "sec-fetch-site", "cross-site"), 403},
        {replaced(request, "content-type", "text/plain"), 415},
    };
    for (const auto &[attempt, status] : forged)
        QCOMPARE(f->server->Handle(attempt).status, status);
    QCOMPARE(f->window.port.OutputWrites(), std::vector<int>{});
    QCOMPARE(f->control->State().relayInfo[0], ControlState::Relay{});
    QCOMPARE(f->server->Handle(request).status, 200); // the same request, unforged
}

// The state names each control's value and whether a command for it is taken now.
void WebApiTest::stateShowsValuesAndEnabledControls()
{
    QCOMPARE(f->Send("POST", "/api/relay/2", R"({"on":true})").status, 200);
    QCOMPARE(f->Send("POST", "/api/mode", R"({"mode":"time_point"})").status, 200);
    const HttpResponse response = f->Send("GET", "/api/state");
    QCOMPARE(response.status, 200);
    const QJsonObject state = QJsonDocument::fromJson(response.body).object();
    QCOMPARE(state["mode"].toString(), "time_point");
    QCOMPARE(state["clock"].toString(), f->control->Clock());
    QCOMPARE(state["base"].toString(), "0x378");
    const QJsonObject relay2 = state["relays"].toArray()[1].toObject();
    QCOMPARE(relay2["on"].toBool(), true);
    QCOMPARE(relay2["enabled"].toBool(), false);
    QCOMPARE(state["allOnOffEnabled"].toBool(), false);
    const QJsonObject row1 = state["timePoints"].toArray()[0].toObject();
    QCOMPARE(row1["text"].toObject()["enabled"].toBool(), true);
    QCOMPARE(state["timePoints"].toArray().size(), 8);
    const QJsonObject schedule = state["schedule"].toObject();
    QCOMPARE(schedule["pages"].toArray().size(), 8);
    QCOMPARE(schedule["pages"].toArray()[0].toObject()["days"].toArray().size(), 7);
    QCOMPARE(schedule["pages"].toArray()[0].toObject()["periods"].toArray().size(), 3);
    QCOMPARE(schedule["pages"].toArray()[0].toObject()["overnight"].toObject()["on"].toBool(), false);
    QCOMPARE(schedule["armEnabled"].toBool(), false);
}

// The port refusing a write: 502 with the error box's text, and the log line.
void WebApiTest::portFailure()
{
    f->window.port.failWrites = true;
    const HttpResponse response = f->Send("POST", "/api/relay/1", R"({"on":true})");
    QCOMPARE(response.status, 502);
    QCOMPARE(WebFixture::ErrorOf(response), f->control->SetRelay(1, true).reason);
    QVERIFY(!WebFixture::ErrorOf(response).isEmpty());
    QVERIFY(f->window.platform.dialogs.errors.isEmpty());
}

// An event stream opens with the whole state, and follows a change made in the window.
void WebApiTest::eventStreamStartsWithTheState()
{
    const HttpResponse response = f->Send("GET", "/events");
    QCOMPARE(response.status, 200);
    QVERIFY(response.eventStream);
    QCOMPARE(response.contentType, QByteArray("text/event-stream"));
    const QByteArray marker = "event: state\ndata: ";
    const qsizetype at = response.body.indexOf(marker);
    QVERIFY(at >= 0);
    const QByteArray data = response.body.mid(at + marker.size()).split('\n').first();
    const QJsonObject state = QJsonDocument::fromJson(data).object();
    QCOMPARE(state["mode"].toString(), "manual");
    QCOMPARE(state["relays"].toArray().size(), 8);
}

QTEST_MAIN(WebApiTest)
#include "test_web_api.moc"
