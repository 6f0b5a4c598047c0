// Keeping the operator's set-up: round trips through the real window (set up as an
// operator, end the window, start a new one on the same file after a power cut, and
// compare the port trace and every control), files that cannot be used, interrupted
// saves, and when a save happens.

#include "WindowFixture.h"
#include "settings/BoxSettings.h"

#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Write = std::pair<int, int>; // data register, byte
using Writes = QList<Write>;

const QString AskForTimes = QStringLiteral("请输入开始和结束时间");

// The bytes written to the data register at any of the three bases, in order.
Writes DataWrites(const RecordingPort &port)
{
    Writes writes;
    for (const PortAccessRecord &access : port.accesses) {
        if (access.kind == 'W' && (access.port == 0x278 || access.port == 0x378 || access.port == 0x3BC))
            writes << Write{access.port, int(access.value)};
    }
    return writes;
}

Writes At378(std::initializer_list<int> bytes)
{
    Writes writes;
    for (int byte : bytes)
        writes << Write{0x378, byte};
    return writes;
}

// Every named control's state: checked, own enabled flag, text, menu marks, timers.
QStringList Snapshot(const TForm1 &form)
{
    QStringList state;
    for (const QWidget *w : form.findChildren<QWidget *>()) {
        const QString name = w->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || name == QLatin1String("Label28"))
            continue;
        QString line = QStringLiteral("%1 enabled=%2").arg(name).arg(OwnEnabled(w));
        if (const auto *b = qobject_cast<const QAbstractButton *>(w); b && b->isCheckable())
            line += QStringLiteral(" checked=%1").arg(b->isChecked());
        if (const auto *e = qobject_cast<const QLineEdit *>(w))
            line += QStringLiteral(" text=\"%1\"").arg(e->text());
        if (const auto *c = qobject_cast<const QComboBox *>(w))
            line += QStringLiteral(" text=%1").arg(c->currentText());
        state << line;
    }
    for (const QAction *item : form.findChildren<QAction *>()) {
        if (!item->objectName().isEmpty())
            state << QStringLiteral("%1 enabled=%2 checked=%3").arg(item->objectName()).arg(item->isEnabled()).arg(item->isChecked());
    }
    for (const TTimer *timer : {form.Box().Timer1, form.Box().Timer2, form.Box().Timer3, form.Box().Timer4, form.Box().Timer5})
        state << QStringLiteral("%1 enabled=%2 interval=%3").arg(timer->objectName()).arg(timer->Enabled()).arg(timer->Interval());
    state.sort(); // the page control reorders its pages among the window's children
    return state;
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

ino_t Inode(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QStringList Listing(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The lamp refresh reads the outputs back (as it does 90 ms after a write), the
// queued saves run, then the writer is waited for.
void Settle(WindowFixture &window, BoxSettings &settings)
{
    window.Tick(window.box->Timer1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    settings.Flush();
}

void Select(WindowFixture &window, int page)
{
    window.form->PageControl1->setCurrentIndex(page);
}

// A file as an operator's session leaves it: channels one and three on.
QByteArray SavedFile(const QString &path)
{
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    window.Click("CheckBox25");
    window.Click("CheckBox27");
    Settle(window, settings);
    return Contents(path);
}

struct RoundTrip {
    const char *name;
    std::function<void(WindowFixture &)> operate;
    Writes restart; // the output bytes of the new window's start-up and restore
    bool sameOutputs; // the outputs end as they were before the restart
    std::function<void(WindowFixture &)> tick; // a tick after the restart
    int afterTick;                             // the outputs after it; Flashing: either flashing byte
};

constexpr int Flashing = -1;

const QDateTime Wednesday1700 = QDateTime(QDate(2026, 12, 16), QTime(17, 0, 3));

const RoundTrip RoundTrips[] = {
    {"as started", [](WindowFixture &) {}, At378({0}), true, {}, 0},
    {"manual boxes and a menu mark",
     [](WindowFixture &w) {
         w.Click("CheckBox25");
         w.Click("CheckBox27");
         QVERIFY(w.Choose("N12"));
     },
     At378({0, 0xA8}), true, {}, 0}, // the channels on come back in one write
    {"another base",
     [](WindowFixture &w) {
         w.form->ComboBox1->setCurrentIndex(2);
         emit w.form->ComboBox1->activated(2);
         w.Click("CheckBox26");
     },
     Writes{{0x378, 0}, {0x3BC, 0x40}}, true, {}, 0},
    // The design leaves a box checked while the mode change switched its channel off;
    // brought back, the channel stays off.
    {"a box left checked across a change of mode",
     [](WindowFixture &w) {
         w.Click("CheckBox25");
         QVERIFY(w.Choose("N6"));
         QVERIFY(w.Choose("N4"));
     },
     At378({0, 0, 0}), true, {}, 0},
    {"light show pattern and delay text",
     [](WindowFixture &w) {
         QVERIFY(w.Choose("N5"));
         w.Click("RadioButton2");
         w.Type("Edit9", "abc");
     },
     At378({0, 0}), false,
     [](WindowFixture &w) {
         w.Type("Edit9", "300");
         w.Click("Button1");
         w.Tick(w.box->Timer2);
     },
     Flashing},
    {"time point armed to switch off",
     [](WindowFixture &w) {
         QVERIFY(w.Choose("N6"));
         w.Click("RadioButton8");
         w.Type("Edit3", "17:00:05");
         w.Click("CheckBox3");
     },
     At378({0, 0, 0, 0x20}), true,
     [](WindowFixture &w) {
         w.SetClock(QDateTime(QDate(2026, 12, 16), QTime(17, 0, 5)));
         w.Tick(w.box->Timer3);
     },
     0},
    {"time point armed, then manual mode",
     [](WindowFixture &w) {
         QVERIFY(w.Choose("N6"));
         w.Click("RadioButton6");
         w.Click("CheckBox9");
         QVERIFY(w.Choose("N4"));
     },
     At378({0, 0, 0, 0, 0}), true, {}, 0},
    {"all on after arming leaves a box disabled",
     [](WindowFixture &w) {
         QVERIFY(w.Choose("N6"));
         w.Click("CheckBox2");
         QVERIFY(w.Choose("N4"));
         w.Click("Button2");
     },
     At378({0, 0, 0, 0xFF}), true, {}, 0},
    {"schedule armed under a set clock",
     [](WindowFixture &w) {
         w.SetClock(Wednesday1700);
         QVERIFY(w.Choose("N20"));
         Select(w, 2);
         w.Click("CheckBox52"); // page 3, period 1 off
         Select(w, 4);
         w.Type("Edit34", "16:00:00");
         w.Click("Button5");
     },
     At378({0, 0}), false,
     [](WindowFixture &w) {
         w.SetClock(Wednesday1700);
         w.Tick(w.box->Timer5);
     },
     0x13}, // pages one, two and five: each channel's own bit
    {"schedule periods cleared and checked again, then manual mode",
     [](WindowFixture &w) {
         QVERIFY(w.Choose("N20"));
         w.Click("CheckBox24");
         w.Click("CheckBox24");
         w.Type("Edit11", "  ");
         w.Click("CheckBox33");
         w.Click("CheckBox17");
         QVERIFY(w.Choose("N4"));
     },
     At378({0, 0, 0}), true, {}, 0},
};

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrips_data();
    void roundTrips();
    void remoteCommandsSaved_data();
    void remoteCommandsSaved();
    void restartSwitchesNothingOn_data();
    void restartSwitchesNothingOn();
    void armingRefusedAfterRestart();
    void lightShowComesBackStopped();
    void offSavedBeforeItsWrite_data();
    void offSavedBeforeItsWrite();
    void failedSaveTriedAgain();
    void powerOn_data();
    void powerOn();
    void powerOnOption_data();
    void powerOnOption();
    void unusableFiles_data();
    void unusableFiles();
    void unwritableFolder();
    void secondInstanceRefused();
    void linkChainSavedThrough();
    void interruptedSaves_data();
    void interruptedSaves();
    void unknownKeysKept();
    void overnightKeptOnceUsed();
    void relaysKeptOnceGiven();
    void placeKept();
    void savesAfterEachChangeOnly();
    void textsKeptExactly();
};

void SettingsTest::roundTrips_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(RoundTrips)); ++i)
        QTest::newRow(RoundTrips[i].name) << i;
}

void SettingsTest::roundTrips()
{
    QFETCH(int, index);
    const RoundTrip &trip = RoundTrips[index];
    QTemporaryDir dir;
    const QString path = dir.filePath("config/tolvane/settings.ini");
    QStringList before;
    int outputsBefore = 0;
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        trip.operate(window);
        Settle(window, settings);
        before = Snapshot(*window.form);
        outputsBefore = window.port.registers[uint16_t(DataWrites(window.port).last().first)];
    }
    if (index == 0) {
        QVERIFY2(!QFileInfo::exists(path), "a file written with no change made");
    } else {
        // The folders made for it are the user's alone.
        QCOMPARE(QFileInfo(dir.filePath("config")).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(path).permissions() & 0x0077, QFileDevice::Permissions());
    }

    WindowFixture window; // a new port: everything off, as after a power cut
    BoxSettings settings(*window.box, path);
    QCOMPARE(DataWrites(window.port), trip.restart);
    QCOMPARE(Snapshot(*window.form), before);
    QCOMPARE(window.platform.dialogs.messages, QStringList());
    QCOMPARE(window.platform.dialogs.errors, QStringList());
    if (trip.sameOutputs)
        QCOMPARE(window.port.registers[uint16_t(trip.restart.last().first)], outputsBefore);
    if (trip.tick) {
        window.port.Clear();
        trip.tick(window);
        QVERIFY2(!DataWrites(window.port).isEmpty(), "the tick wrote nothing");
        const int ticked = window.port.registers[0x378];
        if (trip.afterTick == Flashing)
            QVERIFY2(ticked == 0x55 || ticked == 0xAA, "the show does not run its flashing pattern");
        else
            QCOMPARE(ticked, trip.afterTick);
    }
}

void SettingsTest::remoteCommandsSaved_data()
{
    QTest::addColumn<std::function<void(RelayBox &)>>("commands");
    QTest::addColumn<int>("restarted"); // the output byte after the restart
    QTest::addColumn<QByteArray>("kept"); // a line the file holds
    using Commands = std::function<void(RelayBox &)>;
    QTest::newRow("all on, relay 4 off") << Commands([](RelayBox &c) {
        QVERIFY(c.SetAll(true).Ok());
        QVERIFY(c.SetRelay(4, false).Ok());
    }) << 0xEF << QByteArray("Boxes=11101111");
    QTest::newRow("relays 2 and 8 on") << Commands([](RelayBox &c) {
        QVERIFY(c.SetRelay(2, true).Ok());
        QVERIFY(c.SetRelay(8, true).Ok());
    }) << 0x41 << QByteArray("Outputs=41");
    QTest::newRow("all on, then all off") << Commands([](RelayBox &c) {
        QVERIFY(c.SetAll(true).Ok());
        QVERIFY(c.SetAll(false).Ok());
    }) << 0 << QByteArray("Boxes=00000000");
    QTest::newRow("time-period mode, all on") << Commands([](RelayBox &c) {
        QVERIFY(c.SetMode("time_period").Ok());
        QVERIFY(c.SetAll(true).Ok());
    }) << 0xFF << QByteArray("Mode=time_period");
    QTest::newRow("light show delay typed") << Commands([](RelayBox &c) {
        QVERIFY(c.SetMode("light_show").Ok());
        QVERIFY(c.SetDelay("450").Ok());
    }) << 0 << QByteArray("Delay=450");
    QTest::newRow("relays 1 and 3 in one write") << Commands([](RelayBox &c) {
        QVERIFY(c.SetRelays({0x05, 0, 0}).Ok());
    }) << 0xA0 << QByteArray("Outputs=A0");
    // A restart during a pulse comes back with its relay off, whichever way it pulsed.
    QTest::newRow("relay 3 on, relay 2 in a pulse on") << Commands([](RelayBox &c) {
        QVERIFY(c.SetRelay(3, true).Ok());
        QVERIFY(c.Pulse(2, true, 60000).Ok());
    }) << 0x20 << QByteArray("Boxes=00100000");
    QTest::newRow("named relay 2 in a pulse off") << Commands([](RelayBox &c) {
        QVERIFY(c.SetRelayName(2, QStringLiteral("Gate")).Ok());
        QVERIFY(c.SetRelay(2, true).Ok());
        QVERIFY(c.Pulse(2, false, 60000).Ok());
    }) << 0 << QByteArray("Outputs=00");
    QTest::newRow("a pulse taken over by an on") << Commands([](RelayBox &c) {
        QVERIFY(c.Pulse(2, true, 60000).Ok());
        QVERIFY(c.SetRelay(2, true).Ok());
    }) << 0x40 << QByteArray("Outputs=40");
}

// Commands of a remote front end set the controls without their signals; each one is
// saved all the same, and the restart brings its outputs back.
void SettingsTest::remoteCommandsSaved()
{
    QFETCH(std::function<void(RelayBox &)>, commands);
    QFETCH(int, restarted);
    QFETCH(QByteArray, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        WindowFixture window;
        RelayBox &control = *window.box;
        BoxSettings settings(control, path);
        commands(control);
        Settle(window, settings);
        QVERIFY2(Contents(path).contains(kept), Contents(path).constData());
        QCOMPARE(settings.Finish(), QString());
    }
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QCOMPARE(int(window.port.registers[0x378]), restarted);
}

void SettingsTest::restartSwitchesNothingOn_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("armed"); // the show running, a row or the schedule armed
    QTest::addColumn<bool>("ticked"); // boxes one, three and six ticked in manual mode first
    for (int mode = 0; mode < 4; ++mode) {
        for (bool armed : {false, true}) {
            for (bool ticked : {false, true}) {
                QTest::addRow("%s, %s, %s", qPrintable(ModeWord(ControlMode(mode))), armed ? "armed" : "not armed",
                              ticked ? "boxes ticked" : "no box ticked")
                    << mode << armed << ticked;
            }
        }
    }
}

// Whatever was saved, the restart writes the designed 0 and then only bytes whose
// bits were on when the file was saved; where the boxes hold the outputs, it ends
// with the byte as saved.
void SettingsTest::restartSwitchesNothingOn()
{
    QFETCH(int, mode);
    QFETCH(bool, armed);
    QFETCH(bool, ticked);
    using Mode = ControlMode;
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    int saved = 0;
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        window.SetClock(Wednesday1700);
        if (ticked) {
            for (const char *box : {"CheckBox25", "CheckBox27", "CheckBox30"})
                window.Click(box);
        }
        window.box->ModeItemClick(Mode(mode));
        if (armed) {
            switch (Mode(mode)) {
            case Mode::Manual: // a row armed in the time-point mode, then back
                window.box->ModeItemClick(Mode::TimePoint);
                window.Type("Edit2", "17:30:00");
                window.Click("CheckBox10");
                window.box->ModeItemClick(Mode::Manual);
                break;
            case Mode::LightShow:
                window.Click("RadioButton1");
                window.Click("Button1");
                window.Tick(window.box->Timer2);
                break;
            case Mode::TimePoint:
                window.Type("Edit2", "17:30:00");
                window.Click("CheckBox10"); // row two to switch on at its time
                break;
            case Mode::TimePeriod:
                window.Click("Button5");
                window.Tick(window.box->Timer5);
                break;
            }
        }
        Settle(window, settings);
        saved = window.port.registers[0x378];
    }
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    const Writes writes = DataWrites(window.port);
    QVERIFY(!writes.isEmpty());
    QCOMPARE(writes.first(), Write(0x378, 0));
    for (const Write &write : writes) {
        QCOMPARE(write.first, 0x378);
        QVERIFY2((write.second & ~saved) == 0,
                 qPrintable(QStringLiteral("wrote %1 after saving %2").arg(write.second, 2, 16).arg(saved, 2, 16)));
    }
    if (mode == int(Mode::Manual) || (mode == int(Mode::TimePeriod) && !armed))
        QCOMPARE(int(window.port.registers[0x378]), saved);
    QCOMPARE(window.platform.dialogs.messages, QStringList());
}

// A light show that ran comes back stopped: started again from its first step it
// would switch on relays that were off at the cut. Its pattern and delay come back,
// and the start button starts it.
void SettingsTest::lightShowComesBackStopped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QVERIFY(window.Choose("N5"));
        window.Click("RadioButton2");
        window.Type("Edit9", "300");
        window.Click("Button1");
        window.Tick(window.box->Timer2);
        Settle(window, settings);
    }
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QCOMPARE(DataWrites(window.port), At378({0, 0}));
    QVERIFY(!window.box->Timer2->Enabled());
    QVERIFY(window.form->RadioButton2->isChecked());
    window.port.Clear();
    window.Click("Button1");
    window.Tick(window.box->Timer2);
    QCOMPARE(DataWrites(window.port).size(), 1);
    QVERIFY(window.port.registers[0x378] == 0x55 || window.port.registers[0x378] == 0xAA);
}

// The relays the file brings back on at the next start.
static int KeptOutputs(const QString &path)
{
    const QByteArray text = Contents(path);
    const qsizetype at = text.indexOf("\nOutputs=");
    return at < 0 ? -1 : text.mid(at + 9, 2).toInt(nullptr, 16);
}

void SettingsTest::offSavedBeforeItsWrite_data()
{
    QTest::addColumn<std::function<void(WindowFixture &, RelayBox &)>>("switchOff");
    using Off = std::function<void(WindowFixture &, RelayBox &)>;
    QTest::newRow("a box clicked") << Off([](WindowFixture &w, RelayBox &) { w.Click("CheckBox25"); });
    QTest::newRow("全关") << Off([](WindowFixture &w, RelayBox &) { w.Click("Button3"); });
    QTest::newRow("a menu item") << Off([](WindowFixture &w, RelayBox &) { QVERIFY(w.Choose("N10")); });
    QTest::newRow("a change of mode") << Off([](WindowFixture &w, RelayBox &) { QVERIFY(w.Choose("N5")); });
    QTest::newRow("a remote relay command")
        << Off([](WindowFixture &, RelayBox &c) { QVERIFY(c.SetRelay(1, false).Ok()); });
    QTest::newRow("a remote all off") << Off([](WindowFixture &, RelayBox &c) { QVERIFY(c.SetAll(false).Ok()); });
}

// A write that switches off a relay the file would bring back on finds the file
// saying so already, before the handler that made it has ended: a power cut right
// after the write cannot bring the relay back on.
void SettingsTest::offSavedBeforeItsWrite()
{
    QFETCH(std::function<void(WindowFixture &, RelayBox &)>, switchOff);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    WindowFixture window;
    RelayBox &control = *window.box;
    BoxSettings settings(control, path);
    window.Click("CheckBox25");
    window.Click("CheckBox27");
    Settle(window, settings);
    QCOMPARE(KeptOutputs(path), 0xA0);
    switchOff(window, control);
    const int port = window.port.registers[0x378];
    QVERIFY(port != 0xA0);
    QVERIFY2((KeptOutputs(path) & ~port) == 0, qPrintable(QStringLiteral("the file keeps %1 on, the port holds %2")
                                                             .arg(KeptOutputs(path), 2, 16)
                                                             .arg(port, 2, 16)));
}

// A save that failed (the folder cannot be made) is tried again, without a change,
// until it succeeds; it is said once, and the exit then finds the set-up saved.
void SettingsTest::failedSaveTriedAgain()
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath("blocked");
    const QString path = blocked + "/settings.ini";
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    Put(blocked, "a file where the folder should be\n");
    window.Click("CheckBox25");
    Settle(window, settings);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QFile::remove(blocked));
    QTRY_COMPARE_WITH_TIMEOUT(KeptOutputs(path), 0x80, 5000);
    QCOMPARE(settings.Finish(), QString());
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
}

void SettingsTest::powerOn_data()
{
    QTest::addColumn<std::optional<PowerOn>>("saved");     // the power-on of the first run; none: as files had it
    QTest::addColumn<std::optional<PowerOn>>("restarted"); // given at the restart
    QTest::addColumn<bool>("manual");                      // else the light show's mode
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QString>("boxes"); // the manual boxes after the restart
    QTest::addColumn<QString>("kept");  // the file's PowerOn after the restart
    const std::optional<PowerOn> none;
    const PowerOn restore{PowerOn::Restore, 0}, off{PowerOn::Off, 0}, fixed{PowerOn::Fixed, 0x81};
    QTest::newRow("as kept") << none << none << true << At378({0, 0xA0}) << "10100000" << "restore";
    QTest::newRow("all off") << std::optional(off) << none << true << At378({0}) << "00000000" << "off";
    QTest::newRow("a fixed byte") << std::optional(fixed) << none << true << At378({0, 0x81}) << "10000001"
                                  << "0x81";
    QTest::newRow("given at start, then kept") << std::optional(restore) << std::optional(PowerOn{PowerOn::Fixed, 0x03})
                                               << true << At378({0, 0x03}) << "00000011" << "0x03";
    QTest::newRow("a fixed byte, the light show's mode")
        << std::optional(fixed) << none << false << At378({0, 0}) << "00000000" << "0x81";
}

// What the relays do at a restart: as kept (the files' old way), all off or a fixed
// byte, where the manual boxes hold the outputs; the boxes show it. The mode decides
// elsewhere.
void SettingsTest::powerOn()
{
    QFETCH(std::optional<PowerOn>, saved);
    QFETCH(std::optional<PowerOn>, restarted);
    QFETCH(bool, manual);
    QFETCH(Writes, writes);
    QFETCH(QString, boxes);
    QFETCH(QString, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path, saved);
        window.Click("CheckBox25");
        window.Click("CheckBox27");
        if (!manual)
            QVERIFY(window.Choose("N5"));
        Settle(window, settings);
    }
    if (!saved) // a file from before the key
        Put(path, Contents(path).replace("PowerOn=restore\n", ""));
    WindowFixture window;
    BoxSettings settings(*window.box, path, restarted);
    QCOMPARE(DataWrites(window.port), writes);
    QString ticked;
    for (const QCheckBox *box : window.form->manualBox)
        ticked += box->isChecked() ? '1' : '0';
    QCOMPARE(ticked, boxes);
    window.Click("Button2"); // a change, so that the file is written again
    Settle(window, settings);
    QVERIFY2(Contents(path).contains("\nPowerOn=" + kept.toLatin1() + "\n"), Contents(path));
    QCOMPARE(window.platform.dialogs.messages, QStringList());
}

void SettingsTest::powerOnOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("kept"); // a set-up file is given
    QTest::addColumn<QString>("taken"); // as PowerOn::Text has it; empty: none
    QTest::addColumn<QString>("error");
    QTest::newRow("not given") << QStringList{} << false << "" << "";
    QTest::newRow("off") << QStringList{"--power-on", "off"} << false << "off" << "";
    QTest::newRow("hex byte") << QStringList{"--power-on=0x5a"} << false << "0x5A" << "";
    QTest::newRow("decimal byte") << QStringList{"--power-on", "255"} << false << "0xFF" << "";
    QTest::newRow("restore with a file") << QStringList{"--power-on", "restore"} << true << "restore" << "";
    QTest::newRow("restore without")
        << QStringList{"--power-on", "restore"} << false << ""
        << "--power-on restore needs a kept set-up: give --settings FILE or --remember";
    for (const char *wrong : {"256", "0x100", "on", "-1", "0b1", " 1"}) {
        QTest::newRow(wrong) << QStringList{"--power-on", wrong} << false << ""
                             << QStringLiteral("--power-on wants off, restore or a byte such as 0x81, not '%1'").arg(wrong);
    }
}

void SettingsTest::powerOnOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, kept);
    QFETCH(QString, taken);
    QFETCH(QString, error);
    const CommandLine line(arguments, PowerOnOptions);
    QVERIFY2(line.Error().isEmpty(), qPrintable(line.Error()));
    std::optional<PowerOn> powerOn;
    QString reason;
    QCOMPARE(PowerOnFrom(line, kept, &powerOn, &reason), error.isEmpty());
    QCOMPARE(reason, error);
    if (error.isEmpty())
        QCOMPARE(powerOn ? powerOn->Text() : QString(), taken);
}

// A file whose armed schedule now fails the arming test ends where the refusal ends.
void SettingsTest::armingRefusedAfterRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QVERIFY(window.Choose("N20"));
        window.Click("Button5");
        Settle(window, settings);
    }
    Put(path, Contents(path).replace("Page2.Period3.End=17:00:52", "Page2.Period3.End=\"\""));
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QCOMPARE(window.platform.dialogs.messages, QStringList{AskForTimes});
    QVERIFY(!window.box->Timer5->Enabled());
    QVERIFY(!window.form->Button5->isEnabled() && window.form->Button6->isEnabled());
    QVERIFY(!window.form->PageControl1->isEnabled());
}

void SettingsTest::unusableFiles_data()
{
    QTest::addColumn<QByteArray>("damage"); // what becomes of a good file
    QTest::addColumn<QString>("reason");
    QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\n", 11) << "line 1:";
    QTest::newRow("not UTF-8") << QByteArray("[General]\nVersion=1\xff\n") << "not UTF-8";
    QTest::newRow("prose") << QByteArray("my relays\n") << "line 1: neither a section";
    QTest::newRow("cut in a line") << QByteArray("cut-mid") << "cut off in its last line";
    QTest::newRow("cut between lines") << QByteArray("cut-half") << "is missing";
    QTest::newRow("empty") << QByteArray("") << "no format version";
    QTest::newRow("newer format") << QByteArray("version-2") << "format version 2, and this program reads version 1";
    QTest::newRow("unknown mode") << QByteArray("bad-mode") << "[Window] Mode has the value \"banana\"";
    QTest::newRow("open quote") << QByteArray("open-quote") << "quoted value is not closed";
    QTest::newRow("a folder") << QByteArray("folder") << "it is a folder";
    QTest::newRow("a FIFO") << QByteArray("fifo") << "it is not a regular file";
    QTest::newRow("a key twice") << QByteArray("twice") << "Mode stands twice in [Window]";
    QTest::newRow("a key twice, its section twice") << QByteArray("section-twice") << "Boxes stands twice in [Manual]";
    QTest::newRow("a value longer than any") << QByteArray("long-base") << "a value of 300000 characters";
    QTest::newRow("a place off the Earth") << QByteArray("bad-place") << "[Sun] Location has the value \"91,0\"";
    QTest::newRow("a pulse too short") << QByteArray("short-pulse") << "[Relays] Relay2.PulseMs has the value \"5\"";
    QTest::newRow("a name too long") << QByteArray("long-name")
                                     << "[Relays] Relay1.Name has the value \"" + QString(33, QLatin1Char('n')) + "\"";
    QTest::newRow("a long wrong value") << QByteArray("long-mode")
                                        << "[Window] Mode has the value \"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb… (32767 characters)\"";
}

// The designed start, one message naming the file and why, and the file left as it
// is: nothing written over it or beside it, whatever the operator does.
void SettingsTest::unusableFiles()
{
    QFETCH(QByteArray, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QByteArray good = SavedFile(path);
    QFile::remove(path);
    if (damage == "folder") {
        QDir().mkpath(path);
    } else if (damage == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (damage == "twice") {
        Put(path, QByteArray(good).replace("Mode=manual\n", "Mode=manual\nMode=light_show\n"));
    } else if (damage == "section-twice") {
        Put(path, good + "\n[Manual]\nBoxes=11111111\n");
    } else if (damage == "long-base") {
        Put(path, QByteArray(good).replace("Base=0x378", "Base=" + QByteArray(300000, '7')));
    } else if (damage == "long-mode") {
        Put(path, QByteArray(good).replace("Mode=manual", "Mode=" + QByteArray(32767, 'b')));
    } else if (damage == "bad-place") {
        Put(path, good + "[Sun]\nLocation=91,0\n");
    } else if (damage == "short-pulse") {
        Put(path, good + "[Relays]\nRelay2.PulseMs=5\n");
    } else if (damage == "long-name") {
        Put(path, good + "[Relays]\nRelay1.Name=" + QByteArray(33, 'n') + "\n");
    } else if (damage == "cut-mid") {
        Put(path, good.left(good.size() - 3));
    } else if (damage == "cut-half") {
        Put(path, good.left(good.lastIndexOf('\n', good.size() / 2) + 1));
    } else if (damage == "version-2") {
        Put(path, QByteArray(good).replace("Version=1", "Version=2"));
    } else if (damage == "bad-mode") {
        Put(path, QByteArray(good).replace("Mode=manual", "Mode=banana"));
    } else if (damage == "open-quote") {
        Put(path, QByteArray(good).replace("Delay=200", "Delay=\"200"));
    } else {
        Put(path, damage);
    }
    const QByteArray unusable = damage == "fifo" ? QByteArray() : Contents(path);
    const QStringList listing = Listing(dir.path());

    QStringList designed;
    {
        WindowFixture plain;
        designed = Snapshot(*plain.form);
    }
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QCOMPARE(DataWrites(window.port), At378({0}));
    QCOMPARE(Snapshot(*window.form), designed);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    const QString message = window.platform.dialogs.messages[0];
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    QVERIFY2(message.size() < 400, "the message echoes the file at length");
    window.Click("CheckBox28");
    Settle(window, settings);
    if (damage != "fifo")
        QCOMPARE(Contents(path), unusable);
    QCOMPARE(Listing(dir.path()), listing);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
}

// A folder that cannot be made: the set-up is used as it is, and the failed save is
// told once, however many changes follow.
void SettingsTest::unwritableFolder()
{
    const QString path = QStringLiteral("/proc/tolvane-settings-test/settings.ini");
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QVERIFY(window.platform.dialogs.messages.isEmpty());
    window.Click("CheckBox25");
    Settle(window, settings);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    QVERIFY2(window.platform.dialogs.messages[0].contains("cannot be saved to " + path),
             qPrintable(window.platform.dialogs.messages[0]));
    window.Click("CheckBox26");
    Settle(window, settings);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    QCOMPARE(window.port.OutputWrites().back(), 0xC0);
    // At the end the missing change is said again, for the exit status.
    QVERIFY2(settings.Finish().contains("cannot create the folder"), qPrintable(settings.Finish()));
}

// While another program holds a file's lock (two real programs: settings_faults.sh),
// a window is refused the file as an unusable one: the designed start, one message
// naming the file, nothing written. Once the lock is free, the file is used again.
void SettingsTest::secondInstanceRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QByteArray saved = SavedFile(path);
    {
        QString error;
        const auto other = TakeSettingsLock(dir.filePath("./settings.ini"), &error); // the same file, spelt otherwise
        QVERIFY2(other, qPrintable(error));
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QCOMPARE(window.port.OutputWrites(), std::vector<int>{0});
        QCOMPARE(window.platform.dialogs.messages.size(), 1);
        const QString message = window.platform.dialogs.messages[0];
        QVERIFY2(message.contains(path) && message.contains("another Tolvane keeps its set-up in it"),
                 qPrintable(message));
        window.Click("CheckBox28");
        Settle(window, settings);
        QCOMPARE(Contents(path), saved);
    }
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QVERIFY(window.platform.dialogs.messages.isEmpty());
    QCOMPARE(window.port.registers[0x378], 0xA0);
}

// A chain of links, relative and absolute, is followed to its end: the save replaces
// the file there and leaves every link as it was.
void SettingsTest::linkChainSavedThrough()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("real/settings.ini");
    SavedFile(file);
    QVERIFY(QFile::link(file, dir.filePath("absolute.ini")));
    QDir().mkpath(dir.filePath("links"));
    QCOMPARE(::symlink("../absolute.ini", QFile::encodeName(dir.filePath("links/relative.ini")).constData()), 0);
    QCOMPARE(::symlink("links/relative.ini", QFile::encodeName(dir.filePath("start.ini")).constData()), 0);
    {
        WindowFixture window;
        BoxSettings settings(*window.box, dir.filePath("start.ini"));
        QCOMPARE(window.port.registers[0x378], 0xA0);
        window.Click("CheckBox32");
        Settle(window, settings);
    }
    QVERIFY(Contents(file).contains("Boxes=10100001"));
    QCOMPARE(QFileInfo(dir.filePath("start.ini")).symLinkTarget(), dir.filePath("links/relative.ini"));
    QCOMPARE(QFile::symLinkTarget(dir.filePath("links/relative.ini")), dir.filePath("absolute.ini"));
    QCOMPARE(QFile::symLinkTarget(dir.filePath("absolute.ini")), file);
    QCOMPARE(Listing(dir.filePath("real")), QStringList{"settings.ini"});
}

void SettingsTest::interruptedSaves_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<int>("written"); // how much of the new file the temporary holds, in eighths
    QTest::newRow("temporary just created") << true << 0;
    QTest::newRow("temporary half written") << true << 4;
    QTest::newRow("temporary complete, not renamed") << true << 8;
    QTest::newRow("first save, temporary half written") << false << 4;
}

// A save cut short leaves its temporary file beside the old one; the old file is
// what the next start reads, the leftover is removed, and the next save goes through.
void SettingsTest::interruptedSaves()
{
    QFETCH(bool, oldFile);
    QFETCH(int, written);
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QByteArray old = SavedFile(path); // channels one and three on
    QByteArray newer;
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        window.Click("CheckBox32");
        Settle(window, settings);
        newer = Contents(path);
    }
    if (oldFile)
        Put(path, old);
    else
        QFile::remove(path);
    Put(path + ".tmp-AbC123", newer.left(newer.size() * written / 8));

    // Names of the same shape that no save of this file makes stay.
    const QStringList others{"settings.ini.tmp-AbC12", "settings.ini.tmp-AbC1234", "other.ini.tmp-AbC123"};
    for (const QString &other : others)
        Put(dir.filePath(other), "kept");
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QVERIFY(window.platform.dialogs.messages.isEmpty());
        const std::vector<int> restored = oldFile ? std::vector<int>{0, 0xA0} : std::vector<int>{0};
        QCOMPARE(window.port.OutputWrites(), restored);
        QStringList expected = others + QStringList{"settings.ini"};
        if (!oldFile)
            expected.removeLast();
        expected.sort();
        QCOMPARE(Listing(dir.path()), expected);
        window.Click("CheckBox32");
        Settle(window, settings);
    }
    WindowFixture again;
    BoxSettings settingsAgain(*again.box, path);
    QVERIFY(again.platform.dialogs.messages.isEmpty());
    QCOMPARE(again.port.OutputWrites().back(), oldFile ? 0xA1 : 0x01);
}

void SettingsTest::unknownKeysKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QByteArray file = SavedFile(path);
    file.replace("[Window]\n", "[Window]\nColour=\"dark blue\"\n");
    file.append("\n[Mqtt]\nNode=shed\n");
    Put(path, file);
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    window.Click("CheckBox25");
    Settle(window, settings);
    const QByteArray saved = Contents(path);
    QVERIFY(saved.contains("[Window]\nColour=dark blue\nBase=0x378\n"));
    QVERIFY(saved.contains("\n[Mqtt]\nNode=shed\n"));
    QVERIFY(saved.contains("Boxes=00100000"));
}

// Periods past midnight come back from the file; a file that never used them gets no
// key for them, and one that did keeps it when they are turned off again.
void SettingsTest::overnightKeptOnceUsed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QByteArray plain = SavedFile(path);
    QVERIFY(!plain.contains("Overnight"));
    QByteArray file = plain;
    file.replace("Page3.Weekdays=", "Page3.Overnight=true\nPage3.Weekdays=");
    Put(path, file);
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QVERIFY(window.box->Model().pages[2].overnight);
        QVERIFY(!window.box->Model().pages[1].overnight);
        window.box->TickOvernight(2, false);
        Settle(window, settings);
        QVERIFY2(Contents(path).contains("Page3.Overnight=false\n"), Contents(path).constData());
        QVERIFY(!Contents(path).contains("Page2.Overnight"));
    }
    Put(path, QByteArray(file).replace("Overnight=true", "Overnight=yes"));
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    QVERIFY(!settings.Usable());
}

// The operator's relay names and pulse lengths come back exactly; a file that never
// had one gets no section for them, and a name cleared again keeps its key, empty.
void SettingsTest::relaysKeptOnceGiven()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(!SavedFile(path).contains("[Relays]"));
    const QString name = QStringLiteral("水泵 = \"#1\"; \\ a");
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QVERIFY(window.box->SetRelayName(1, name).Ok());
        QVERIFY(window.box->SetRelayName(4, QStringLiteral("Gate")).Ok());
        QVERIFY(window.box->SetPulseLength(4, 1500).Ok());
        Settle(window, settings);
    }
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        const ControlState state = window.box->State();
        QCOMPARE(state.relayInfo[0].name, name);
        QCOMPARE(state.relayInfo[3].name, QStringLiteral("Gate"));
        QCOMPARE(state.relayInfo[3].pulseMs, 1500);
        QCOMPARE(state.relayInfo[1], ControlState::Relay{});
        QVERIFY(window.box->SetRelayName(4, QString()).Ok());
        Settle(window, settings);
    }
    const QByteArray file = Contents(path);
    QVERIFY2(file.contains("Relay4.Name=\"\"\n") && file.contains("Relay4.PulseMs=1500\n"), file.constData());
    QVERIFY(!file.contains("Relay2."));
}

// The box's place comes back from the file where the command line gives none; one
// given there comes first and is kept.
void SettingsTest::placeKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QVERIFY(!SavedFile(path).contains("[Sun]"));
    const auto start = [&](std::optional<GeoPoint> given) {
        auto window = std::make_unique<WindowFixture>();
        if (given)
            window->box->SetQuietly([&](BoxModel &model) { model.location = given; });
        return window;
    };
    {
        auto window = start(GeoPoint{52.52, 13.405});
        BoxSettings settings(*window->box, path);
        Settle(*window, settings);
    }
    QVERIFY2(Contents(path).contains("[Sun]\nLocation=52.52,13.405\n"), Contents(path).constData());
    {
        auto window = start(std::nullopt);
        BoxSettings settings(*window->box, path);
        QCOMPARE(window->box->Model().location, (GeoPoint{52.52, 13.405}));
    }
    {
        auto window = start(GeoPoint{-45.87, 170.5});
        BoxSettings settings(*window->box, path);
        QCOMPARE(window->box->Model().location, (GeoPoint{-45.87, 170.5}));
    }
    QVERIFY2(Contents(path).contains("Location=-45.87,170.5\n"), Contents(path).constData());
}

// A save follows each change once its handler has ended; ticks that only evaluate
// write nothing. Each save replaces the file, so its inode tells whether one ran.
void SettingsTest::savesAfterEachChangeOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    window.SetClock(Wednesday1700);
    QVERIFY(window.Choose("N20"));
    window.Click("Button5");
    QVERIFY2(!QFileInfo::exists(path), "saved inside the handler");
    Settle(window, settings);
    ino_t inode = Inode(path);
    QVERIFY(inode != 0);
    for (int tick = 0; tick < 3; ++tick) {
        window.Tick(window.box->Timer5);
        window.Tick(window.box->Timer4);
        window.Tick(window.box->Timer1);
        Settle(window, settings);
    }
    QCOMPARE(Inode(path), inode);

    // The time-point check: a tick that finds nothing to do writes nothing, one that
    // acts disarms its row, which is saved.
    QVERIFY(window.Choose("N6"));
    window.Click("RadioButton6");
    window.Type("Edit1", "17:00:04");
    window.Click("CheckBox9");
    Settle(window, settings);
    inode = Inode(path);
    window.Tick(window.box->Timer3);
    Settle(window, settings);
    QCOMPARE(Inode(path), inode);
    window.SetClock(Wednesday1700.addSecs(1));
    window.Tick(window.box->Timer3);
    QCOMPARE(window.port.OutputWrites().back(), 0x80);
    Settle(window, settings);
    QVERIFY(Inode(path) != inode);
    QVERIFY(Contents(path).contains("Row1.Armed=none"));
}

// Texts come back exactly as typed, whatever they hold.
void SettingsTest::textsKeptExactly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QStringList texts{"  18:01:55 ", "\"quoted\" \\ back", "; not a comment", "", "早上 8:00", "a=b"};
    {
        WindowFixture window;
        BoxSettings settings(*window.box, path);
        QVERIFY(window.Choose("N6"));
        for (int row = 0; row < texts.size(); ++row)
            window.form->timeEdit[row]->setText(texts[row]);
        window.form->timeEdit[6]->setText(QStringLiteral("tab\there"));
        Settle(window, settings);
    }
    WindowFixture window;
    BoxSettings settings(*window.box, path);
    for (int row = 0; row < texts.size(); ++row)
        QCOMPARE(window.form->timeEdit[row]->text(), texts[row]);
    QCOMPARE(window.form->timeEdit[6]->text(), QStringLiteral("tab\there"));
}

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
