#include "history/HistoryOptions.h"

#include "history/HistoryStore.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr int MostKeepDays = 36500;

const CommandLineOption Rows[] = {
    {"--history", "FILE", false,
     "keep the switching history in the SQLite file FILE; by default it is kept with --settings "
     "(beside its file) and --remember (in ~/.local/state/tolvane)",
     "--no-history"},
    {"--no-history", nullptr, false, "keep no switching history, even with --settings or --remember", "--history"},
    {"--history-days", "DAYS", false, "keep the history's last DAYS days (1 to 36500; 400 by default)", nullptr},
};

QString StateFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tolvane");
}

QString DefaultPath(const CommandLine &commandLine, const QString &settingsPath)
{
    if (commandLine.IsSet(QStringLiteral("--remember")))
        return StateFolder() + QStringLiteral("/history.sqlite");
    if (settingsPath.isEmpty())
        return {};
    const QFileInfo settings(settingsPath);
    return settings.absoluteDir().filePath(settings.completeBaseName() + QStringLiteral(".history.sqlite"));
}

} // namespace

const std::span<const CommandLineOption> HistoryOptions(Rows);

bool HistoryPlaceFrom(const CommandLine &commandLine, const QString &settingsPath,
                      std::optional<HistoryPlace> *place, QString *error)
{
    const QString path = commandLine.IsSet(QStringLiteral("--history"))
        ? QFileInfo(commandLine.Value(QStringLiteral("--history"))).absoluteFilePath()
        : DefaultPath(commandLine, settingsPath);
    const bool kept = !path.isEmpty() && !commandLine.IsSet(QStringLiteral("--no-history"));
    HistoryPlace chosen{path, HistoryStore::DefaultKeepDays};
    if (commandLine.IsSet(QStringLiteral("--history-days"))) {
        const QString days = commandLine.Value(QStringLiteral("--history-days"));
        bool number = false;
        chosen.keepDays = days.toInt(&number);
        if (!number || chosen.keepDays < 1 || chosen.keepDays > MostKeepDays) {
            *error = QStringLiteral("--history-days %1: give a whole number of days from 1 to %2").arg(days).arg(MostKeepDays);
            return false;
        }
        if (!kept) {
            *error = QStringLiteral("--history-days needs a history: give --history FILE, --settings FILE or --remember");
            return false;
        }
    }
    if (kept)
        *place = chosen;
    return true;
}
