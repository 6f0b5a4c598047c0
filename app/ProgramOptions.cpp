#include "app/ProgramOptions.h"

#include "mqtt/MqttSettings.h"
#include "settings/WindowSettings.h"
#include "web/WebSettings.h"

namespace {

const CommandLineOption ProcessOptions[] = {
    {"--headless", nullptr, false,
     "run with no window, as a service; messages go to standard error and, with --mqtt, to the broker", nullptr},
    {"--help", nullptr, false, "show this help and exit", nullptr},
    {"--version", nullptr, false, "show the version and exit", nullptr},
};

} // namespace

std::span<const CommandLineOption> ProgramOptions()
{
    static const std::vector<CommandLineOption> all = [] {
        std::vector<CommandLineOption> rows;
        for (const auto feature : {SettingsOptions, MqttOptions, WebOptions, std::span<const CommandLineOption>(ProcessOptions)})
            rows.insert(rows.end(), feature.begin(), feature.end());
        return rows;
    }();
    return all;
}

QString ProgramVersion()
{
    return QStringLiteral(TOLVANE_VERSION);
}

std::optional<int> AnswerCommandLine(const CommandLine &commandLine, FILE *out, FILE *err)
{
    if (!commandLine.Error().isEmpty()) {
        std::fprintf(err, "tolvane: %s; %s\n", qPrintable(commandLine.Error()), qPrintable(commandLine.Usage()));
        return 2;
    }
    if (commandLine.IsSet(QStringLiteral("--help"))) {
        std::fputs(qPrintable(commandLine.Help()), out);
        return 0;
    }
    if (commandLine.IsSet(QStringLiteral("--version"))) {
        std::fprintf(out, "tolvane %s\n", qPrintable(ProgramVersion()));
        return 0;
    }
    return std::nullopt;
}
