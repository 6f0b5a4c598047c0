// The page's API on the real window and the recording port: every route with good and
// bad bodies in the modes that take or refuse it. A command writes exactly the bytes
// the window's click writes; a refusal carries the control surface's own text, which
// is what MQTT answers for the same command, with the status of its kind.

#include "WebTestSupport.h"

#include <QJsonArray>

namespace {

struct Step {
    QByteArray method, path, body;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class WebApiTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void routes_data();
    void routes();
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
    f->window.SetClock(QDateTime(QDate(2026, 12, 16), QTime(18, 30, 0))); // a Wednesday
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
    const QString onOff = "send {\"on\": true} or {\"on\": false}";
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
                                      << QByteArray(R"({"on":"ON"})") << 422 << onOff << std::vector<int>{};
    QTest::newRow("relay extra field") << none << QByteArray("POST") << QByteArray("/api/relay/1")
                                       << QByteArray(R"({"on":true,"x":1})") << 422 << onOff << std::vector<int>{};
    QTest::newRow("relay no JSON") << none << QByteArray("POST") << QByteArray("/api/relay/1") << QByteArray("on")
                                   << 400 << "the body must be a JSON object" << std::vector<int>{};
    QTest::newRow("relay by PUT") << none << QByteArray("PUT") << QByteArray("/api/relay/1") << QByteArray(R"({"on":true})")
                                  << 405 << "use POST" << std::vector<int>{};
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

    for (const Step &step : before) {
        const HttpResponse response = f->Send(step.method, step.path, step.body);
        QVERIFY2(response.status == 200, qPrintable(step.path + ": " + response.body));
    }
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
