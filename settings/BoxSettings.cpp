#include "settings/BoxSettings.h"

#include "channels/Channels.h"
#include "engine/RelayBox.h"
#include "platform/Services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <unistd.h>

namespace {

using Mode = ControlMode;

const QString FormatVersion = QStringLiteral("1");
const QStringList ArmedNames{"none", "off", "on"};

// Everything of the window that the operator sets, as plain values.
struct Setup {
    struct Row {
        QString time;
        int armed = 0; // ArmedNames
        std::array<bool, 3> enabled{}; // the off box, the on box, the time edit
    };
    struct Period {
        bool checked = false;
        bool editsEnabled = false;
        QString start, end;
    };
    struct Page {
        std::array<bool, Weekdays> weekdays{}; // Monday first
        std::array<Period, Periods> periods{};
        bool overnight = false;
    };

    QString base;
    PowerOn powerOn;
    Mode mode = Mode::Manual;
    bool modeChosen = false;  // a mode has been chosen since start-up
    bool pagesOpened = false; // the time-period mode has been chosen once
    std::array<bool, Channels> manual{};
    std::array<bool, Channels> menuMarks{};
    // The relays on at save time among those whose manual box is ticked, where the
    // boxes drive the outputs (OutputsKept); 0 elsewhere.
    quint8 outputs = 0;
    Pattern pattern = Pattern::None;
    QString delay;
    bool showRunning = false;
    int showInterval = 0;
    int channel = -1; // the chosen time-point row
    std::array<Row, Channels> rows{};
    std::array<Page, Channels> pages{};
    bool scheduleArmed = false;
    std::array<BoxModel::Relay, Channels> relays{}; // the operator's names and pulse lengths
    std::optional<GeoPoint> location;
};

// The manual and the time-period mode (while the schedule is not armed) hold the
// outputs the boxes and "全开" / "全关" set, until the operator changes them; the other
// modes write their own outputs from their timers.
bool OutputsKept(Mode mode, bool scheduleArmed)
{
    return mode == Mode::Manual || (mode == Mode::TimePeriod && !scheduleArmed);
}

// The byte of the ticked manual boxes, each box on its channel's bit.
quint8 BoxesByte(const std::array<bool, Channels> &boxes)
{
    quint8 byte = 0;
    for (int channel = 0; channel < Channels; ++channel) {
        if (boxes[channel])
            byte |= quint8(1 << ManualChannelBit(channel));
    }
    return byte;
}

template <std::size_t N>
QString Bits(const std::array<bool, N> &bits)
{
    QString text;
    for (bool bit : bits)
        text += bit ? QLatin1Char('1') : QLatin1Char('0');
    return text;
}

QString Bool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString RowKey(int row, const char *what)
{
    return QStringLiteral("Row%1.%2").arg(row + 1).arg(QLatin1String(what));
}

QString PeriodKey(int page, int period, const char *what)
{
    return QStringLiteral("Page%1.Period%2.%3").arg(page + 1).arg(period + 1).arg(QLatin1String(what));
}

// A relay in a pulse comes back off: a pulse is never resumed after a restart, and
// its relay is kept as its box would be with the pulse over on the safe side.
void KeepPulsedOff(const RelayBox &box, Setup &setup)
{
    const ControlState state = box.State();
    for (int channel = 0; channel < Channels; ++channel) {
        if (!state.relayInfo[channel].pulseEnds)
            continue;
        setup.manual[channel] = false;
        setup.outputs &= quint8(~(1 << ManualChannelBit(channel)));
    }
}

QString RelayKey(int channel, const char *what)
{
    return QStringLiteral("Relay%1.%2").arg(channel + 1).arg(QLatin1String(what));
}

// outputs: the output byte as last written or read back; powerOn: what the file keeps.
Setup Capture(const RelayBox &box, quint8 outputs, const PowerOn &powerOn)
{
    const BoxModel model = box.Model();
    Setup setup;
    setup.relays = model.relays;
    setup.location = model.location;
    setup.base = model.base;
    setup.powerOn = powerOn;
    setup.mode = model.mode;
    // Until the first choice of a mode the time-point check runs in manual mode.
    setup.modeChosen = !(setup.mode == Mode::Manual && model.timePointWatching);
    setup.pagesOpened = model.pagesOpened;
    setup.manual = model.manual;
    setup.menuMarks = model.channelMarks;
    setup.pattern = model.pattern;
    setup.delay = model.delay;
    setup.showRunning = model.lightShowRunning;
    setup.showInterval = model.lightShowInterval;
    for (int row = 0; row < Channels; ++row) {
        const BoxModel::Row &from = model.rows[row];
        if (from.chosen)
            setup.channel = row;
        Setup::Row &r = setup.rows[row];
        r.time = from.time.text;
        r.armed = from.off.checked ? 1 : from.on.checked ? 2 : 0;
        r.enabled = {from.off.enabled, from.on.enabled, from.time.enabled};
    }
    for (int page = 0; page < Channels; ++page) {
        setup.pages[page].weekdays = model.pages[page].weekdays;
        setup.pages[page].overnight = model.pages[page].overnight;
        for (int period = 0; period < Periods; ++period) {
            const BoxModel::Period &from = model.pages[page].periods[period];
            setup.pages[page].periods[period] = {from.enabled, from.start.enabled, from.start.text, from.end.text};
        }
    }
    setup.scheduleArmed = model.scheduleArmed;
    if (OutputsKept(setup.mode, setup.scheduleArmed))
        setup.outputs = outputs & BoxesByte(setup.manual);
    KeepPulsedOff(box, setup);
    return setup;
}

// Writes every key of the format, in a fixed order, over the text as read.
void Store(const Setup &setup, SettingsText &text)
{
    text.Set(QStringLiteral("General"), QStringLiteral("Version"), FormatVersion);
    const auto window = [&](const char *key, const QString &value) {
        text.Set(QStringLiteral("Window"), QLatin1String(key), value);
    };
    window("Base", setup.base);
    window("PowerOn", setup.powerOn.Text());
    window("Mode", ModeWord(setup.mode));
    window("ModeChosen", Bool(setup.modeChosen));
    window("SchedulePagesOpened", Bool(setup.pagesOpened));
    text.Set(QStringLiteral("Manual"), QStringLiteral("Boxes"), Bits(setup.manual));
    text.Set(QStringLiteral("Manual"), QStringLiteral("MenuMarks"), Bits(setup.menuMarks));
    text.Set(QStringLiteral("Manual"), QStringLiteral("Outputs"),
             QStringLiteral("%1").arg(setup.outputs, 2, 16, QLatin1Char('0')).toUpper());
    const QString show = QStringLiteral("LightShow");
    text.Set(show, QStringLiteral("Pattern"), PatternWord(setup.pattern));
    text.Set(show, QStringLiteral("Delay"), setup.delay);
    text.Set(show, QStringLiteral("Running"), Bool(setup.showRunning));
    text.Set(show, QStringLiteral("RunningDelay"), QString::number(setup.showInterval));
    const QString point = QStringLiteral("TimePoint");
    text.Set(point, QStringLiteral("Channel"), QString::number(setup.channel + 1));
    for (int row = 0; row < Channels; ++row) {
        text.Set(point, RowKey(row, "Time"), setup.rows[row].time);
        text.Set(point, RowKey(row, "Armed"), ArmedNames[setup.rows[row].armed]);
        text.Set(point, RowKey(row, "Enabled"), Bits(setup.rows[row].enabled));
    }
    const QString schedule = QStringLiteral("Schedule");
    text.Set(schedule, QStringLiteral("Armed"), Bool(setup.scheduleArmed));
    for (int page = 0; page < Channels; ++page) {
        text.Set(schedule, QStringLiteral("Page%1.Weekdays").arg(page + 1), Bits(setup.pages[page].weekdays));
        // Written once turned on: a file that never used it stays as it was.
        const QString overnight = QStringLiteral("Page%1.Overnight").arg(page + 1);
        if (setup.pages[page].overnight || text.Value(schedule, overnight))
            text.Set(schedule, overnight, Bool(setup.pages[page].overnight));
        for (int period = 0; period < Periods; ++period) {
            const Setup::Period &p = setup.pages[page].periods[period];
            text.Set(schedule, PeriodKey(page, period, "Checked"), Bool(p.checked));
            text.Set(schedule, PeriodKey(page, period, "EditsEnabled"), Bool(p.editsEnabled));
            text.Set(schedule, PeriodKey(page, period, "Start"), p.start);
            text.Set(schedule, PeriodKey(page, period, "End"), p.end);
        }
    }
    // Written once given, as the overnight flag.
    if (setup.location)
        text.Set(QStringLiteral("Sun"), QStringLiteral("Location"), LocationText(*setup.location));
    const QString relays = QStringLiteral("Relays");
    for (int channel = 0; channel < Channels; ++channel) {
        const BoxModel::Relay &relay = setup.relays[channel];
        if (!relay.name.isEmpty() || text.Value(relays, RelayKey(channel, "Name")))
            text.Set(relays, RelayKey(channel, "Name"), relay.name);
        if (relay.pulseMs != 0 || text.Value(relays, RelayKey(channel, "PulseMs")))
            text.Set(relays, RelayKey(channel, "PulseMs"), QString::number(relay.pulseMs));
    }
}

// Reads the keys back; the first one missing or malformed makes the file unusable.
class Reader {
public:
    explicit Reader(const SettingsText &text) : m_text(text) { }
    QString error;

    QString Text(const QString &section, const QString &key)
    {
        const auto value = m_text.Value(section, key);
        if (!value && error.isEmpty())
            error = QStringLiteral("[%1] %2 is missing").arg(section, key);
        return value.value_or(QString());
    }
    int Choice(const QString &section, const QString &key, const QStringList &names)
    {
        const QString value = Text(section, key);
        const int index = int(names.indexOf(value));
        return index >= 0 ? index : Wrong(section, key, value, 0);
    }
    // A word that parse turns into a value.
    template <class T, class Parse>
    T Word(const QString &section, const QString &key, Parse parse, T fallback)
    {
        const QString value = Text(section, key);
        const std::optional<T> parsed = parse(value);
        return parsed ? *parsed : Wrong(section, key, value, fallback);
    }
    bool Flag(const QString &section, const QString &key)
    {
        return Choice(section, key, {QStringLiteral("false"), QStringLiteral("true")}) == 1;
    }
    // fallback when the key is absent (a file written before it was).
    template <class T, class Parse>
    T WordOr(const QString &section, const QString &key, Parse parse, T fallback)
    {
        return m_text.Value(section, key) ? Word(section, key, parse, fallback) : fallback;
    }
    bool FlagOr(const QString &section, const QString &key, bool fallback)
    {
        return m_text.Value(section, key) ? Flag(section, key) : fallback;
    }
    int Number(const QString &section, const QString &key, int lowest, int highest)
    {
        const QString value = Text(section, key);
        bool ok = false;
        const int number = value.toInt(&ok);
        return ok && number >= lowest && number <= highest ? number : Wrong(section, key, value, lowest);
    }
    // Two hex digits; fallback when the key is absent (a file written before it was).
    quint8 Byte(const QString &section, const QString &key, quint8 fallback)
    {
        const auto value = m_text.Value(section, key);
        if (!value)
            return fallback;
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{2}$"));
        if (!hex.match(*value).hasMatch())
            return Wrong(section, key, *value, quint8(0));
        return quint8(value->toUInt(nullptr, 16));
    }
    template <std::size_t N>
    std::array<bool, N> BitsOf(const QString &section, const QString &key)
    {
        const QString value = Text(section, key);
        std::array<bool, N> bits{};
        if (value.size() != qsizetype(N) || value.contains(QRegularExpression(QStringLiteral("[^01]"))))
            return Wrong(section, key, value, bits);
        for (std::size_t i = 0; i < N; ++i)
            bits[i] = value[qsizetype(i)] == QLatin1Char('1');
        return bits;
    }

private:
    template <class T>
    T Wrong(const QString &section, const QString &key, const QString &value, T fallback)
    {
        if (error.isEmpty())
            error = QStringLiteral("[%1] %2 has the value \"%3\", which this program does not know")
                        .arg(section, key, Shortened(value));
        return fallback;
    }

    const SettingsText &m_text;
};

std::optional<QString> RelayName(const QString &text)
{
    return IsRelayName(text) && text == text.trimmed() ? std::optional(text) : std::nullopt;
}

std::optional<int> PulseLength(const QString &text)
{
    bool ok = false;
    const int ms = text.toInt(&ok);
    if (!ok || (ms != 0 && (ms < MinPulseMs || ms > MaxPulseMs)))
        return std::nullopt;
    return ms;
}

std::optional<Setup> Load(const SettingsText &text, const QStringList &bases, QString *error)
{
    const auto version = text.Value(QStringLiteral("General"), QStringLiteral("Version"));
    if (!version) {
        *error = QStringLiteral("it has no format version");
        return std::nullopt;
    }
    if (*version != FormatVersion) {
        *error = QStringLiteral("it is in format version %1, and this program reads version %2")
                     .arg(*version, FormatVersion);
        return std::nullopt;
    }
    Reader read(text);
    Setup setup;
    const QString window = QStringLiteral("Window");
    setup.base = bases[read.Choice(window, QStringLiteral("Base"), bases)];
    // Files from before the key bring the relays back as they were kept.
    if (text.Value(window, QStringLiteral("PowerOn")))
        setup.powerOn = read.Word(window, QStringLiteral("PowerOn"), PowerOn::Parse, PowerOn{});
    setup.mode = read.Word(window, QStringLiteral("Mode"), ModeFromWord, Mode::Manual);
    setup.modeChosen = read.Flag(window, QStringLiteral("ModeChosen"));
    setup.pagesOpened = read.Flag(window, QStringLiteral("SchedulePagesOpened"));
    setup.manual = read.BitsOf<Channels>(QStringLiteral("Manual"), QStringLiteral("Boxes"));
    setup.menuMarks = read.BitsOf<Channels>(QStringLiteral("Manual"), QStringLiteral("MenuMarks"));
    // Files from before the key restore the boxes' channels, as they were restored then.
    setup.outputs = read.Byte(QStringLiteral("Manual"), QStringLiteral("Outputs"), BoxesByte(setup.manual));
    const QString show = QStringLiteral("LightShow");
    setup.pattern = read.Word(show, QStringLiteral("Pattern"), PatternFromWord, Pattern::None);
    setup.delay = read.Text(show, QStringLiteral("Delay"));
    setup.showRunning = read.Flag(show, QStringLiteral("Running"));
    setup.showInterval = read.Number(show, QStringLiteral("RunningDelay"), 1, std::numeric_limits<int>::max());
    const QString point = QStringLiteral("TimePoint");
    setup.channel = read.Number(point, QStringLiteral("Channel"), 0, Channels) - 1;
    for (int row = 0; row < Channels; ++row) {
        setup.rows[row].time = read.Text(point, RowKey(row, "Time"));
        setup.rows[row].armed = read.Choice(point, RowKey(row, "Armed"), ArmedNames);
        setup.rows[row].enabled = read.BitsOf<3>(point, RowKey(row, "Enabled"));
    }
    const QString schedule = QStringLiteral("Schedule");
    setup.scheduleArmed = read.Flag(schedule, QStringLiteral("Armed"));
    for (int page = 0; page < Channels; ++page) {
        setup.pages[page].weekdays = read.BitsOf<Weekdays>(schedule, QStringLiteral("Page%1.Weekdays").arg(page + 1));
        setup.pages[page].overnight = read.FlagOr(schedule, QStringLiteral("Page%1.Overnight").arg(page + 1), false);
        for (int period = 0; period < Periods; ++period) {
            Setup::Period &p = setup.pages[page].periods[period];
            p.checked = read.Flag(schedule, PeriodKey(page, period, "Checked"));
            p.editsEnabled = read.Flag(schedule, PeriodKey(page, period, "EditsEnabled"));
            p.start = read.Text(schedule, PeriodKey(page, period, "Start"));
            p.end = read.Text(schedule, PeriodKey(page, period, "End"));
        }
    }
    if (text.Value(QStringLiteral("Sun"), QStringLiteral("Location")))
        setup.location = read.Word(QStringLiteral("Sun"), QStringLiteral("Location"), ParseLocation, GeoPoint{});
    const QString relays = QStringLiteral("Relays");
    for (int channel = 0; channel < Channels; ++channel) {
        BoxModel::Relay &relay = setup.relays[channel];
        relay.name = read.WordOr(relays, RelayKey(channel, "Name"), RelayName, QString());
        relay.pulseMs = read.WordOr(relays, RelayKey(channel, "PulseMs"), PulseLength, 0);
    }
    if (!read.error.isEmpty()) {
        *error = read.error;
        return std::nullopt;
    }
    return setup;
}

// Brings a set-up back by the operator's own actions, each one a handler run to its
// end (an error it raises is reported and the next action follows). The order gives
// what the operator would get by doing it again from the window as started: the
// modes passed through are chosen before the last one, which ends by writing 0, so
// that the outputs come from the last mode alone.
//
// The manual boxes are set without their handlers: a box can be ticked while its
// relay is off (a change of mode switched it off), and clicking the boxes one by one
// would switch relays on that were off, if only for the moments until a mode's own
// write. Where the boxes hold the outputs, the relays that were on come back in one
// write.
class Replay {
public:
    Replay(RelayBox &box, const Setup &setup)
        : b(box), s(setup), outputs(OutputsKept(s.mode, s.scheduleArmed) ? PowerOnByte() : 0)
    {
    }

    // What the outputs hold once Run has ended, where the boxes hold them.
    quint8 Outputs() const { return outputs; }

    void Run()
    {
        Act([this] { b.PickBase(s.base); });
        Texts();
        EnableBoxes();
        const bool timePointSet = s.channel >= 0
            || std::any_of(s.rows.begin(), s.rows.end(), [](const Setup::Row &row) { return row.armed; });
        if (timePointSet && s.mode != Mode::TimePoint) {
            Choose(Mode::TimePoint);
            TimePoint();
        }
        if (s.pagesOpened && s.mode != Mode::TimePeriod)
            Choose(Mode::TimePeriod);
        // Manual mode chosen again after another: the box leaves its start-up state.
        if (s.modeChosen && s.mode == Mode::Manual && b.Mode() == Mode::Manual)
            Choose(Mode::TimePoint);
        Choose(s.mode);
        if (s.mode == Mode::TimePoint)
            TimePoint();
        ManualBoxes();
        if (OutputsKept(s.mode, s.scheduleArmed) && outputs != 0)
            Act([this] { b.WriteOutputs(outputs); });
        b.SetQuietly([this](BoxModel &model) { model.channelMarks = s.menuMarks; });
        // A light show that ran comes back stopped: started again, it would switch on
        // relays that were off at the cut. The operator or a command starts it.
        if (s.mode == Mode::TimePeriod && s.scheduleArmed)
            Act([this] { b.Button5Click(); });
        // "全开" and "全关" disarm rows without enabling their boxes again, and a tick
        // that acts enables both; such flags cannot be replayed without those writes.
        b.SetQuietly([this](BoxModel &model) {
            for (int row = 0; row < Channels; ++row) {
                BoxModel::Row &r = model.rows[row];
                r.off.enabled = s.rows[row].enabled[0];
                r.on.enabled = s.rows[row].enabled[1];
                r.time.enabled = s.rows[row].enabled[2];
            }
        });
    }

private:
    static void Act(const std::function<void()> &action) { RunGuarded(action); }

    void Choose(Mode mode)
    {
        Act([this, mode] { b.ModeItemClick(mode); });
    }

    // Controls whose change writes nothing to the outputs.
    void Texts()
    {
        // A place given on the command line comes before the file's, and is kept.
        b.SetQuietly([this](BoxModel &model) {
            model.relays = s.relays;
            if (!model.location)
                model.location = s.location;
        });
        b.TypeDelay(s.delay);
        if (s.pattern != Pattern::None)
            b.PickPattern(s.pattern);
        for (int row = 0; row < Channels; ++row)
            b.TypeTime(row, s.rows[row].time);
        for (int page = 0; page < Channels; ++page) {
            for (int day = 0; day < Weekdays; ++day)
                b.TickWeekday(page, day, s.pages[page].weekdays[day]);
            b.TickOvernight(page, s.pages[page].overnight);
            for (int period = 0; period < Periods; ++period) {
                b.TypePeriodTime(page, period, false, s.pages[page].periods[period].start);
                b.TypePeriodTime(page, period, true, s.pages[page].periods[period].end);
            }
        }
    }

    // An enable box that was cleared and checked again has its times enabled, also
    // where start-up disabled them under a checked box.
    void EnableBoxes()
    {
        for (int page = 0; page < Channels; ++page) {
            for (int period = 0; period < Periods; ++period) {
                const Setup::Period &p = s.pages[page].periods[period];
                if (p.checked && p.editsEnabled && !b.Model().pages[page].periods[period].start.enabled)
                    Act([&] { b.TickPeriod(page, period, false); });
                Act([&] { b.TickPeriod(page, period, p.checked); });
            }
        }
    }

    // Where the boxes hold the outputs: the relays kept at the last save, none, or
    // the fixed byte.
    quint8 PowerOnByte() const
    {
        switch (s.powerOn.kind) {
        case PowerOn::Restore: return s.outputs & BoxesByte(s.manual);
        case PowerOn::Off: return 0;
        case PowerOn::Fixed: break;
        }
        return s.powerOn.byte;
    }

    // The boxes as saved; where they hold the outputs and the relays do not come
    // back as kept, as the relays come back.
    void ManualBoxes()
    {
        const bool asOutputs = OutputsKept(s.mode, s.scheduleArmed) && s.powerOn.kind != PowerOn::Restore;
        SetManualBoxesQuietly(b, asOutputs ? BoxesOf(outputs) : s.manual);
    }

    void TimePoint()
    {
        if (s.channel >= 0)
            Act([this] { b.PickTimePointRow(s.channel); });
        for (int row = 0; row < Channels; ++row) {
            if (s.rows[row].armed == 1)
                Act([this, row] { b.TickOffBox(row, true); });
            if (s.rows[row].armed == 2)
                Act([this, row] { b.TickOnBox(row, true); });
        }
    }

    RelayBox &b;
    const Setup &s;
    const quint8 outputs;
};

// The file at the end of a chain of symbolic links (or path itself), so that a save
// replaces that file and keeps the links. A chain longer than the system's own limit
// ends where it is; opening it then fails with the system's reason.
QString FinalTarget(const QString &path)
{
    QString target = path;
    for (int link = 0; link < 40; ++link) {
        char buffer[4096];
        const ssize_t size = ::readlink(QFile::encodeName(target).constData(), buffer, sizeof buffer);
        if (size < 0 || size == ssize_t(sizeof buffer))
            break;
        const QString next = QFile::decodeName(QByteArray(buffer, size));
        target = QDir::cleanPath(QDir::isAbsolutePath(next) ? next : QFileInfo(target).absolutePath() + QLatin1Char('/') + next);
    }
    return target;
}

} // namespace

namespace {

const CommandLineOption Options[] = {
    {"--settings", "FILE", false,
     "keep the operator's set-up in FILE: read at start-up, written after each change", "--remember"},
    {"--remember", nullptr, false,
     "the same with the user's own file, $XDG_CONFIG_HOME/tolvane/settings.ini", "--settings"},
};

} // namespace

const std::span<const CommandLineOption> SettingsOptions{Options};

QString RememberedSettingsPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/tolvane/settings.ini");
}

QString SettingsPathFor(const CommandLine &commandLine)
{
    if (commandLine.IsSet(QStringLiteral("--remember")))
        return RememberedSettingsPath();
    const QString path = commandLine.Value(QStringLiteral("--settings"));
    return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

BoxSettings::BoxSettings(RelayBox &box, const QString &path, std::optional<PowerOn> powerOn)
    : m_box(box), m_path(FinalTarget(path))
{
    Open(powerOn);
}

void BoxSettings::Open(std::optional<PowerOn> powerOn)
{
    RelayBox &box = m_box;
    QString reason;
    m_lock = TakeSettingsLock(m_path, &reason);
    TakeFileSizeLimitAsError();
    // Taken first: a temporary file of another program's save is never removed.
    if (m_lock)
        RemoveLeftoverTemporaries(m_path);
    const SettingsRead read = m_lock ? ReadSettingsFile(m_path) : SettingsRead{SettingsRead::Unusable, {}, reason};
    reason = read.reason;
    const BoxControl::Caller caller(box, {QStringLiteral("restore"), m_path});
    bool restored = false;
    std::optional<GeoPoint> keptPlace;
    if (read.status == SettingsRead::Read) {
        if (const auto text = SettingsText::Parse(read.bytes, &reason)) {
            if (auto setup = Load(*text, PortBases, &reason)) {
                m_text = *text;
                setup->powerOn = powerOn.value_or(setup->powerOn);
                m_powerOn = setup->powerOn;
                keptPlace = setup->location;
                Replay replay(box, *setup);
                replay.Run();
                m_outputs = replay.Outputs();
                restored = true;
            }
        }
    }
    if (!restored) {
        m_powerOn = powerOn.value_or(PowerOn{});
        if (m_powerOn.kind == PowerOn::Fixed) {
            SwitchOnAtStart(box, m_powerOn.byte);
            m_outputs = m_powerOn.byte;
        }
    }
    if (!reason.isEmpty()) {
        Platform().dialogs->ShowMessage(
            QStringLiteral("The settings file %1 cannot be used: %2.\n\n"
                           "Tolvane starts with its designed set-up and leaves that file as it is: "
                           "changes made now are not saved.")
                .arg(QDir::toNativeSeparators(m_path), reason));
        return;
    }
    // What the file would hold now; only a change of the set-up writes it.
    SettingsText current = m_text;
    const Setup setup = Capture(box, m_outputs, m_powerOn);
    Store(setup, current);
    m_saved = current.ToBytes();
    m_keptOutputs = setup.outputs;
    m_writer = std::make_unique<SettingsWriter>(m_path, [this](const QString &failure) {
        QMetaObject::invokeMethod(this, [this, failure] { ReportSaveFailure(failure); }, Qt::QueuedConnection);
    });
    Observe();
    // A place given on the command line is kept at once, for starts without it.
    if (box.Model().location != keptPlace) {
        m_saved.clear();
        Save();
    }
}

BoxSettings::~BoxSettings()
{
    disconnect(&m_box, nullptr, this, nullptr);
    if (m_writer) {
        Save();
        m_writer->Flush();
    }
}

QString BoxSettings::Finish()
{
    if (!m_writer)
        return {};
    Save();
    m_writer->Flush();
    return m_writer->LastFailure();
}

void BoxSettings::Flush()
{
    if (!m_writer)
        return;
    m_writer->Flush();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Every change, whoever makes it: the operator, a remote front end or a timer. The
// box announces each change of its controls once the action that made it has ended,
// own enabled flags and the timers' states included. A change that alters nothing
// writes nothing: Save compares.
void BoxSettings::Observe()
{
    connect(&m_box, &RelayBox::OutputsChanged, this, [this](quint8 outputs) { m_outputs = outputs; });
    connect(&m_box, &RelayBox::OutputsAboutToBeWritten, this, &BoxSettings::SaveBeforeSwitchingOff,
            Qt::DirectConnection);
    connect(&m_box, &RelayBox::ControlsChanged, this, &BoxSettings::SaveSoon);
    connect(&m_box, &RelayBox::Changed, this, &BoxSettings::SaveSoon);
    connect(&m_box, &RelayBox::PowerOnChosen, this, [this](const PowerOn &powerOn) {
        m_powerOn = powerOn;
        SaveSoon();
    });
    m_box.OfferPowerOn(m_powerOn);
}

// The save runs once the handler that made the change has ended, never inside it.
void BoxSettings::SaveSoon()
{
    if (m_savePending)
        return;
    m_savePending = true;
    QMetaObject::invokeMethod(this, &BoxSettings::Save, Qt::QueuedConnection);
}

void BoxSettings::Save()
{
    m_savePending = false;
    SettingsText text = m_text;
    const Setup setup = Capture(m_box, m_outputs, m_powerOn);
    Store(setup, text);
    Submit(text, setup.outputs);
}

void BoxSettings::Submit(const SettingsText &text, quint8 keptOutputs)
{
    QByteArray bytes = text.ToBytes();
    if (bytes == m_saved)
        return;
    m_text = text;
    m_saved = bytes;
    m_keptOutputs = keptOutputs;
    m_writer->Submit(bytes);
}

// A write that switches off a relay the file would bring back on waits until the file
// says it is off: a power cut between the write and a later save would otherwise
// switch it on again at the next start. A write that switches relays on goes first,
// and they are kept once the port reads them back.
void BoxSettings::SaveBeforeSwitchingOff(quint8 value)
{
    m_outputs &= value;
    SettingsText text = m_text;
    const Setup setup = Capture(m_box, m_outputs, m_powerOn);
    if ((m_keptOutputs & ~setup.outputs) == 0)
        return;
    Store(setup, text);
    Submit(text, setup.outputs);
    m_writer->Flush();
}

void BoxSettings::ReportSaveFailure(const QString &reason)
{
    if (m_saveFailureReported)
        return;
    m_saveFailureReported = true;
    Platform().dialogs->ShowMessage(
        QStringLiteral("The set-up cannot be saved to %1: %2.\n\n"
                       "The file keeps the set-up saved before. Tolvane tries again every second until it succeeds; "
                       "this message is not shown again.")
            .arg(QDir::toNativeSeparators(m_path), reason));
}
