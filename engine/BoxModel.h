#pragma once
// The relay box's controls as the rules leave them: each box's mark and its own
// enabled flag, each text as typed, which panels are usable. A view shows these; a
// face reads the ControlState made of them, where a control is usable only when its
// panel is.

#include "engine/ControlState.h"
#include "engine/SunTimes.h"

#include <QString>
#include <QStringList>
#include <array>

// The bases the port selector offers, in its order.
inline const QStringList PortBases{QStringLiteral("0x278"), QStringLiteral("0x378"), QStringLiteral("0x3bc")};

// The text a time-point row holds in place of a time.
inline const QString TimePrompt = QStringLiteral("在此输入时间");

struct BoxModel {
    struct Box {
        bool checked = false;
        bool enabled = true; // its own flag, whatever its panel's
        bool operator==(const Box &) const = default;
    };
    struct Entry {
        QString text;
        bool enabled = true;
        bool operator==(const Entry &) const = default;
    };
    struct Row {
        bool chosen = false; // its channel button
        Entry time{TimePrompt};
        Box off, on; // armed to switch off / on
        bool operator==(const Row &) const = default;
    };
    struct Period {
        bool enabled = true; // its enable box
        Entry start, end;
        bool operator==(const Period &) const = default;
    };
    struct Page {
        std::array<bool, Weekdays> weekdays{}; // Monday first
        std::array<Period, Periods> periods{};
        // A period whose end is before its start runs past midnight, on the weekday it
        // starts. Off, such a period never matches, as the window always had it.
        bool overnight = false;
        bool operator==(const Page &) const = default;
    };

    // The operator's own per relay, beyond the window's controls.
    struct Relay {
        QString name;
        int pulseMs = 0; // the default pulse length; 0: none
        bool operator==(const Relay &) const = default;
    };

    QString base = PortBases[1];
    ControlMode mode = ControlMode::Manual;
    std::array<bool, 4> modeMarks{}; // the mode menu's marks, by ControlMode

    std::array<bool, Channels> manual{};       // the manual boxes
    std::array<bool, Channels> channelMarks{}; // the manual menu's marks
    std::array<Relay, Channels> relays{};      // relay n = manual channel n
    // Where the box is, for the sun times; none: a sun time is never reached.
    std::optional<GeoPoint> location;
    bool manualPanel = true; // the manual boxes and their menu
    bool allOnOff = true;    // "全开", "全关" and their menu

    bool lightShowPanel = false;
    Pattern pattern = Pattern::None;
    QString delay = QStringLiteral("200");

    bool timePointPanel = false;
    std::array<Row, Channels> rows{};

    bool pagesUsable = true;  // the page tabs, blocked while the schedule is armed
    bool pagesOpened = false; // the pages' contents, usable once the time-period mode is chosen
    std::array<Page, Channels> pages{};
    bool armEnabled = false;  // "设定"
    bool stopEnabled = false; // "停止定时控制"

    // The timers' states, as RelayBox::Model() reports them.
    bool timePointWatching = true; // the time-point check runs
    bool lightShowRunning = false;
    int lightShowInterval = 20;
    bool scheduleArmed = false;

    bool operator==(const BoxModel &) const = default;
};
