// The operator's side of the VM test bed, run inside the VM: the real main window on
// the real ppdev libWinIo.so (bound by its bare name, as the program binds it), with
// real 1 ms strobe pauses. guest-cases.sh starts it with the test functions to run,
// right after a marker, so its start (binding and claiming the ports) is a step of
// its own in which no data register may be written. Each test function opens the
// window anew after a marker, as the program starts, acts on it, writes a marker
// before each further step, and says on the console which data bytes and reads each
// port must have seen since the last marker ("vm-expect ..."); vm_test.sh compares
// that with QEMU's trace of the port registers.
//
// The hid… cases run with relay boards emulated through uhid (uhid_relay) at the
// bases ports.conf gives them: no printer-port data register may be written then,
// and the emulator's record of every command a board took is compared with the bytes
// the program wrote.
// The serial… and ftdi… cases do the same with relay boards on USB chips, which
// gadget_relay plays as USB gadgets on dummy_hcd for the kernel's own drivers.

#include "LampRefresh.h"
#include "PortMarker.h"
#include "RelayDetour.h"
#include "StderrCapture.h"
#include "WindowFixture.h"

#include "port/WinIo.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const QList<int> OnFromDark{0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xFF};
const QList<int> OffFromFull{0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00};

// The windows on whatever port the program bound at load, with recorded dialogs so
// that no box waits for a click.
class RealPortWindow : public WindowActions {
public:
    RealPortWindow()
    {
        Platform().dialogs = &dialogs;
        OpenWindows();
    }
    ~RealPortWindow()
    {
        CloseWindows();
        Platform().dialogs = m_saved;
    }

    RecordedDialogs dialogs;

private:
    Dialogs *m_saved = Platform().dialogs;
};

// The data bytes a port's data register must have taken since the last marker, each
// followed by its strobe, and how many reads of it (-1: not counted).
void Expect(uint16_t base, const QList<int> &writes, int reads = -1)
{
    QStringList bytes;
    for (int value : writes)
        bytes << QString::asprintf("%02x", value);
    std::printf("vm-expect 0x%03x writes=%s reads=%s\n", base, qPrintable(bytes.join(u',')),
                reads < 0 ? "any" : qPrintable(QString::number(reads)));
    std::fflush(stdout);
}

void Mark()
{
    if (WriteVmMarker() != 0)
        qFatal("cannot write the step marker");
}

// What guest-cases.sh starts uhid_relay with.
const QString RelayRecordPath = QStringLiteral("/tmp/relays.log");
const QString RelayControlPath = QStringLiteral("/tmp/relays.control");

// The bytes the program writes to the data registers, on their way to the library.
std::vector<std::pair<uint16_t, uint8_t>> DataWrites;

bool RecordDataWrite(uint16_t port, uint8_t value)
{
    if (port == 0x278 || port == 0x378 || port == 0x3BC)
        DataWrites.emplace_back(port, value);
    return LibraryPortAccess.PortWriteByte(port, value);
}

// Bytes as text, "00 e0 70", for comparisons that show them.
QString Hex(const QList<int> &bytes)
{
    QStringList text;
    for (int value : bytes)
        text << QString::asprintf("%02x", value);
    return text.join(u' ');
}

QString DataWritesTo(uint16_t base)
{
    QList<int> values;
    for (const auto &[port, value] : DataWrites) {
        if (port == base)
            values << value;
    }
    return Hex(values);
}

long long MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// A relay command the emulator recorded: "relay ID 0xSS COMMAND... at NS".
struct RelayLine {
    QString board;
    int relays = -1;
    QString command;
    long long at = 0;
};

RelayLine ParseRelayLine(const QString &line)
{
    const QStringList words = line.split(u' ');
    const qsizetype at = words.indexOf(QStringLiteral("at"));
    if (words.size() < 6 || words[0] != u"relay" || at != words.size() - 2)
        return {};
    bool ok = false;
    const int relays = words[2].toInt(&ok, 16);
    return {words[1], ok ? relays : -1, words.mid(3, at - 3).join(u' '), words.last().toLongLong()};
}

// The emulator's record, read on from where the last look ended.
class RelayRecord {
public:
    RelayRecord() : m_file(RelayRecordPath)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            qFatal("no relay record %s", qPrintable(RelayRecordPath));
        m_file.seek(m_file.size());
    }

    // The lines written since the last look.
    QStringList Take()
    {
        QStringList lines = std::exchange(m_pending, {});
        while (!m_file.atEnd()) {
            const QByteArray line = m_file.readLine();
            if (!line.endsWith('\n')) { // the rest is still being written
                m_file.seek(m_file.pos() - line.size());
                break;
            }
            lines << QString::fromUtf8(line.chopped(1));
        }
        return lines;
    }

    // The lines written until the record has been quiet for 200 ms (10 s at most): a
    // serial board's last frames are still on their way when the writes return, and
    // its frames are at most a 50 ms gap apart.
    QStringList TakeSettled()
    {
        QStringList lines;
        const QDeadlineTimer deadline(10000);
        QDeadlineTimer quiet(200);
        while (!quiet.hasExpired() && !deadline.hasExpired()) {
            const QStringList more = Take();
            if (!more.isEmpty())
                quiet.setRemainingTime(200);
            lines += more;
            QThread::msleep(10); // the emulator's turn: nothing here to tick
        }
        return lines;
    }

    // Waits up to 10 s for the line beginning with 'start' and gives its last word;
    // the line is taken, those around it are kept for the next look.
    std::optional<QString> Await(const QString &start)
    {
        const QDeadlineTimer deadline(10000);
        do {
            m_pending = Take();
            const auto found = std::ranges::find_if(m_pending, [&](const QString &l) { return l.startsWith(start); });
            if (found != m_pending.end()) {
                const QString word = found->section(u' ', -1);
                m_pending.erase(found);
                return word;
            }
            QThread::msleep(10); // the emulator's turn: nothing here to tick
        } while (!deadline.hasExpired());
        return std::nullopt;
    }

    // The hidraw node the board was plugged at last, from the whole record.
    static QString NodeOf(const QString &board)
    {
        QFile file(RelayRecordPath);
        QString node;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
                if (line.startsWith(QStringLiteral("plugged %1 ").arg(board)))
                    node = line.section(u' ', -1);
            }
        }
        return node;
    }

private:
    QFile m_file;
    QStringList m_pending;
};

// Whether a line is a status request that a board answered: a serial board that
// answers is asked now and then while its line is idle, which switches nothing.
bool AnsweredQuery(const QString &line)
{
    return line.startsWith(QStringLiteral("query ")) && line.endsWith(QStringLiteral(" answered"));
}

// The record's lines without the answered status requests.
QStringList Switching(const QStringList &lines)
{
    QStringList switching = lines;
    switching.removeIf(AnsweredQuery);
    return switching;
}

// The relay commands among the record's lines; the other lines, answered status
// requests left out, go to 'others'.
QList<RelayLine> Commands(const QStringList &lines, QStringList &others)
{
    QList<RelayLine> commands;
    for (const QString &line : Switching(lines)) {
        const RelayLine command = ParseRelayLine(line);
        if (command.relays >= 0)
            commands << command;
        else
            others << line;
    }
    return commands;
}

// Checks that a board's commands took its relays from 'from' through each of
// 'targets' in turn (one target a write): every command switches relays that still
// differ from the target and no other, so no relay switches twice or the wrong way
// on the way, and a write that changes nothing sends nothing. Empty when so, else
// the first fault.
QString WalkFault(const QList<RelayLine> &commands, int from, const QList<int> &targets)
{
    int state = from;
    qsizetype next = 0;
    for (const int target : targets) {
        while (state != target) {
            if (next == commands.size())
                return QString::asprintf("relays 0x%02x, wanted 0x%02x: no further command", state, target);
            const RelayLine &command = commands[next++];
            const int moved = command.relays ^ state;
            const int owed = target ^ state;
            if (moved == 0 || (moved & ~owed) != 0)
                return QString::asprintf("command %lld (%s) took relays 0x%02x to 0x%02x on the way to 0x%02x",
                                         qlonglong(next), qPrintable(command.command), state, command.relays, target);
            state = command.relays;
        }
    }
    if (next != commands.size())
        return QString::asprintf("%lld commands after the last write", qlonglong(commands.size() - next));
    return {};
}

// The same for a board that sends its commands after the write returns and drops a
// change superseded before it went: each command takes its relays to the state a
// write at or after the one it last followed gave them, never back to an earlier
// write's, and the last leaves the last write's relays.
QString OrderFault(const QList<RelayLine> &commands, int from, const QList<int> &targets)
{
    int state = from;
    qsizetype target = 0;
    for (qsizetype next = 0; next < commands.size(); ++next) {
        const RelayLine &command = commands[next];
        const int moved = command.relays ^ state;
        while (target < targets.size() && (moved == 0 || (moved & (command.relays ^ targets[target])) != 0))
            ++target;
        if (target == targets.size())
            return QString::asprintf("command %lld (%s) took relays 0x%02x to 0x%02x, which no later write asked for",
                                     qlonglong(next + 1), qPrintable(command.command), state, command.relays);
        state = command.relays;
    }
    if (state != (targets.isEmpty() ? from : targets.last()))
        return QString::asprintf("relays 0x%02x at the end, wanted 0x%02x", state, targets.last());
    return {};
}

QList<RelayLine> CommandsOf(const QList<RelayLine> &commands, const QString &board)
{
    QList<RelayLine> own;
    std::ranges::copy_if(commands, std::back_inserter(own), [&](const RelayLine &c) { return c.board == board; });
    return own;
}

// The relays after each of a board's record lines, in turn.
QList<int> RelayStates(const QList<RelayLine> &commands)
{
    QList<int> states;
    for (const RelayLine &command : commands)
        states << command.relays;
    return states;
}

// A line to the emulator ("unplug ID", "plug ID", "deaf ID"); it must be listening,
// or this fails at once.
void TellRelays(const QByteArray &line)
{
    const int fd = ::open(qPrintable(RelayControlPath), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, line.data(), std::size_t(line.size())) == line.size();
    if (fd >= 0)
        ::close(fd);
    if (!written)
        qFatal("cannot write to %s", qPrintable(RelayControlPath));
}

void ChooseBase(WindowActions &window, int index)
{
    QComboBox *selector = window.form->ComboBox1;
    selector->setCurrentIndex(index);
    emit selector->activated(index);
}

// The operator's actions the board cases take: all on then all off, or the running
// light once round (so that it starts where it did the next time).
void SwitchAllOnAndOff(WindowActions &window)
{
    window.Click("Button2");
    window.Click("Button3");
}

void RunLight(WindowActions &window)
{
    window.Click("RadioButton4"); // a change of mode switches everything off
    window.Click("RadioButton1");
    window.Type("Edit9", "200");
    window.Click("Button1");
    for (int step = 0; step < 6; ++step)
        window.Tick(window.box->Timer2);
}

double Percentile(std::vector<double> values, double share)
{
    std::ranges::sort(values);
    return values[std::size_t(share * double(values.size() - 1) + 0.5)];
}

void PrintTimes(const char *what, const std::vector<double> &ms, const char *over)
{
    std::printf("vm-time %s: median %.3f ms, p99 %.3f ms, max %.3f ms over %zu %s\n", what, Percentile(ms, 0.5),
                Percentile(ms, 0.99), *std::ranges::max_element(ms), ms.size(), over);
    std::fflush(stdout);
}

// USB relay boards played by gadget_relay, whose record has relay lines of the same
// form: "relay ID 0xSS on 3 at NS" for a frame a CH340 board took, "relay ID 0xSS
// byte 0xBB at NS" for a byte an FT232R board took into its latch and "relay ID 0xSS
// mode 0x01 mask 0xKK at NS" for its bit mode set, which changes the pins it drives.

// The window's bytes to the data register as its all on then all off, and its light
// show, go on a four-channel board (each box reads the relays back first, and D7-D4
// read 0), and the relays each leaves on; the light show's bytes on any board.
const QList<int> FourOnOffWrites{0x80, 0x40, 0x20, 0x10, 0x08, 0x0C, 0x0E, 0x0F, 0xFF,
                                 0x0F, 0x0F, 0x0F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00};
const QList<int> FourOnOffRelays{0x00, 0x00, 0x00, 0x00, 0x08, 0x0C, 0x0E, 0x0F, 0x0F,
                                 0x0F, 0x0F, 0x0F, 0x0F, 0x07, 0x03, 0x01, 0x00, 0x00};
const QList<int> Light{0x00, 0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07};
const QList<int> FourLightRelays{0x00, 0x00, 0x00, 0x08, 0x0C, 0x0E, 0x07};

// The record's lines without their times, for exact comparisons.
QStringList Untimed(const QStringList &lines)
{
    static const QRegularExpression time(QStringLiteral(" at \\d+$"));
    QStringList untimed;
    for (const QString &line : lines)
        untimed << QString(line).remove(time);
    return untimed;
}

// Commands as "ID command" ("SER4 off 1"), for comparisons that show them.
QStringList Texts(const QList<RelayLine> &commands)
{
    QStringList texts;
    for (const RelayLine &command : commands)
        texts << command.board + u' ' + command.command;
    return texts;
}

// The bytes an FT232R board put on its pins, "00 e0".
QString PinBytes(const QList<RelayLine> &commands)
{
    QList<int> bytes;
    for (const RelayLine &command : commands)
        bytes << command.command.section(u' ', 1).toInt(nullptr, 16);
    return Hex(bytes);
}

// Whether frames came 'gapMs' apart: on average, and none closer than half of it, as
// their way through dummy_hcd under TCG may delay one by some milliseconds (the
// program waits the line time of a frame, 4.2 ms, on top of the gap). Empty when so.
QString GapFault(const QList<RelayLine> &frames, double gapMs)
{
    if (frames.size() < 2)
        return {};
    double shortest = 1e9;
    for (qsizetype i = 1; i < frames.size(); ++i)
        shortest = std::min(shortest, double(frames[i].at - frames[i - 1].at) / 1e6);
    const double average = double(frames.last().at - frames.first().at) / 1e6 / double(frames.size() - 1);
    if (average >= gapMs && shortest >= gapMs / 2)
        return {};
    return QStringLiteral("frames %1 ms apart on average, %2 ms at the least; the gap is %3 ms")
        .arg(average, 0, 'f', 1).arg(shortest, 0, 'f', 1).arg(gapMs);
}

// Writes to a board's data register back to back, one relay toggled each time, so
// that each write is one command: the time from each SetPortVal to its relay switched
// in the emulator, and of each call. 'fault' says what went wrong instead.
struct BenchTimes {
    std::vector<double> switchedMs, callMs;
    QString fault;
};

// 'board', for a board that sends its commands after the write returns: each write
// waits for the command of the one before, so that none is superseded.
BenchTimes BenchBoard(RelayRecord &relays, uint16_t base, int writes, const QString &pacedBoard = {})
{
    BenchTimes times;
    if (!WinIoDriver.SetPortVal(base, 0, 1))
        return {{}, {}, QStringLiteral("the first write failed")};
    relays.TakeSettled();
    std::vector<long long> started;
    QList<int> targets;
    QStringList record;
    const auto sent = [&] {
        const QString prefix = QStringLiteral("relay %1 ").arg(pacedBoard);
        return std::ranges::count_if(record, [&](const QString &line) { return line.startsWith(prefix); });
    };
    uint8_t value = 0;
    for (int i = 0; i < writes; ++i) {
        for (const QDeadlineTimer deadline(10000); !pacedBoard.isEmpty() && sent() < i && !deadline.hasExpired();) {
            record += relays.Take();
            QThread::usleep(200); // the emulator's turn: nothing here to tick
        }
        value ^= uint8_t(1u << (i % 8));
        started.push_back(MonotonicNs());
        if (!WinIoDriver.SetPortVal(base, value, 1))
            return {{}, {}, QStringLiteral("write %1 failed").arg(i + 1)};
        times.callMs.push_back(double(MonotonicNs() - started.back()) / 1e6);
        targets << value;
    }
    QStringList others;
    const QList<RelayLine> commands = Commands(record + relays.TakeSettled(), others);
    times.fault = WalkFault(commands, 0x00, targets);
    if (times.fault.isEmpty() && !others.isEmpty())
        times.fault = "other lines: " + others.join(u'|');
    for (std::size_t i = 0; times.fault.isEmpty() && i < started.size(); ++i)
        times.switchedMs.push_back(double(commands[qsizetype(i)].at - started[i]) / 1e6);
    return times;
}

// The time of WriteOutputs on the board at 'base', the window set to that base: the
// data write (one relay toggled a call) and the strobe pulse with its two pauses.
std::vector<double> OutputsTimes(RealPortWindow &window, uint16_t base, int calls)
{
    QComboBox *selector = window.form->ComboBox1;
    selector->setCurrentIndex(QList<uint16_t>{0x278, 0x378, 0x3BC}.indexOf(base));
    emit selector->activated(selector->currentIndex());
    std::vector<double> ms;
    uint8_t value = 0;
    for (int i = 0; i < calls; ++i) {
        value ^= uint8_t(1u << (i % 8));
        const long long start = MonotonicNs();
        window.box->WriteOutputs(value);
        ms.push_back(double(MonotonicNs() - start) / 1e6);
    }
    return ms;
}

// The time of each of 'calls' GetPortVal of the data register at 'base'; empty when
// one fails.
std::vector<double> ReadTimes(uint16_t base, int calls)
{
    std::vector<double> ms;
    for (int i = 0; i < calls; ++i) {
        uint32_t value = 0;
        const long long start = MonotonicNs();
        if (!WinIoDriver.GetPortVal(base, &value, 1))
            return {};
        ms.push_back(double(MonotonicNs() - start) / 1e6);
    }
    return ms;
}

// The figures of the board at 'base', each line headed by 'label': 1,000 data
// writes, 200 reads, then 200 WriteOutputs; the longest single call of each is the
// longest the window waits for the board in one access. What went wrong instead, if
// anything.
QString PrintBoardFigures(RelayRecord &relays, uint16_t base, const char *label, int writes = 1000,
                          const QString &pacedBoard = {})
{
    RealPortWindow window;
    const BenchTimes times = BenchBoard(relays, base, writes, pacedBoard);
    if (!times.fault.isEmpty())
        return times.fault;
    const std::vector<double> reads = ReadTimes(base, 200);
    if (reads.empty())
        return QStringLiteral("a read failed");
    PrintTimes(qPrintable(QStringLiteral("%1 SetPortVal to relay switched").arg(label)), times.switchedMs, "writes");
    PrintTimes(qPrintable(QStringLiteral("%1 SetPortVal").arg(label)), times.callMs, "writes");
    PrintTimes(qPrintable(QStringLiteral("%1 GetPortVal").arg(label)), reads, "reads");
    PrintTimes(qPrintable(QStringLiteral("%1 WriteOutputs").arg(label)), OutputsTimes(window, base, 200), "calls");
    relays.TakeSettled();
    return window.dialogs.errors.join(u'|');
}

// Relays 1 and 8 on at 0x378 through the window's boxes; what went wrong instead.
QString SwitchOneAndEight(RealPortWindow &window)
{
    window.Click("CheckBox32"); // channel eight: D0, relay 1
    window.Click("CheckBox25"); // channel one: D7, relay 8
    const QString written = DataWritesTo(0x378);
    return written == QStringLiteral("00 01 81") ? QString() : "data writes " + written;
}

// The port library's lines on standard error while 'capture' lived, without its tag.
QStringList LibrarySaid(StderrCapture &capture)
{
    const QString library = QStringLiteral("vm_cases: libWinIo.so (ppdev): ");
    QStringList said = capture.text().split(u'\n').filter(library);
    for (QString &line : said)
        line.remove(library);
    return said;
}

// The board at 0x378 has relays 1 and 8 switched on, and is unplugged: the next
// accesses fail with the port error. Plugged in again, it is opened in the background
// (by an open the reads while it was out began, or the next read's), and the read
// after that sets its relays as they were and reads them back. Gives where the host
// sees it again, the record from then on (and the relays after each of its relay
// lines), and what the port library said meanwhile, for the caller to check; 'fault'
// says what went wrong on the way instead. Prints how long the lamp refresh took
// meanwhile and until the board was back.
struct Replugged {
    QString where;
    QStringList record;
    QList<int> relays;
    QStringList said;
    QString fault;
};

Replugged UnplugAndReplug(RealPortWindow &window, RelayRecord &relays, const QString &board)
{
    const auto failed = [](const QString &why) {
        Replugged replugged;
        replugged.fault = why;
        return replugged;
    };
    if (const QString fault = SwitchOneAndEight(window); !fault.isEmpty())
        return failed(fault);
    relays.TakeSettled();
    StderrCapture standardError;
    TellRelays("unplug " + board.toUtf8() + '\n');
    if (!relays.Await(QStringLiteral("unplugged ") + board))
        return failed(QStringLiteral("not unplugged"));
    window.Click("CheckBox26");
    for (int tick = 0; tick < 3; ++tick)
        window.Tick(window.box->Timer1);
    TellRelays("plug " + board.toUtf8() + '\n');
    const auto back = relays.Await(QStringLiteral("plugged ") + board);
    if (!back)
        return failed(QStringLiteral("not plugged in again"));
    const Reopened reopened = RefreshUntilBack(window);
    if (!reopened.back)
        return failed(QStringLiteral("not back within 10 s"));
    for (int tick = 1; tick < 3; ++tick)
        window.Tick(window.box->Timer1);
    PrintReopened(board + " plugged in again", reopened);
    const QStringList lines = relays.TakeSettled();
    QStringList others;
    Replugged replugged{*back, Untimed(lines), RelayStates(Commands(lines, others)), LibrarySaid(standardError), {}};
    // A box for the click and one for the lamps' first failed read, none after.
    if (window.dialogs.errors != QStringList(2, QStringLiteral("Reading port 0x378 failed.")))
        replugged.fault = "boxes: " + window.dialogs.errors.join(u'|');
    else if (const int outputs = ReadOutputs(); outputs != 0x81)
        replugged.fault = QString::asprintf("relays 0x%02x read back, not 0x81", outputs);
    return replugged;
}

} // namespace

using BoardAction = void (*)(WindowActions &);
Q_DECLARE_METATYPE(BoardAction)

// A board case's run: the window, started on the board at 'selector' with every relay
// off (whatever the board held), does 'action'. It must write 'writes' to 'base' and
// nowhere else and open no box, and only 'board' may take anything. Gives the board's
// record of the action, and the byte read back after it; 'fault' says what went
// wrong instead.
struct BoardRun {
    QList<RelayLine> record;
    int readBack = -1;
    QString fault;
};

BoardRun RunOnBoard(RelayRecord &relays, int selector, BoardAction action, uint16_t base, const QList<int> &writes,
                    const QString &board)
{
    RealPortWindow window;
    ChooseBase(window, selector);
    window.Click("Button3");
    relays.TakeSettled();
    DataWrites.clear();

    action(window);
    BoardRun run;
    QStringList others;
    if (DataWritesTo(base) != Hex(writes) || DataWrites.size() != std::size_t(writes.size()))
        run.fault = QStringLiteral("wrote %1 to the base and %2 bytes in all; wanted %3")
                        .arg(DataWritesTo(base))
                        .arg(DataWrites.size())
                        .arg(Hex(writes));
    else if (run.record = Commands(relays.TakeSettled(), others); !others.isEmpty())
        run.fault = "the emulator said " + others.join(u'|');
    else if (CommandsOf(run.record, board).size() != run.record.size())
        run.fault = "other boards took " + Texts(run.record).join(u'|');
    else if (!window.dialogs.errors.isEmpty())
        run.fault = "boxes: " + window.dialogs.errors.join(u'|');
    run.readBack = ReadOutputs();
    return run;
}

class VmCases : public QObject {
    Q_OBJECT

private slots:
    // Bound as the program binds it, by its bare name, before the first step. With
    // relay boards the emulator's record is read from before the binding on, so that
    // a relay switched by opening a board shows. The data writes are recorded.
    void initTestCase()
    {
        if (QFile::exists(RelayRecordPath))
            m_relays.emplace();
        QVERIFY2(WinIoDriver.Load(PortLibraryName), "the ppdev libWinIo.so is not bound");
        PortAccess.PortWriteByte = RecordDataWrite;
        PortAccess.PortReadByte = TimedRead;
    }
    // Only root reaches the marker register; a process without root reaches no
    // printer port either, so it has no step to mark.
    void init()
    {
        if (geteuid() == 0)
            Mark();
        DataWrites.clear();
    }

    // Start-up switches everything off: one write of 0 with its strobe.
    void startup()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // All on, then all off: the boxes one by one, each read back, then the whole byte.
    void manual()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        Mark();
        window.Click("Button2");
        Expect(0x378, OnFromDark, 8);
        Mark();
        window.Click("Button3");
        Expect(0x378, OffFromFull, 8);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The running light, seven steps: once round and back to its start.
    void lightShow()
    {
        RealPortWindow window;
        window.Click("RadioButton4"); // a change of mode switches everything off
        window.Click("RadioButton1");
        window.Type("Edit9", "200");
        window.Click("Button1");
        Expect(0x378, {0x00, 0x00});
        Mark();
        for (int step = 0; step < 7; ++step)
            window.Tick(window.box->Timer2);
        Expect(0x378, {0xE0, 0x70, 0x38, 0x1C, 0x0E, 0x07, 0xE0}, 0);
        QCOMPARE(window.dialogs.messages, QStringList());
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // After choosing 0x278 every change and read-back goes to the second port only.
    // All off first: that port's data lines still hold what the kernel's probe left.
    void baseChange()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        Mark();
        QComboBox *selector = window.form->ComboBox1;
        selector->setCurrentIndex(0);
        emit selector->activated(0);
        window.Click("Button3");
        window.Click("Button2");
        window.Tick(window.box->Timer1);
        Expect(0x278, QList<int>{0x00} + OnFromDark, 8 + 1);
        Expect(0x378, {}, 0);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The lamp refresh reads the data register once a tick and shows each bit.
    void lampRefresh()
    {
        RealPortWindow window;
        window.Click("CheckBox25"); // channel one: bit 7
        window.Click("CheckBox32"); // channel eight: bit 0
        Expect(0x378, {0x00, 0x80, 0x81});
        Mark();
        for (int tick = 0; tick < 3; ++tick)
            window.Tick(window.box->Timer1);
        Expect(0x378, {}, 3);
        for (int bit = 0; bit < 8; ++bit) {
            const QColor expected = bit == 0 || bit == 7 ? QColor(255, 0, 0) : QColor(0, 128, 0);
            QCOMPARE(window.form->lamp[bit]->BrushColor(), expected);
        }
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // Started while another process, or another Tolvane, holds 0x378: the claim gives
    // up (at once for a Tolvane), the program comes up on the other port and its
    // start-up write to 0x378 fails with the usual box.
    void heldPort()
    {
        RealPortWindow window;
        Expect(0x378, {});
        // The lamp refresh may have reported its failed read after this.
        QCOMPARE(window.dialogs.errors.value(0), QStringLiteral("Writing port 0x378 failed."));
    }

    // The first of two Tolvanes: starts, then waits until the shell has run the second
    // one (which fails the port), and then still switches all on.
    void firstInstance()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        QFile ready(QStringLiteral("/tmp/first.ready"));
        QVERIFY(ready.open(QIODevice::WriteOnly) && ready.write("vm-ready\n") > 0);
        ready.close();
        QDeadlineTimer deadline(60000);
        while (!QFile::exists(QStringLiteral("/tmp/first.go")) && !deadline.hasExpired())
            QThread::msleep(20); // another process's turn: nothing here to tick
        QVERIFY2(!deadline.hasExpired(), "no go from the shell");
        Mark();
        window.Click("Button2");
        Expect(0x378, OnFromDark, 8);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // ports.conf maps 0x3BC to the port at 0x2E0: choosing 0x3BC reaches that port.
    void mappedPort()
    {
        RealPortWindow window;
        Expect(0x378, {0x00});
        Mark();
        QComboBox *selector = window.form->ComboBox1;
        selector->setCurrentIndex(2);
        emit selector->activated(2);
        window.Click("Button3");
        window.Click("Button2");
        window.Tick(window.box->Timer1);
        Expect(0x2E0, QList<int>{0x00} + OnFromDark, 8 + 1);
        Expect(0x378, {}, 0);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The board at 0x378 was left with relays 1 and 8 on: binding opens the boards
    // and switches nothing, the window's start-up switches them off.
    void hidStartup()
    {
        QVERIFY(m_relays);
        QCOMPARE(m_relays->Take(), QStringList());
        RealPortWindow window;
        QCOMPARE(DataWritesTo(0x378), QStringLiteral("00"));
        QStringList others;
        const QList<RelayLine> commands = Commands(m_relays->Take(), others);
        QCOMPARE(others, QStringList());
        QCOMPARE(CommandsOf(commands, QStringLiteral("QWERT")).size(), commands.size());
        QCOMPARE(WalkFault(commands, 0x81, {0x00}), QString());
        QCOMPARE(int(ReadOutputs()), 0x00);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The window's actions on each board: the bytes written, the relays each must
    // leave on (D0 = relay 1; reversed, D7 = relay 1; a four-channel board ignores
    // D4-D7), and the byte read back at the end.
    void hidSwitching_data()
    {
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("board");
        QTest::addColumn<BoardAction>("action");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<QList<int>>("relays");
        QTest::addColumn<int>("readBack");

        const QList<int> onOff = OnFromDark + OffFromFull;
        const BoardAction allOnOff = SwitchAllOnAndOff, runLight = RunLight;
        QTest::newRow("0x378 all on, all off") << 1 << 0x378 << "QWERT" << allOnOff << onOff << onOff << 0x00;
        QTest::newRow("0x378 light") << 1 << 0x378 << "QWERT" << runLight << Light << Light << 0x07;
        QTest::newRow("0x278 reversed, all on, all off")
            << 0 << 0x278 << "ASDFG" << allOnOff << onOff
            << QList<int>{0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF, 0xFF,
                          0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00, 0x00}
            << 0x00;
        QTest::newRow("0x278 reversed, light")
            << 0 << 0x278 << "ASDFG" << runLight << Light
            << QList<int>{0x00, 0x07, 0x0E, 0x1C, 0x38, 0x70, 0xE0} << 0x07;
        // Each box reads the outputs back first: D7-D4 read 0 from four channels.
        QTest::newRow("0x3BC four channels, all on, all off")
            << 2 << 0x3BC << "FOUR4" << allOnOff << FourOnOffWrites << FourOnOffRelays << 0x00;
        QTest::newRow("0x3BC four channels, light")
            << 2 << 0x3BC << "FOUR4" << runLight << Light << FourLightRelays << 0x07;
    }

    void hidSwitching()
    {
        QFETCH(int, selector);
        QFETCH(int, base);
        QFETCH(QString, board);
        QFETCH(BoardAction, action);
        QFETCH(QList<int>, writes);
        QFETCH(QList<int>, relays);
        QFETCH(int, readBack);
        QVERIFY(m_relays);
        const BoardRun run = RunOnBoard(*m_relays, selector, action, uint16_t(base), writes, board);
        QCOMPARE(run.fault, QString());
        QCOMPARE(WalkFault(run.record, 0x00, relays), QString());
        QCOMPARE(run.readBack, readBack);
    }

    // A line that several boards answer is refused: the window's accesses to its base
    // fail, and no board switches.
    void hidRefused_data()
    {
        QTest::addColumn<int>("selector");
        QTest::addColumn<QString>("error");
        QTest::newRow("0x278: two boards, one ID") << 0 << "Reading port 0x278 failed.";
        QTest::newRow("0x3BC: no ID, three boards") << 2 << "Reading port 0x3BC failed.";
    }

    void hidRefused()
    {
        QFETCH(int, selector);
        QFETCH(QString, error);
        QVERIFY(m_relays);
        RealPortWindow window;
        m_relays->Take();
        ChooseBase(window, selector);
        window.Click("Button2");
        QCOMPARE(window.dialogs.errors.value(0), error);
        QCOMPARE(m_relays->Take(), QStringList());
    }

    // The board is unplugged with relays 1 and 8 on. Plugged in again, its relays start
    // off: the library sets 1 and 8 again, a command each, and each relay switches
    // once, straight to where it was.
    void hidUnplug()
    {
        QVERIFY(m_relays);
        const QString node = RelayRecord::NodeOf(QStringLiteral("QWERT"));
        RealPortWindow window;
        const Replugged replugged = UnplugAndReplug(window, *m_relays, QStringLiteral("QWERT"));
        QCOMPARE(replugged.fault, QString());
        QCOMPARE(DetourFault(0x00, replugged.relays, 0x81), QString());
        QCOMPARE(replugged.record, (QStringList{"relay QWERT 0x01 on 1", "relay QWERT 0x81 on 8"}));
        const QString board = QStringLiteral("USB HID relay board QWERT");
        QCOMPARE(replugged.said,
                 (QStringList{board + QStringLiteral(" (%1): does not answer: No such device (unplugged?); accesses "
                                                     "to 0x378 fail until it can be used")
                                          .arg(node),
                              board + QStringLiteral(" (%1) is back; relays set to 0x81 again").arg(replugged.where)}));
    }

    // Run by a user without access to the hidraw node: the start-up write fails with
    // the port error (standard error names the fix), and no relay switches.
    void hidNoAccess()
    {
        QVERIFY(m_relays);
        RealPortWindow window;
        // The lamps' refresh may have run too, under a slow emulator, and said so once.
        const QStringList portErrors{QStringLiteral("Writing port 0x378 failed."),
                                     QStringLiteral("Reading port 0x378 failed.")};
        QCOMPARE(window.dialogs.errors.value(0), portErrors[0]);
        QVERIFY2(portErrors.mid(0, window.dialogs.errors.size()) == window.dialogs.errors,
                 qPrintable(window.dialogs.errors.join("; ")));
        QCOMPARE(m_relays->Take(), QStringList());
    }

    // Each write is confirmed by reading the board's report back.
    void hidBench()
    {
        QVERIFY(m_relays);
        QCOMPARE(PrintBoardFigures(*m_relays, 0x378, "hid"), QString());
    }

    // Opening asks each serial board for its relays: SER8 answers (1 and 8 on), the
    // others do not. The start-up's all off sends SER8 a frame for each relay on and
    // no more; SER4, its relays unknown, gets a frame for every relay on its first
    // write, 50 ms apart as its line asks.
    void serialStartup()
    {
        QVERIFY(m_relays);
        QStringList opened = Untimed(m_relays->TakeSettled());
        opened.sort();
        QCOMPARE(opened, (QStringList{"query FAST8 unanswered", "query SER4 unanswered", "query SER8 answered"}));
        RealPortWindow window;
        QCOMPARE(DataWritesTo(0x378), QStringLiteral("00"));
        QCOMPARE(Untimed(Switching(m_relays->TakeSettled())),
                 (QStringList{"relay SER8 0x80 off 1", "relay SER8 0x00 off 8"}));
        ChooseBase(window, 0);
        window.Click("Button3");
        QStringList others;
        const QList<RelayLine> frames = Commands(m_relays->TakeSettled(), others);
        QCOMPARE(others, QStringList());
        QCOMPARE(Texts(frames), (QStringList{"SER4 off 1", "SER4 off 2", "SER4 off 3", "SER4 off 4"}));
        QCOMPARE(GapFault(frames, 50), QString());
        QCOMPARE(int(ReadOutputs()), 0x00);
        QCOMPARE(window.dialogs.errors, QStringList());
    }

    // The window's actions on each serial board: the bytes written, the relays each
    // must leave on (D0 = relay 1; four channels ignore D4-D7), the frames the board's
    // gap apart, and the byte read back at the end.
    void serialSwitching_data()
    {
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("board");
        QTest::addColumn<BoardAction>("action");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<QList<int>>("relays");
        QTest::addColumn<double>("gapMs");
        QTest::addColumn<int>("readBack");

        const QList<int> onOff = OnFromDark + OffFromFull;
        const BoardAction allOnOff = SwitchAllOnAndOff, runLight = RunLight;
        QTest::newRow("0x378 all on, all off") << 1 << 0x378 << "SER8" << allOnOff << onOff << onOff << 20.0 << 0x00;
        QTest::newRow("0x378 light") << 1 << 0x378 << "SER8" << runLight << Light << Light << 20.0 << 0x07;
        QTest::newRow("0x278 four channels, all on, all off")
            << 0 << 0x278 << "SER4" << allOnOff << FourOnOffWrites << FourOnOffRelays << 50.0 << 0x00;
        QTest::newRow("0x278 four channels, light")
            << 0 << 0x278 << "SER4" << runLight << Light << FourLightRelays << 50.0 << 0x07;
    }

    void serialSwitching()
    {
        QFETCH(int, selector);
        QFETCH(int, base);
        QFETCH(QString, board);
        QFETCH(BoardAction, action);
        QFETCH(QList<int>, writes);
        QFETCH(QList<int>, relays);
        QFETCH(double, gapMs);
        QFETCH(int, readBack);
        QVERIFY(m_relays);
        const BoardRun run = RunOnBoard(*m_relays, selector, action, uint16_t(base), writes, board);
        QCOMPARE(run.fault, QString());
        QCOMPARE(OrderFault(run.record, 0x00, relays), QString());
        QCOMPARE(GapFault(run.record, gapMs), QString());
        QCOMPARE(run.readBack, readBack);
    }

    // The figures of FAST8, whose line has no gap: each frame still waits for the line
    // time of the one before it (4.2 ms at 9600 baud). A write only queues its frame:
    // the bench's writes wait for the frame before, so that each is timed to its own.
    void serialBench()
    {
        QVERIFY(m_relays);
        QCOMPARE(PrintBoardFigures(*m_relays, 0x3BC, "serial (gap-ms=0)", 200, QStringLiteral("FAST8")), QString());
    }

    // SER8 answers for its relays when it is back: only the frames for 1 and 8 follow.
    void serialUnplug()
    {
        QVERIFY(m_relays);
        const QString node = RelayRecord::NodeOf(QStringLiteral("SER8"));
        RealPortWindow window;
        const Replugged replugged = UnplugAndReplug(window, *m_relays, QStringLiteral("SER8"));
        QCOMPARE(replugged.fault, QString());
        QCOMPARE(replugged.where, node);
        QCOMPARE(DetourFault(0x00, replugged.relays, 0x81), QString());
        QCOMPARE(replugged.record,
                 (QStringList{"query SER8 answered", "relay SER8 0x01 on 1", "relay SER8 0x81 on 8"}));
        const QString board = QStringLiteral("USB serial relay board at ") + node;
        QCOMPARE(replugged.said,
                 (QStringList{board + ": does not answer: its line has hung up (unplugged?); accesses to 0x378 fail "
                                      "until it can be used",
                              board + " is back; relays set to 0x81 again"}));
    }

    // Opening puts each chip a line names by serial in bit-bang mode, its board's
    // relays as outputs, every relay off; the line without serial opens none. The
    // start-up puts 0 on the pins again.
    void ftdiStartup()
    {
        QVERIFY(m_relays);
        QCOMPARE(Untimed(m_relays->Take()),
                 (QStringList{"relay A9RELAY1 0x00 mode 0x01 mask 0xff", "relay A9RELAY1 0x00 byte 0x00",
                              "relay A9RELAY2 0x00 mode 0x01 mask 0x0f", "relay A9RELAY2 0x00 byte 0x00"}));
        RealPortWindow window;
        QCOMPARE(DataWritesTo(0x378), QStringLiteral("00"));
        QCOMPARE(Untimed(m_relays->Take()), QStringList{"relay A9RELAY1 0x00 byte 0x00"});
        ChooseBase(window, 2);
        window.Click("Button2");
        QCOMPARE(window.dialogs.errors.value(0), QStringLiteral("Reading port 0x3BC failed."));
        QCOMPARE(m_relays->Take(), QStringList());
    }

    // The window's actions on each FTDI board: the bytes written, and each byte on the
    // board's pins in turn (a four-channel board's D4-D7 stay inputs, written 0), and
    // the byte the pins read back at the end.
    void ftdiSwitching_data()
    {
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("board");
        QTest::addColumn<BoardAction>("action");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<QList<int>>("pins");
        QTest::addColumn<int>("readBack");

        const QList<int> onOff = OnFromDark + OffFromFull;
        const BoardAction allOnOff = SwitchAllOnAndOff, runLight = RunLight;
        QTest::newRow("0x378 all on, all off") << 1 << 0x378 << "A9RELAY1" << allOnOff << onOff << onOff << 0x00;
        QTest::newRow("0x378 light") << 1 << 0x378 << "A9RELAY1" << runLight << Light << Light << 0x07;
        QTest::newRow("0x278 four channels, all on, all off")
            << 0 << 0x278 << "A9RELAY2" << allOnOff << FourOnOffWrites << FourOnOffRelays << 0x00;
        QTest::newRow("0x278 four channels, light")
            << 0 << 0x278 << "A9RELAY2" << runLight << Light << FourLightRelays << 0x07;
    }

    void ftdiSwitching()
    {
        QFETCH(int, selector);
        QFETCH(int, base);
        QFETCH(QString, board);
        QFETCH(BoardAction, action);
        QFETCH(QList<int>, writes);
        QFETCH(QList<int>, pins);
        QFETCH(int, readBack);
        QVERIFY(m_relays);
        const BoardRun run = RunOnBoard(*m_relays, selector, action, uint16_t(base), writes, board);
        QCOMPARE(run.fault, QString());
        QCOMPARE(PinBytes(run.record), Hex(pins));
        QCOMPARE(run.readBack, readBack);
    }

    // Each write is confirmed by reading the pins back: the call takes two requests.
    void ftdiBench()
    {
        QVERIFY(m_relays);
        QCOMPARE(PrintBoardFigures(*m_relays, 0x378, "ftdi"), QString());
    }

    // A9RELAY1 is back in its power-up state, latch 0, pins inputs: the byte it must
    // hold goes to its latch while no pin is an output, then its pins become outputs,
    // already at that byte. Each relay switches once, straight to where it was.
    void ftdiUnplug()
    {
        QVERIFY(m_relays);
        const QString port = RelayRecord::NodeOf(QStringLiteral("A9RELAY1"));
        RealPortWindow window;
        const Replugged replugged = UnplugAndReplug(window, *m_relays, QStringLiteral("A9RELAY1"));
        QCOMPARE(replugged.fault, QString());
        QCOMPARE(replugged.where, port);
        QCOMPARE(DetourFault(0x00, replugged.relays, 0x81), QString());
        QCOMPARE(replugged.record,
                 (QStringList{"relay A9RELAY1 0x00 mode 0x01 mask 0x00", "relay A9RELAY1 0x00 byte 0x81",
                              "relay A9RELAY1 0x81 mode 0x01 mask 0xff", "relay A9RELAY1 0x81 byte 0x81"}));
        const QString board = QStringLiteral("FTDI relay board A9RELAY1 (USB %1)").arg(port);
        QCOMPARE(replugged.said,
                 (QStringList{board + ": does not answer: read pins failed (unplugged?); accesses to 0x378 fail "
                                      "until it can be used",
                              board + " is back; relays set to 0x81 again"}));
    }

    // A9RELAY1, relays 1 and 8 on, keeps power but fails a read of its pins: that
    // access fails, and the board is given up. Once it answers again, the next read
    // has it opened again in the background (bit-bang mode set again, the byte it held
    // written), and the read after that sets its relays as they were: no relay moves
    // on the way.
    void ftdiDeaf()
    {
        QVERIFY(m_relays);
        const QString port = RelayRecord::NodeOf(QStringLiteral("A9RELAY1"));
        RealPortWindow window;
        QCOMPARE(SwitchOneAndEight(window), QString());
        m_relays->TakeSettled();
        StderrCapture standardError;
        TellRelays("deaf A9RELAY1\n");
        QVERIFY(m_relays->Await(QStringLiteral("deaf A9RELAY1")));
        window.Tick(window.box->Timer1);
        QCOMPARE(window.dialogs.errors, QStringList{"Reading port 0x378 failed."});
        TellRelays("hear A9RELAY1\n");
        QVERIFY(m_relays->Await(QStringLiteral("hears A9RELAY1")));
        const Reopened reopened = RefreshUntilBack(window);
        QVERIFY(reopened.back);
        for (int tick = 1; tick < 3; ++tick)
            window.Tick(window.box->Timer1);
        PrintReopened(QStringLiteral("A9RELAY1 answering again"), reopened);

        const QStringList lines = m_relays->TakeSettled();
        QStringList others;
        const QList<RelayLine> record = Commands(lines, others);
        QCOMPARE(others, QStringList());
        QCOMPARE(DetourFault(0x81, RelayStates(record), 0x81), QString());
        QCOMPARE(Untimed(lines), (QStringList{"relay A9RELAY1 0x81 mode 0x01 mask 0xff",
                                              "relay A9RELAY1 0x81 byte 0x81", "relay A9RELAY1 0x81 byte 0x81"}));
        const QString board = QStringLiteral("FTDI relay board A9RELAY1 (USB %1)").arg(port);
        QCOMPARE(LibrarySaid(standardError),
                 (QStringList{board + ": does not answer: read pins failed (unplugged?); accesses to 0x378 fail "
                                      "until it can be used",
                              board + " is back; relays set to 0x81 again"}));
        QCOMPARE(window.dialogs.errors.size(), 1);
        QCOMPARE(int(ReadOutputs()), 0x81);
    }

private:
    std::optional<RelayRecord> m_relays;
};

QTEST_MAIN(VmCases)
#include "vm_cases.moc"
