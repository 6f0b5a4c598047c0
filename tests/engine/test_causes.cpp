// Every output write says why it was made: the window unless someone else said so, a
// face's command under its caller, each timer of the box with its row, period or
// relay. A refused write says so with the byte it meant.

#include "BoxFixture.h"
#include "platform/Errors.h"
#include "platform/Timer.h"

#include <QTest>
#include <memory>

namespace {

struct Written {
    int before, after;
    QString kind, detail;
    bool operator==(const Written &) const = default;
};

using Writes = QList<Written>;

} // namespace

Q_DECLARE_METATYPE(Written)

class CausesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void eachWriteSaysWhy_data();
    void eachWriteSaysWhy();
    void refusedWriteSaysWhatWasMeant();

private:
    std::unique_ptr<BoxFixture> f;
    Writes m_writes;
};

void CausesTest::init()
{
    f = std::make_unique<BoxFixture>();
    f->box.ReadBackAfterWrites();
    m_writes.clear();
    connect(&f->box, &BoxControl::OutputsWritten, &f->box, [this](quint8 before, quint8 after, const Cause &cause) {
        m_writes << Written{before, after, cause.kind, cause.detail};
    });
}

void CausesTest::cleanup()
{
    f.reset();
}

void CausesTest::eachWriteSaysWhy_data()
{
    QTest::addColumn<std::function<void(BoxFixture &)>>("act");
    QTest::addColumn<Writes>("writes");
    using Act = std::function<void(BoxFixture &)>;
    const QString window = QStringLiteral("window");
    QTest::newRow("a click in the window") << Act([](BoxFixture &b) { b.box.TickManualBox(0, true); })
                                           << Writes{{0, 0x80, window, ""}};
    QTest::newRow("a face's command, then the window again") << Act([](BoxFixture &b) {
        {
            const BoxControl::Caller caller(b.box, {QStringLiteral("mqtt"), QStringLiteral("tolvane/a/relay/2/set")});
            QVERIFY(b.box.SetRelay(2, true).Ok());
        }
        b.box.TickManualBox(0, true);
    }) << Writes{{0, 0x40, "mqtt", "tolvane/a/relay/2/set"}, {0x40, 0xC0, window, ""}};
    QTest::newRow("a caller inside a caller") << Act([](BoxFixture &b) {
        const BoxControl::Caller outer(b.box, {QStringLiteral("web"), QStringLiteral("session 1")});
        {
            const BoxControl::Caller inner(b.box, {QStringLiteral("restore"), QString()});
            QVERIFY(b.box.SetRelay(8, true).Ok());
        }
        QVERIFY(b.box.SetRelay(8, false).Ok());
    }) << Writes{{0, 0x01, "restore", ""}, {0x01, 0, "web", "session 1"}};
    QTest::newRow("a time point at its second") << Act([](BoxFixture &b) {
        b.box.PickMode(ControlMode::TimePoint);
        b.box.PickTimePointRow(1);
        b.box.TypeTime(1, QStringLiteral("17:00:05"));
        b.box.TickOnBox(1, true);
        b.platform.clock.now = b.platform.clock.now.addSecs(5);
        b.box.Timer3->Fire();
    }) << Writes{{0, 0, window, ""}, {0, 0, window, ""}, {0, 0, window, ""}, {0, 0x40, "time-point", "row 2"}};
    QTest::newRow("a pulse's end") << Act([](BoxFixture &b) {
        QVERIFY(b.box.Pulse(3, true, 100).Ok());
        b.box.PulseTimers[2]->Fire();
    }) << Writes{{0, 0x20, window, ""}, {0x20, 0, "pulse-end", "relay 3"}};
    QTest::newRow("a light-show step") << Act([](BoxFixture &b) {
        b.box.PickMode(ControlMode::LightShow);
        b.box.PickPattern(Pattern::Running);
        b.box.Button1Click();
        b.box.Timer2->Fire();
    }) << Writes{{0, 0, window, ""}, {0, 0xE0, "light-show", "step"}};
    // Wednesday 17:00:00: page 1's first period switches its channel (D0) on, and each
    // other page keeps its own off.
    Writes schedule{{0, 0, window, ""}, {0, 0x01, "schedule", "page 1, period 1"}};
    for (int page = 2; page <= Channels; ++page)
        schedule << Written{0x01, 0x01, "schedule", QStringLiteral("page %1").arg(page)};
    QTest::newRow("a schedule tick") << Act([](BoxFixture &b) {
        b.box.PickMode(ControlMode::TimePeriod);
        b.box.Button5Click();
        b.box.Timer5->Fire();
    }) << schedule;
}

void CausesTest::eachWriteSaysWhy()
{
    QFETCH(std::function<void(BoxFixture &)>, act);
    QFETCH(Writes, writes);
    act(*f);
    QCOMPARE(m_writes, writes);
}

void CausesTest::refusedWriteSaysWhatWasMeant()
{
    QList<std::tuple<int, QString, QString>> refused;
    connect(&f->box, &BoxControl::OutputsWriteFailed, &f->box,
            [&](quint8 meant, const Cause &cause, const QString &) { refused << std::tuple(int(meant), cause.kind, cause.detail); });
    f->port.failWrites = true;
    {
        const BoxControl::Caller caller(f->box, {QStringLiteral("web"), QStringLiteral("session 2 from 127.0.0.1")});
        QCOMPARE(int(f->box.SetRelay(1, true).kind), int(Outcome::PortFailed));
    }
    QCOMPARE(refused, (QList<std::tuple<int, QString, QString>>{{0x80, "web", "session 2 from 127.0.0.1"}}));
    QCOMPARE(m_writes, Writes{});
}

QTEST_GUILESS_MAIN(CausesTest)
#include "test_causes.moc"
