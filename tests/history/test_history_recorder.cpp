// The history is fed from the box's writes and reads: only what changed the outputs,
// with its cause, the light show by its start and stop, a port error once, a board
// that answers again, another program's byte, and the program's start and end.

#include "../engine/BoxFixture.h"
#include "history/HistoryRecorder.h"
#include "platform/Timer.h"

#include <QTest>
#include <memory>

namespace {

// What the tests compare of a HistoryEntry: the output byte before and after, the cause and the
// detail. The time is left out, so expected lists need no clock values.
struct Entry {
    int before, after;
    QString cause, detail;
    bool operator==(const Entry &) const = default;
};

using Entries = QList<Entry>;
using Act = std::function<void(BoxFixture &)>;

// Heads every expected list, because the recorder's first entry is the program's start. Tests that
// index m_entries directly therefore find the first action at 1.
const Entry Started{0, 0, "start", "Tolvane started and wrote every relay off"};

} // namespace

Q_DECLARE_METATYPE(Entry)

namespace QTest {
// Lets QCOMPARE print the entries that differ. Qt Test frees the returned text with delete[],
// which is why it comes from qstrdup. The bytes appear in decimal, so 0x80 reads as 128.
template <>
char *toString(const Entry &e)
{
    return qstrdup(QStringLiteral("{%1, %2, %3, %4}").arg(e.before).arg(e.after).arg(e.cause, e.detail).toUtf8());
}
} // namespace QTest

// Qt Test calls init and cleanup around each data row as well as each plain test, so every row
// starts with a new box, a new recorder and an empty list.
class HistoryRecorderTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void recordsWhatChanged_data();
    void recordsWhatChanged();
    void entriesCarryTheBoxClockAndTheEnd();
    void addsNoPortAccess();

private:
    std::unique_ptr<BoxFixture> f;
    std::unique_ptr<HistoryRecorder> recorder;
    QList<HistoryEntry> m_entries;
    Entries Recorded() const;
};

void HistoryRecorderTest::init()
{
    // The box must exist before the recorder, which is built on it. The list is emptied before the
    // recorder is made, so that nothing it reports from then on is lost.
    f = std::make_unique<BoxFixture>();
    m_entries.clear();
    recorder = std::make_unique<HistoryRecorder>(f->box, [this](const HistoryEntry &entry) { m_entries << entry; });
}

void HistoryRecorderTest::cleanup()
{
    // The recorder goes before the box it was built on. Destroying it also reports the end entry
    // through the callback, so m_entries must still be alive. Left to the members' own
    // destruction, m_entries would go first, being declared last.
    recorder.reset();
    f.reset();
}

Entries HistoryRecorderTest::Recorded() const
{
    Entries entries;
    for (const HistoryEntry &e : m_entries)
        entries << Entry{e.before, e.after, e.cause, e.detail};
    return entries;
}

void HistoryRecorderTest::recordsWhatChanged_data()
{
    // Each row is an action run on the fresh box and the full list of entries it must leave. A
    // failing check inside an action returns from that lambda only; recordsWhatChanged still goes
    // on to compare the lists.
    QTest::addColumn<Act>("act");
    QTest::addColumn<Entries>("entries");
    const QString window = QStringLiteral("window");
    // All on switches the relays one by one: each write that changed the outputs is one
    // entry, the writes of bytes the port already held none.
    QTest::newRow("clicks, all on twice") << Act([](BoxFixture &b) {
        // Box 0 is the highest bit: index 0 gives 0x80 and index 5 gives 0x80 >> 5 = 0x04,
        // together 0x84. All on then adds the six missing bits from the top down, and the second
        // click adds no entry.
        b.box.TickManualBox(0, true);
        b.box.TickManualBox(5, true);
        b.box.Button2Click();
        b.box.Button2Click();
    }) << Entries{Started, {0, 0x80, window, ""}, {0x80, 0x84, window, ""}, {0x84, 0xC4, window, ""},
                  {0xC4, 0xE4, window, ""}, {0xE4, 0xF4, window, ""}, {0xF4, 0xFC, window, ""},
                  {0xFC, 0xFE, window, ""}, {0xFE, 0xFF, window, ""}};
    // Two writes within one lamp refresh: each entry starts from the one before, not
    // from the last byte read back.
    QTest::newRow("a face's pulse and its end") << Act([](BoxFixture &b) {
        // The caller stays in scope when the timer fires, yet the end of the pulse must be
        // recorded as "pulse-end". Relays count from 1 here: relay 3 is bit 0x20 and its timer has
        // index 2.
        const BoxControl::Caller caller(b.box, {QStringLiteral("mqtt"), QStringLiteral("tolvane/a/relay/3/pulse")});
        QVERIFY(b.box.Pulse(3, true, 100).Ok());
        b.box.PulseTimers[2]->Fire();
    }) << Entries{Started, {0, 0x20, "mqtt", "tolvane/a/relay/3/pulse"}, {0x20, 0, "pulse-end", "relay 3"}};
    QTest::newRow("the light show by its start and stop") << Act([](BoxFixture &b) {
        b.box.PickMode(ControlMode::LightShow); // writes every relay off
        b.box.PickPattern(Pattern::Running);
        b.box.TypeDelay(QStringLiteral("200"));
        b.box.Button1Click();
        // The four steps change the port without entries of their own. The stop entry spans them,
        // from 0 at the start to 0x1C.
        for (int step = 0; step < 4; ++step)
            b.box.Timer2->Fire();
        b.box.Timer1->Fire();
        {
            const BoxControl::Caller caller(b.box, {QStringLiteral("web"), QStringLiteral("session 1 from ::1")});
            QVERIFY(b.box.StopLightShow().Ok());
        }
    }) << Entries{Started, {0, 0, window, "light show started"},
                  {0, 0x1C, "web", "light show stopped (session 1 from ::1)"}};
    QTest::newRow("a mode change stops the light show") << Act([](BoxFixture &b) {
        b.box.PickMode(ControlMode::LightShow);
        b.box.PickPattern(Pattern::Flashing);
        b.box.TypeDelay(QStringLiteral("300"));
        b.box.Button1Click();
        b.box.Timer2->Fire();
        // Gives two entries: the show's stop, still holding the 0x55 of its one step, then the
        // change from 0x55 to 0 as a write of its own.
        b.box.PickMode(ControlMode::Manual);
    }) << Entries{Started, {0, 0, window, "light show started"}, {0, 0x55, window, "light show stopped"},
                  {0x55, 0, window, ""}};
    QTest::newRow("a refused write, once until one succeeds") << Act([](BoxFixture &b) {
        b.port.failWrites = true;
        {
            // The caller lasts for this block only, so the click after it is recorded under
            // "window" again. Of the two failures only the first, 0x80 for relay 1, is recorded,
            // with before and after equal because the outputs did not change.
            const BoxControl::Caller caller(b.box, {QStringLiteral("web"), QStringLiteral("session 2 from 127.0.0.1")});
            QCOMPARE(int(b.box.SetRelay(1, true).kind), int(Outcome::PortFailed));
            QCOMPARE(int(b.box.SetRelay(2, true).kind), int(Outcome::PortFailed));
        }
        b.port.failWrites = false;
        // Goes from 0 to 0x20 alone: the bits of the two refused writes are not carried into this
        // one.
        b.box.TickManualBox(2, true);
    }) << Entries{Started, {0, 0, "port-error", "0x80 not written (web, session 2 from 127.0.0.1): Writing port failed"},
                  {0, 0x20, window, ""}};
    QTest::newRow("a board that answers again") << Act([](BoxFixture &b) {
        b.box.TickManualBox(0, true);
        b.box.Timer1->Fire();
        b.port.failReads = true;
        b.box.Timer1->Fire();
        b.box.Timer1->Fire();
        b.port.failReads = false;
        // The first good read after the two failed ones makes the entry, and the next adds none.
        b.box.Timer1->Fire();
        b.box.Timer1->Fire();
    }) << Entries{Started, {0, 0x80, window, ""}, {0x80, 0x80, "port", "answers again after failed reads, holding 0x80"}};
    QTest::newRow("another program's byte on the port") << Act([](BoxFixture &b) {
        b.box.Timer1->Fire();
        b.port.registers[0x378] = 0x11;
        // The first read that finds 0x11 makes the entry; the second finds the same byte and adds
        // none.
        b.box.Timer1->Fire();
        b.box.Timer1->Fire();
    }) << Entries{Started, {0, 0x11, "port", "read back 0x11, not the byte last written"}};
    // Wednesday 17:00:00: page 1's first period switches D0 on; the other pages write
    // the same byte again, which is no change.
    QTest::newRow("a schedule tick") << Act([](BoxFixture &b) {
        b.box.PickMode(ControlMode::TimePeriod);
        b.box.Button5Click();
        b.box.Timer5->Fire();
    }) << Entries{Started, {0, 0x01, "schedule", "page 1, period 1"}};
}

void HistoryRecorderTest::recordsWhatChanged()
{
    QFETCH(Act, act);
    QFETCH(Entries, entries);
    act(*f);
    QCOMPARE(Recorded(), entries);
}

void HistoryRecorderTest::entriesCarryTheBoxClockAndTheEnd()
{
    // One second before Berlin's clocks go forward, so the next second is 03:00 at UTC+2, the 7200
    // seconds checked below.
    f->platform.clock.now = QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59), QTimeZone("Europe/Berlin"));
    f->box.TickManualBox(0, true);
    f->platform.clock.now = f->platform.clock.now.addSecs(1); // summer time: 03:00
    // Destroying the recorder is what records the end, stamped with the box's clock as it stands
    // now. The list then holds start, click and end.
    recorder.reset();
    QCOMPARE(m_entries.size(), 3);
    QCOMPARE(m_entries[1].at, f->platform.clock.now.addSecs(-1));
    QCOMPARE(m_entries[2].at.offsetFromUtc(), 7200);
    QCOMPARE((Entry{m_entries[2].before, m_entries[2].after, m_entries[2].cause, m_entries[2].detail}),
             (Entry{0x80, 0x80, "end", "Tolvane ended; the relays stay as they are"}));
}

// The port traffic with the history is the traffic without it.
void HistoryRecorderTest::addsNoPortAccess()
{
    const auto act = [](BoxFixture &b) {
        b.box.TickManualBox(0, true);
        b.box.Timer1->Fire();
        b.box.Button2Click();
    };
    act(*f);
    // A copy, since cleanup destroys the fixture that holds the original. The second run uses a
    // new box with no recorder, so both logs begin from the same state.
    const auto withHistory = f->port.accesses;
    cleanup();
    f = std::make_unique<BoxFixture>();
    act(*f);
    QVERIFY(f->port.accesses == withHistory);
}

QTEST_GUILESS_MAIN(HistoryRecorderTest)
#include "test_history_recorder.moc"
