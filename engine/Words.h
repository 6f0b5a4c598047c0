#pragma once
// The words every face and the settings file use for the modes and the patterns, and
// the rule for the operator's relay names.

#include "engine/ControlState.h"

#include <QStringList>
#include <optional>

// The mode words, in ControlMode order.
QString ModeWord(ControlMode mode);
QStringList ModeWords();
// The mode a word names; the settings file's older words ("light-show") are read too.
std::optional<ControlMode> ModeFromWord(const QString &word);

QString PatternWord(Pattern pattern); // "none", "running", "flashing"
std::optional<Pattern> PatternFromWord(const QString &word);

// A name shown as plain text wherever a relay is listed (already trimmed): one line of
// at most MaxRelayNameLength characters, with no control, format, private-use or
// unassigned characters.
bool IsRelayName(const QString &name);
