#include "engine/Words.h"

#include <iterator>

namespace {

// Each mode's word, and the word the settings file used for it before.
const struct {
    const char *word;
    const char *older;
} ModeTable[] = {
    {"manual", "manual"},
    {"light_show", "light-show"},
    {"time_point", "time-point"},
    {"time_period", "time-period"},
};

const char *const PatternTable[] = {"none", "running", "flashing"};

} // namespace

QString ModeWord(ControlMode mode)
{
    return QLatin1String(ModeTable[int(mode)].word);
}

QStringList ModeWords()
{
    QStringList words;
    for (const auto &entry : ModeTable)
        words << QLatin1String(entry.word);
    return words;
}

std::optional<ControlMode> ModeFromWord(const QString &word)
{
    for (int mode = 0; mode < int(std::size(ModeTable)); ++mode) {
        if (word == QLatin1String(ModeTable[mode].word) || word == QLatin1String(ModeTable[mode].older))
            return ControlMode(mode);
    }
    return std::nullopt;
}

QString PatternWord(Pattern pattern)
{
    return QLatin1String(PatternTable[int(pattern)]);
}

std::optional<Pattern> PatternFromWord(const QString &word)
{
    for (int pattern = 0; pattern < int(std::size(PatternTable)); ++pattern) {
        if (word == QLatin1String(PatternTable[pattern]))
            return Pattern(pattern);
    }
    return std::nullopt;
}
