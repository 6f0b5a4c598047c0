#pragma once
// The words every face and the settings file use for the modes and the patterns, and
// the rule for the operator's relay names.

#include "engine/ControlState.h"

#include <QDateTime>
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

// A moment as every face writes it: ISO 8601 with milliseconds and its offset from UTC,
// "2026-12-16T17:00:01.500+01:00", so that a reader in another zone reads it right.
QString MomentText(const QDateTime &moment);
