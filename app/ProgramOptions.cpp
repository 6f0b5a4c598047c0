#include "app/ProgramOptions.h"

#include "history/HistoryOptions.h"
#include "mqtt/MqttSettings.h"
#include "settings/PowerOn.h"
#include "settings/BoxSettings.h"
#include "web/WebSettings.h"

namespace {

const CommandLineOption PlaceOptions[] = {
    {"--location", "LAT,LON", false,
     "the box's place in degrees (north and east positive), for sunrise, sunset, dawn and dusk; kept with --settings",
     nullptr},
};

const CommandLineOption ProcessOptions[] = {
    {"--headless", nullptr, false,
     "run with no window, as a service; messages go to standard error and, with --mqtt, to the broker", nullptr},
    {"--help", nullptr, false, "show this help and exit", nullptr},
    {"--version", nullptr, false, "show the version and exit", nullptr},
};

// An option's value that is itself one of the program's options ("--settings
// --remember"): the operator left the value out, and taking the option's name as a
// file name or a node name would do something else than asked. A file of such a
// name is still reachable as ./--remember.
QString OptionTakenAsValue(const CommandLine &commandLine, std::span<const CommandLineOption> options)
{
    for (const CommandLineOption &option : options) {
        if (!option.valueName)
            continue;
        for (const QString &value : commandLine.Values(QLatin1String(option.name))) {
            for (const CommandLineOption &other : options) {
                const QLatin1String name(other.name);
                if (value == name || value.startsWith(name + QLatin1Char('='))) {
                    return QStringLiteral("%1 needs a %2, not the option %3")
                        .arg(QLatin1String(option.name), QLatin1String(option.valueName), name);
                }
            }
        }
    }
    return {};
}

} // namespace

std::span<const CommandLineOption> ProgramOptions()
{
    static const std::vector<CommandLineOption> all = [] {
        std::vector<CommandLineOption> rows;
        for (const auto feature : {SettingsOptions, HistoryOptions, PowerOnOptions, std::span<const CommandLineOption>(PlaceOptions),
                                    MqttOptions, WebOptions,
                                    std::span<const CommandLineOption>(ProcessOptions)})
            rows.insert(rows.end(), feature.begin(), feature.end());
        return rows;
    }();
    return all;
}

bool LocationFrom(const CommandLine &commandLine, std::optional<GeoPoint> *location, QString *error)
{
    if (!commandLine.IsSet(QStringLiteral("--location")))
        return true;
    const QString text = commandLine.Value(QStringLiteral("--location"));
    *location = ParseLocation(text);
    if (!*location) {
        *error = QStringLiteral("--location %1: give the latitude (-90 to 90) and the longitude (-180 to 180) "
                                "in degrees, north and east positive, as 52.52,13.405")
                     .arg(text);
    }
    return location->has_value();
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
    if (const QString error = OptionTakenAsValue(commandLine, ProgramOptions()); !error.isEmpty()) {
        std::fprintf(err, "tolvane: %s; %s\n", qPrintable(error), qPrintable(commandLine.Usage()));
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
