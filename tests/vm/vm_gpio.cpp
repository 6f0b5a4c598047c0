// GPIO relay boards on a real kernel, run inside the VM: the real main window on the
// ppdev libWinIo.so, with ports.conf putting the GPIO lines of a CP2112 at 0x378. The
// chip is emulated through uhid by uhid_cp2112 (guest-gpio.sh starts it), so the
// kernel's hid-cp2112 driver and gpiolib carry every access; the emulator records
// each GPIO report as the pins after it, and each step compares that record, line
// for line, with the record the program's writes must leave. Every test function
// starts on a chip fresh out of reset, after a step marker: the printer ports' data
// registers must see no write (vm_test.sh checks the trace).

#include "LampRefresh.h"
#include "PortMarker.h"
#include "RelayDetour.h"
#include "StderrCapture.h"
#include "WindowFixture.h"

#include "port/WinIo.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gpiod.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t Base = 0x378;
const QString ConfPath = QStringLiteral("/tmp/gpio.conf");
// Where guest-gpio.sh has the emulator record and listen.
const QString RecordPath = QStringLiteral("/tmp/cp2112.record");
const char *const ControlPath = "/tmp/cp2112.control";
const QString Library = QStringLiteral("vm_gpio: libWinIo.so (ppdev): ");

const QString EightLines = QStringLiteral("gpio chip=cp2112_gpio lines=0,1,2,3,4,5,6,7");
const QList<int> AllLines{0, 1, 2, 3, 4, 5, 6, 7};
const QList<int> OnFromDark{0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xFF};
// Each box sets its bit on the byte read back, and bits beyond three lines read 0.
const QList<int> OnFromDarkOnThreeLines{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x06, 0x07, 0xFF};

// The lines of the board at 0x378: data bit i drives offsets[i].
struct Lines {
    QList<int> offsets;
    bool activeLow = false;
};

// The CP2112 as the emulator keeps it (out of reset: inputs, read high), and the
// record the program's accesses must leave on it.
class Cp2112 {
public:
    // The lines requested as outputs at the relays 'hold' (every relay off without
    // it): gpiolib has the driver make each line an output at its value, line after
    // line in the order requested, and hid-cp2112 does that with a configuration
    // report (the pin driven at once, at the latch it had), then a value report.
    QStringList Request(const Lines &lines, int hold = 0x00)
    {
        QStringList record;
        for (int bit = 0; bit < lines.offsets.size(); ++bit) {
            m_direction |= uint8_t(1u << lines.offsets[bit]);
            record << Line("config");
            record << Drive(lines, bit, (hold >> bit) & 1);
        }
        return record;
    }

    // A data byte: gpiolib sets every line of the request, one value report each,
    // in the order of their offsets.
    QStringList Write(const Lines &lines, int data)
    {
        QList<int> bits;
        for (int bit = 0; bit < lines.offsets.size(); ++bit)
            bits << bit;
        std::ranges::sort(bits, {}, [&](int bit) { return lines.offsets[bit]; });
        QStringList record;
        for (int bit : bits)
            record << Drive(lines, bit, (data >> bit) & 1);
        return record;
    }

    QStringList Writes(const Lines &lines, const QList<int> &data)
    {
        QStringList record;
        for (int value : data)
            record << Write(lines, value);
        return record;
    }

private:
    QString Drive(const Lines &lines, int bit, bool on)
    {
        const uint8_t pin = uint8_t(1u << lines.offsets[bit]);
        m_latch = on != lines.activeLow ? m_latch | pin : m_latch & ~pin;
        return Line("set");
    }
    QString Line(const char *report) const
    {
        return QString::asprintf("%s pins 0x%02X dir 0x%02X", report, uint8_t(m_latch | ~m_direction), m_direction);
    }

    uint8_t m_latch = 0xFF;
    uint8_t m_direction = 0;
};

// The relays a recorded line shows on 'lines': relay i + 1 is on when the pin of
// offsets[i] is an output at the level that works it. A pin that is an input drives
// nothing, so its relay is off, whatever the pull-up makes it read.
int RelaysShown(const Lines &lines, const QString &recorded)
{
    const QStringList words = recorded.split(u' ');
    const int pins = words.value(2).toInt(nullptr, 16), outputs = words.value(4).toInt(nullptr, 16);
    int relays = 0;
    for (int bit = 0; bit < lines.offsets.size(); ++bit) {
        const int pin = 1 << lines.offsets[bit];
        if ((outputs & pin) && bool(pins & pin) != lines.activeLow)
            relays |= 1 << bit;
    }
    return relays;
}

QList<int> RelaysShown(const Lines &lines, const QStringList &record)
{
    QList<int> states;
    for (const QString &recorded : record)
        states << RelaysShown(lines, recorded);
    return states;
}

// A recorded line without the time it came at.
QString Text(const QString &line)
{
    return line.section(QStringLiteral(" at "), 0, 0);
}

QStringList Texts(const QStringList &lines)
{
    QStringList texts;
    for (const QString &line : lines)
        texts << Text(line);
    return texts;
}

// The CLOCK_MONOTONIC time a report came at, in nanoseconds, as the emulator says it.
long long At(const QString &line)
{
    return line.section(u' ', -1).toLongLong();
}

long long MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The emulator: its record, read on from where the last look ended, and its control.
class Emulator {
public:
    Emulator() : m_record(RecordPath)
    {
        if (!m_record.open(QIODevice::ReadOnly))
            qFatal("no CP2112 record %s", qPrintable(RecordPath));
        m_record.seek(m_record.size());
    }

    // The lines recorded since the last look.
    QStringList Take()
    {
        QStringList lines;
        while (!m_record.atEnd()) {
            const QByteArray line = m_record.readLine();
            if (!line.endsWith('\n')) { // the rest is still being written
                m_record.seek(m_record.pos() - line.size());
                break;
            }
            lines << QString::fromUtf8(line.chopped(1));
        }
        return lines;
    }

    // Has the emulator "plug" or "unplug" the chip; what it recorded then, once it
    // recorded anything, within 10 s.
    QStringList Command(const char *command)
    {
        const int control = open(ControlPath, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        const QByteArray line = QByteArray(command) + '\n';
        if (control < 0 || write(control, line.data(), line.size()) != line.size())
            qFatal("cannot tell the emulator to %s", command);
        close(control);
        const QDeadlineTimer deadline(10000);
        QStringList lines;
        while ((lines = Take()).isEmpty() && !deadline.hasExpired())
            QThread::msleep(10); // the emulator's and the kernel's turn: nothing here to tick
        return lines;
    }

private:
    QFile m_record;
};

// The data bytes written to 0x378 that the library took, on their way to it.
QList<int> Written;

bool RecordWrite(uint16_t port, uint8_t value)
{
    const bool written = LibraryPortAccess.PortWriteByte(port, value); // raises the port error on failure
    if (port == Base)
        Written << value;
    return written;
}

QList<int> TakeWritten()
{
    return std::exchange(Written, {});
}

// The library bound as the program binds it, with ports.conf putting 'board' at
// 0x378, and unbound when this goes, as at the program's end.
class BoundLibrary {
public:
    explicit BoundLibrary(const QString &board)
    {
        QFile conf(ConfPath);
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || conf.write(QStringLiteral("0x378 = %1\n").arg(board).toUtf8()) < 0)
            qFatal("cannot write %s", qPrintable(ConfPath));
        conf.close();
        qputenv("TOLVANE_PORTS_CONF", ConfPath.toUtf8());
        if (!WinIoDriver.Load(PortLibraryName))
            qFatal("the ppdev libWinIo.so is not bound");
        PortAccess.PortWriteByte = RecordWrite;
        PortAccess.PortReadByte = TimedRead;
    }
    ~BoundLibrary() { WinIoDriver.Unload(); }
};

// The windows with recorded dialogs, so that no box waits for a click, and a
// settable clock for the weekly schedule.
class GpioWindow : public WindowActions {
public:
    GpioWindow() { OpenWindows(); }
    ~GpioWindow() { CloseWindows(); }

    RecordedDialogs dialogs;
    FakeClock clock;

private:
    Replaced<Dialogs> m_dialogs{Platform().dialogs, &dialogs};
    Replaced<Clock> m_clock{Platform().clock, &clock};
};

// Line 3 held by another program's consumer, "vm-holder", as it is: its pin stays.
class HeldLine {
public:
    HeldLine() : m_chip(gpiod_chip_open_by_label("cp2112_gpio"))
    {
        const gpiod_line_request_config config{"vm-holder", GPIOD_LINE_REQUEST_DIRECTION_AS_IS, 0};
        m_line = m_chip ? gpiod_chip_get_line(m_chip, 3) : nullptr;
        if (!m_line || gpiod_line_request(m_line, &config, 0) != 0)
            qFatal("cannot hold line 3 of cp2112_gpio");
    }
    ~HeldLine() { Release(); }
    void Release()
    {
        if (!m_chip)
            return;
        gpiod_line_release(m_line);
        gpiod_chip_close(std::exchange(m_chip, nullptr));
    }

private:
    gpiod_chip *m_chip;
    gpiod_line *m_line = nullptr;
};

// tolvane-ports' row of the chip without its device name, spaces made single.
QString ListedChip()
{
    QProcess tool;
    tool.start(QStringLiteral("tolvane-ports"), {});
    if (!tool.waitForFinished(10000))
        return QStringLiteral("tolvane-ports did not finish");
    const QStringList rows = QString::fromUtf8(tool.readAllStandardOutput()).split(u'\n');
    const auto row = std::ranges::find_if(
        rows, [](const QString &r) { return r.startsWith(u"gpiochip") && r.contains(u" cp2112_gpio "); });
    return row == rows.end() ? QString() : row->simplified().section(u' ', 1);
}

// The port library's lines on standard error, without the program's name and tag.
QStringList LibraryLines(StderrCapture &capture)
{
    QStringList lines;
    for (const QString &line : capture.text().split(u'\n')) {
        if (line.startsWith(Library))
            lines << line.mid(Library.size());
    }
    return lines;
}

// 2026-12-16 is a Wednesday, the day every page of the schedule selects as loaded.
QDateTime Wednesday(const QTime &time)
{
    return QDateTime(QDate(2026, 12, 16), time);
}

double Percentile(std::vector<double> values, double share)
{
    std::ranges::sort(values);
    return values[std::size_t(share * double(values.size() - 1) + 0.5)];
}

// A figure's line, as vm_cases prints those of the other boards.
void PrintTimes(const char *what, const std::vector<double> &ms, const char *over)
{
    std::printf("vm-time %s: median %.3f ms, p99 %.3f ms, max %.3f ms over %zu %s\n", what, Percentile(ms, 0.5),
                Percentile(ms, 0.99), *std::ranges::max_element(ms), ms.size(), over);
    std::fflush(stdout);
}

double MsSince(long long startNs)
{
    return double(MonotonicNs() - startNs) / 1e6;
}

} // namespace

class GpioCases : public QObject {
    Q_OBJECT

private slots:
    // Each function a step of its own, on a chip plugged in afresh.
    void init()
    {
        if (WriteVmMarker() != 0)
            qFatal("cannot write the step marker");
        m_emulator.Take(); // what a function that failed left
        QCOMPARE(m_emulator.Command("unplug"), QStringList{"unplugged"});
        QCOMPARE(m_emulator.Command("plug"), QStringList{"plugged"});
        m_chip = Cp2112();
        TakeWritten();
    }

    void drive_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<bool>("activeLow");
        QTest::addColumn<bool>("offAtExit");
        QTest::addColumn<QList<int>>("allOn");
        QTest::addColumn<QString>("pinsOff");
        QTest::addColumn<QString>("pinsOn");

        QTest::newRow("eight lines, kept at exit")
            << EightLines << AllLines << false << false << OnFromDark << "set pins 0x00 dir 0xFF"
            << "set pins 0xFF dir 0xFF";
        QTest::newRow("eight lines active-low, off at exit")
            << EightLines + " active-low on-exit=off" << AllLines << true << true << OnFromDark
            << "set pins 0xFF dir 0xFF" << "set pins 0x00 dir 0xFF";
        QTest::newRow("three lines, off at exit")
            << "gpio chip=cp2112_gpio lines=0,1,2 on-exit=off" << QList<int>{0, 1, 2} << false << true
            << OnFromDarkOnThreeLines << "set pins 0xF8 dir 0x07" << "set pins 0xFF dir 0x07";
        QTest::newRow("lines 7, 6, 5 active-low, kept at exit")
            << "gpio chip=cp2112_gpio lines=7,6,5 active-low" << QList<int>{7, 6, 5} << true << false
            << OnFromDarkOnThreeLines << "set pins 0xFF dir 0xE0" << "set pins 0x1F dir 0xE0";
    }

    // Start-up, all on and off, manual switching and two ticks of the weekly schedule
    // reach the pins bit for bit; the pins of other lines are never touched. At the
    // program's end the relays stay, or go off.
    void drive()
    {
        QFETCH(QString, board);
        QFETCH(QList<int>, offsets);
        QFETCH(bool, activeLow);
        QFETCH(bool, offAtExit);
        QFETCH(QList<int>, allOn);
        QFETCH(QString, pinsOff);
        QFETCH(QString, pinsOn);
        const Lines lines{offsets, activeLow};
        StderrCapture capture;
        {
            BoundLibrary library(board);
            QCOMPARE(Recorded(), m_chip.Request(lines));
            GpioWindow window;
            QCOMPARE(TakeWritten(), QList<int>{0x00});
            const QStringList started = Recorded();
            QCOMPARE(started, m_chip.Write(lines, 0x00));
            QCOMPARE(started.last(), pinsOff);

            window.Click("Button2");
            const QList<int> written = TakeWritten();
            QCOMPARE(written, allOn);
            const QStringList recorded = Recorded();
            QCOMPARE(recorded, m_chip.Writes(lines, written));
            QCOMPARE(recorded.last(), pinsOn);

            window.Click("Button3");
            window.Click("CheckBox25"); // channel one: bit 7
            window.Click("CheckBox32"); // channel eight: bit 0
            QCOMPARE(Recorded(), m_chip.Writes(lines, TakeWritten()));

            // As loaded, channels 1 to 3 are on at 17:00:05, 2 to 5 at 17:00:11.
            window.Click("RadioButton14");
            window.Click("Button5");
            window.clock.now = Wednesday(QTime(17, 0, 5));
            window.Tick(window.box->Timer5);
            window.clock.now = Wednesday(QTime(17, 0, 11));
            window.Tick(window.box->Timer5);
            QCOMPARE(Recorded(), m_chip.Writes(lines, TakeWritten()));
            QCOMPARE(window.dialogs.errors, QStringList());
        }
        QCOMPARE(Recorded(), offAtExit ? m_chip.Write(lines, 0x00) : QStringList());
        QCOMPARE(LibraryLines(capture), QStringList());
    }

    // A line that another program holds fails the port like a busy one, naming the
    // holder; once it lets go, an open in the background requests the lines, all
    // relays off, and the next access takes them up.
    void busyLine()
    {
        const Lines lines{AllLines};
        StderrCapture capture;
        HeldLine holder;
        BoundLibrary library(EightLines);
        QCOMPARE(ListedChip(), QStringLiteral("cp2112_gpio 8 0x378 3 by vm-holder"));
        GpioWindow window;
        window.Tick(window.box->Timer1); // the lamp refresh fails as well, and says so once
        QCOMPARE(window.dialogs.errors, (QStringList{"Writing port 0x378 failed.", "Reading port 0x378 failed."}));
        QCOMPARE(Recorded(), QStringList());

        holder.Release();
        QVERIFY(RefreshUntilBack(window).back);
        window.Click("CheckBox32"); // channel eight: bit 0
        QCOMPARE(TakeWritten(), QList<int>{0x01});
        QStringList expected = m_chip.Request(lines);
        expected << m_chip.Write(lines, 0x01);
        QCOMPARE(Recorded(), expected);
        QCOMPARE(ListedChip(), QStringLiteral("cp2112_gpio 8 0x378 0 by tolvane, 1 by tolvane, 2 by tolvane, "
                                              "3 by tolvane, 4 by tolvane, 5 by tolvane, 6 by tolvane, 7 by tolvane"));
        QCOMPARE(window.dialogs.errors.size(), 2);
        QCOMPARE(LibraryLines(capture),
                 (QStringList{"/tmp/gpio.conf:1: GPIO lines of cp2112_gpio: line 3 is busy, held by \"vm-holder\"; "
                              "accesses to 0x378 fail until it can be used",
                              "GPIO lines of cp2112_gpio found"}));
    }

    // The chip removed while the program runs: each access fails, standard error
    // says so once. Plugged in again, an open in the background that an access (here
    // the lamp refresh) began finds it and requests the lines at the last byte
    // written, and the next access sets that byte: from the chip out of reset on, each
    // relay switches once, straight to where it was.
    void removed()
    {
        const Lines lines{AllLines, true};
        StderrCapture capture;
        BoundLibrary library(EightLines + " active-low");
        GpioWindow window;
        window.Click("CheckBox25");
        window.Click("CheckBox32");
        QCOMPARE(TakeWritten(), (QList<int>{0x00, 0x80, 0x81}));
        QStringList expected = m_chip.Request(lines);
        expected << m_chip.Writes(lines, {0x00, 0x80, 0x81});
        QCOMPARE(Recorded(), expected);

        QCOMPARE(m_emulator.Command("unplug"), QStringList{"unplugged"});
        window.Click("CheckBox26");
        window.Click("CheckBox26");
        window.Tick(window.box->Timer1); // the lamp refresh fails as well, and says so once
        QCOMPARE(window.dialogs.errors, QStringList(3, "Reading port 0x378 failed."));

        // An open the lamp refresh began while the chip was out may find it at once.
        const QStringList plugged = m_emulator.Command("plug");
        QCOMPARE(plugged.value(0), QStringLiteral("plugged"));
        m_chip = Cp2112();
        const Reopened back = RefreshUntilBack(window);
        QVERIFY(back.back);
        expected = m_chip.Request(lines, 0x81);
        expected << m_chip.Write(lines, 0x81);
        const QStringList reopened = Texts(plugged.mid(1)) + Recorded();
        QCOMPARE(DetourFault(0x00, RelaysShown(lines, reopened), 0x81), QString());
        QCOMPARE(reopened, expected);
        QCOMPARE(TakeWritten(), QList<int>());
        PrintReopened(QStringLiteral("cp2112_gpio plugged in again"), back);
        for (int bit = 0; bit < 8; ++bit) {
            const QColor lit = bit == 0 || bit == 7 ? QColor(255, 0, 0) : QColor(0, 128, 0);
            QCOMPARE(window.form->lamp[bit]->BrushColor(), lit);
        }
        QCOMPARE(window.dialogs.errors.size(), 3);
        QCOMPARE(LibraryLines(capture),
                 (QStringList{"GPIO lines of cp2112_gpio: does not answer: No such device (chip removed?); accesses "
                              "to 0x378 fail until it can be used",
                              "GPIO lines of cp2112_gpio is back; relays set to 0x81 again"}));
    }

    // From SetPortVal to the pins: when the last line of the byte is set, and how far
    // apart the first and the last are; how long each SetPortVal, GetPortVal and
    // WriteOutputs takes, the longest of each being the longest the window waits for
    // the lines in one access. Figures only; the record must match.
    void writeToPins()
    {
        const Lines lines{AllLines};
        BoundLibrary library(EightLines);
        QCOMPARE(Recorded(), m_chip.Request(lines));
        constexpr int Writes = 1000, Reads = 200, Calls = 200;
        std::vector<long long> started;
        std::vector<double> writeMs;
        QStringList expected;
        for (int write = 0; write < Writes; ++write) {
            started.push_back(MonotonicNs());
            QVERIFY(WinIoDriver.SetPortVal(Base, uint32_t(write & 0xFF), 1));
            writeMs.push_back(MsSince(started.back()));
            expected << m_chip.Write(lines, write & 0xFF);
        }
        const QStringList recorded = m_emulator.Take();
        QCOMPARE(Texts(recorded), expected);
        std::vector<double> toPins, spread;
        const int reports = int(lines.offsets.size());
        for (int write = 0; write < Writes; ++write) {
            const long long first = At(recorded[write * reports]), last = At(recorded[(write + 1) * reports - 1]);
            toPins.push_back(double(last - started[std::size_t(write)]) / 1e6);
            spread.push_back(double(last - first) / 1e6);
        }
        std::vector<double> readMs;
        for (int read = 0; read < Reads; ++read) {
            uint32_t value = 0;
            const long long start = MonotonicNs();
            QVERIFY(WinIoDriver.GetPortVal(Base, &value, 1));
            readMs.push_back(MsSince(start));
            QCOMPARE(int(value), (Writes - 1) & 0xFF);
        }
        QCOMPARE(Recorded(), QStringList());

        // WriteOutputs: the data write and the strobe pulse with its two pauses.
        GpioWindow window;
        std::vector<double> outputs;
        for (int call = 0; call < Calls; ++call) {
            const long long start = MonotonicNs();
            window.box->WriteOutputs(call & 0xFF);
            outputs.push_back(MsSince(start));
        }
        m_emulator.Take();
        QCOMPARE(window.dialogs.errors, QStringList());
        PrintTimes("gpio SetPortVal to pins set", toPins, "writes");
        PrintTimes("gpio pins first to last set", spread, "writes (one report per line)");
        PrintTimes("gpio SetPortVal", writeMs, "writes");
        PrintTimes("gpio GetPortVal", readMs, "reads");
        PrintTimes("gpio WriteOutputs", outputs, "calls");
    }

private:
    QStringList Recorded() { return Texts(m_emulator.Take()); }

    Emulator m_emulator;
    Cp2112 m_chip;
};

QTEST_MAIN(GpioCases)
#include "vm_gpio.moc"
