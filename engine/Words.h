#pragma once
// The words every face and the settings file use for the modes and the patterns.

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
