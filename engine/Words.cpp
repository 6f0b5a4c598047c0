#include "engine/Words.h"

#include <QList>
#include <algorithm>
#include <cstdlib>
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

// Format characters include the direction overrides, which would turn the text shown
// around a name back to front.
bool IsRelayName(const QString &name)
{
    const QList<uint> characters = name.toUcs4();
    if (characters.size() > MaxRelayNameLength)
        return false;
    return std::all_of(characters.begin(), characters.end(), [](uint c) {
        switch (QChar::category(char32_t(c))) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return true;
        }
    });
}

QString MomentText(const QDateTime &moment)
{
    const int offset = moment.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    const QLatin1Char zero('0');
    return moment.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char(offset < 0 ? '-' : '+')
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, zero).arg(minutes % 60, 2, 10, zero);
}
