// Keeping the operator's set-up: round trips through the real window (set up as an
// operator, end the window, start a new one on the same file after a power cut, and
// compare the port trace and every control), files that cannot be used, interrupted
// saves, and when a save happens.

#include "WindowFixture.h"
#include "settings/WindowSettings.h"

#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>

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
    for (const TTimer *timer : {form.Timer1, form.Timer2, form.Timer3, form.Timer4, form.Timer5})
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

// Lets the queued save run, then waits for the writer.
void Settle(WindowSettings &settings)
{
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
    WindowSettings settings(*window.form, path);
    window.Click("CheckBox25");
    window.Click("CheckBox27");
    Settle(settings);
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
     At378({0, 0x80, 0xA0, 0xA8}), true, {}, 0},
    {"another base",
     [](WindowFixture &w) {
         w.form->ComboBox1->setCurrentIndex(2);
         emit w.form->ComboBox1->activated(2);
         w.Click("CheckBox26");
     },
     Writes{{0x378, 0}, {0x3BC, 0x40}}, true, {}, 0},
    // The design leaves a box checked while the mode change switched its channel off;
    // brought back, the channels follow the boxes.
    {"a box left checked across a change of mode",
     [](WindowFixture &w) {
         w.Click("CheckBox25");
         QVERIFY(w.Choose("N6"));
         QVERIFY(w.Choose("N4"));
     },
     At378({0, 0, 0, 0x80}), false, {}, 0},
    {"light show running, delay text changed since",
     [](WindowFixture &w) {
         QVERIFY(w.Choose("N5"));
         w.Click("RadioButton2");
         w.Type("Edit9", "300");
         w.Click("Button1");
         w.Type("Edit9", "abc");
     },
     At378({0, 0}), false, [](WindowFixture &w) { w.Tick(w.form->Timer2); }, Flashing},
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
         w.Tick(w.form->Timer3);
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
     At378({0, 0, 0, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF}), true, {}, 0},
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
         w.Tick(w.form->Timer5);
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
    void armingRefusedAfterRestart();
    void unusableFiles_data();
    void unusableFiles();
    void unwritableFolder();
    void interruptedSaves_data();
    void interruptedSaves();
    void unknownKeysKept();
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
        WindowSettings settings(*window.form, path);
        trip.operate(window);
        Settle(settings);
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
    WindowSettings settings(*window.form, path);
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

// A file whose armed schedule now fails the arming test ends where the refusal ends.
void SettingsTest::armingRefusedAfterRestart()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    {
        WindowFixture window;
        WindowSettings settings(*window.form, path);
        QVERIFY(window.Choose("N20"));
        window.Click("Button5");
        Settle(settings);
    }
    Put(path, Contents(path).replace("Page2.Period3.End=17:00:52", "Page2.Period3.End=\"\""));
    WindowFixture window;
    WindowSettings settings(*window.form, path);
    QCOMPARE(window.platform.dialogs.messages, QStringList{AskForTimes});
    QVERIFY(!window.form->Timer5->Enabled());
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
    const QByteArray unusable = Contents(path);
    const QStringList listing = Listing(dir.path());

    QStringList designed;
    {
        WindowFixture plain;
        designed = Snapshot(*plain.form);
    }
    WindowFixture window;
    WindowSettings settings(*window.form, path);
    QCOMPARE(DataWrites(window.port), At378({0}));
    QCOMPARE(Snapshot(*window.form), designed);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    const QString message = window.platform.dialogs.messages[0];
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    window.Click("CheckBox28");
    Settle(settings);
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
    WindowSettings settings(*window.form, path);
    QVERIFY(window.platform.dialogs.messages.isEmpty());
    window.Click("CheckBox25");
    Settle(settings);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    QVERIFY2(window.platform.dialogs.messages[0].contains("cannot be saved to " + path),
             qPrintable(window.platform.dialogs.messages[0]));
    window.Click("CheckBox26");
    Settle(settings);
    QCOMPARE(window.platform.dialogs.messages.size(), 1);
    QCOMPARE(window.port.OutputWrites().back(), 0xC0);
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
// what the next start reads, and the next save goes through.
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
        WindowSettings settings(*window.form, path);
        window.Click("CheckBox32");
        Settle(settings);
        newer = Contents(path);
    }
    if (oldFile)
        Put(path, old);
    else
        QFile::remove(path);
    Put(path + ".tmp-AbC123", newer.left(newer.size() * written / 8));

    WindowFixture window;
    WindowSettings settings(*window.form, path);
    QVERIFY(window.platform.dialogs.messages.isEmpty());
    const std::vector<int> restored = oldFile ? std::vector<int>{0, 0x80, 0xA0} : std::vector<int>{0};
    QCOMPARE(window.port.OutputWrites(), restored);
    window.Click("CheckBox32");
    Settle(settings);
    WindowFixture again;
    WindowSettings settingsAgain(*again.form, path);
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
    WindowSettings settings(*window.form, path);
    window.Click("CheckBox25");
    Settle(settings);
    const QByteArray saved = Contents(path);
    QVERIFY(saved.contains("[Window]\nColour=dark blue\nBase=0x378\n"));
    QVERIFY(saved.contains("\n[Mqtt]\nNode=shed\n"));
    QVERIFY(saved.contains("Boxes=00100000"));
}

// A save follows each change once its handler has ended; ticks that only evaluate
// write nothing. Each save replaces the file, so its inode tells whether one ran.
void SettingsTest::savesAfterEachChangeOnly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    WindowFixture window;
    WindowSettings settings(*window.form, path);
    window.SetClock(Wednesday1700);
    QVERIFY(window.Choose("N20"));
    window.Click("Button5");
    QVERIFY2(!QFileInfo::exists(path), "saved inside the handler");
    Settle(settings);
    ino_t inode = Inode(path);
    QVERIFY(inode != 0);
    for (int tick = 0; tick < 3; ++tick) {
        window.Tick(window.form->Timer5);
        window.Tick(window.form->Timer4);
        window.Tick(window.form->Timer1);
        Settle(settings);
    }
    QCOMPARE(Inode(path), inode);

    // The time-point check: a tick that finds nothing to do writes nothing, one that
    // acts disarms its row, which is saved.
    QVERIFY(window.Choose("N6"));
    window.Click("RadioButton6");
    window.Type("Edit1", "17:00:04");
    window.Click("CheckBox9");
    Settle(settings);
    inode = Inode(path);
    window.Tick(window.form->Timer3);
    Settle(settings);
    QCOMPARE(Inode(path), inode);
    window.SetClock(Wednesday1700.addSecs(1));
    window.Tick(window.form->Timer3);
    QCOMPARE(window.port.OutputWrites().back(), 0x80);
    Settle(settings);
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
        WindowSettings settings(*window.form, path);
        QVERIFY(window.Choose("N6"));
        for (int row = 0; row < texts.size(); ++row)
            window.form->timeEdit[row]->setText(texts[row]);
        window.form->timeEdit[6]->setText(QStringLiteral("tab\there"));
        Settle(settings);
    }
    WindowFixture window;
    WindowSettings settings(*window.form, path);
    for (int row = 0; row < texts.size(); ++row)
        QCOMPARE(window.form->timeEdit[row]->text(), texts[row]);
    QCOMPARE(window.form->timeEdit[6]->text(), QStringLiteral("tab\there"));
}

QTEST_MAIN(SettingsTest)
#include "test_settings.moc"
