#pragma once
// Where the switching history is kept: --history FILE, and by default wherever the
// set-up is kept; --no-history keeps none. A plain start keeps nothing on disk.

#include "platform/CommandLine.h"

#include <optional>

// --history FILE, --no-history and --history-days DAYS.
extern const std::span<const CommandLineOption> HistoryOptions;

struct HistoryPlace {
    QString path;
    int keepDays = 400;
};

// The history's place for the command line: --history's file; with --remember
// $XDG_STATE_HOME/tolvane/history.sqlite (~/.local/state when unset, empty or not
// absolute); with --settings FILE, FILE's name with .history.sqlite for its suffix, in
// its folder (so that instances with a file each keep a history each). settingsPath is
// the set-up's file the command line names, empty for none. None is kept without
// any of these, or with --no-history. False, with the reason, for a refused value.
bool HistoryPlaceFrom(const CommandLine &commandLine, const QString &settingsPath,
                      std::optional<HistoryPlace> *place, QString *error);
