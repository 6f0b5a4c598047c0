#pragma once
// The relay box as every face sees it: its sizes, its modes, the snapshot of its
// controls, and what became of a command.

#include "engine/PowerOn.h"
#include "engine/SunTimes.h"

#include <QDateTime>
#include <QString>
#include <QTime>
#include <array>
#include <optional>

constexpr int Channels = 8;
constexpr int Periods = 3;  // on-periods of a schedule page
constexpr int Weekdays = 7; // Monday first

// The four control modes, in the order of their radio buttons.
enum class ControlMode { Manual, LightShow, TimePoint, TimePeriod };

// The light show's patterns: RadioButton1 and RadioButton2.
enum class Pattern { None, Running, Flashing };

// What became of a command.
struct Outcome {
    enum Kind {
        Done,
        NotNow,     // its control is disabled now (in this mode, or while armed)
        BadValue,   // a word the window does not know, a number out of range, a text it cannot take
        WindowSaid, // the handler ran and showed the operator this message (a refused value, a warning)
        PortFailed, // the port refused an access; the handler ended there
    };
    Kind kind = Done;
    QString reason; // one line; empty when done

    bool Ok() const { return kind == Done; }
};

// Why the outputs were written: who asked (a face, or one of the box's timers) and
// what (a control, a topic, a session, a row, a period). The window is the one that
// asks when no one else has said so.
struct Cause {
    QString kind = QStringLiteral("window"); // window, web, mqtt, time-point, schedule, pulse-end, light-show, restore
    QString detail;
    bool operator==(const Cause &) const = default;
};

// Relays to switch in one port write, relay n as bit n - 1 of each mask.
struct RelayChange {
    quint8 on = 0;
    quint8 off = 0;
    quint8 toggle = 0; // each from what the port holds
};

// The shortest and the longest pulse.
constexpr int MinPulseMs = 10;
constexpr int MaxPulseMs = 24 * 60 * 60 * 1000;
// The longest relay name, in characters.
constexpr int MaxRelayNameLength = 32;

// Everything of the window a front end shows: each control's value and whether a
// command for it is taken now.
struct ControlState {
    struct Flag {
        bool on = false;
        bool enabled = false;
        bool operator==(const Flag &) const = default;
    };
    // Where a text is a sun time ("sunset+00:30"): its clock time today, none on a
    // day the sun does not reach that height.
    struct SunToday {
        std::optional<QTime> at;
        bool operator==(const SunToday &) const = default;
    };
    struct Text {
        QString text;
        bool enabled = false;
        std::optional<SunToday> sun; // none: not a sun time, or no place to compute it for
        bool operator==(const Text &) const = default;
    };
    struct TimePointRow {
        Flag chosen; // its channel button
        Text time;
        Flag off, on; // armed to switch off / on
        bool operator==(const TimePointRow &) const = default;
    };
    struct Period {
        Flag enabled;
        Text start, end;
        bool operator==(const Period &) const = default;
    };
    struct Page {
        std::array<Flag, Weekdays> weekdays; // Monday first
        std::array<Period, Periods> periods;
        Flag overnight; // periods past midnight (BoxModel::Page::overnight)
        bool operator==(const Page &) const = default;
    };

    // What the operator keeps per relay beyond the window's controls, and its pulse.
    struct Relay {
        QString name;    // empty: the relay shows its caption
        int pulseMs = 0; // the default pulse length; 0: none
        std::optional<QDateTime> pulseEnds; // a pulse runs until then
        bool pulseEndsOn = false;           // and leaves the relay on
        bool operator==(const Relay &) const = default;
    };

    std::optional<quint8> outputs; // as last read back from the port
    ControlMode mode = ControlMode::Manual;
    QString base;
    std::array<Flag, Channels> relays;       // the manual boxes, relay n = channel n
    std::array<Relay, Channels> relayInfo;   // relay n = channel n
    bool allOnOffEnabled = false;            // "全开" and "全关"
    Pattern pattern = Pattern::None;
    Text delay;
    bool lightShowRunning = false;
    bool lightShowEnabled = false;
    std::array<TimePointRow, Channels> timePoints;
    std::array<Page, Channels> schedule;
    bool scheduleArmed = false;
    bool armEnabled = false;  // "设定"
    bool stopEnabled = false; // "停止定时控制"
    std::optional<PowerOn> powerOn; // none where no set-up file keeps it
    std::optional<GeoPoint> location; // the box's place for sun times; none: not given

    bool operator==(const ControlState &) const = default;
};
