/*
 * Matches the program's arguments against a table of options, keeps the values by option name and
 * draws the help texts from the same table. The constructor does all the parsing and stops at the
 * first problem, leaving its text in m_error. Options read before the problem stay stored, so
 * check the error before relying on the values.
 */
#include "platform/CommandLine.h"

#include <QFile>
#include <algorithm>

namespace {

QString Quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments, std::span<const CommandLineOption> options)
    : m_options(options)
{
    for (qsizetype i = 0; i < arguments.size() && m_error.isEmpty(); ++i) {
        const QString &argument = arguments[i];
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // Both --name=value and --name value are taken. The split is at the first '=', so
        // --mqtt-user=a=b gives the value a=b.
        const QString name = argument.startsWith(QLatin1String("--")) && equals > 0
            ? argument.left(equals) : argument;
        const auto option = std::find_if(options.begin(), options.end(), [&](const CommandLineOption &o) {
            return name == QLatin1String(o.name);
        });
        if (option == options.end()) {
            m_error = QStringLiteral("unknown argument %1").arg(Quoted(argument));
            break;
        }
        if (m_values.contains(name) && !option->repeatable) {
            m_error = QStringLiteral("%1 given more than once").arg(name);
            break;
        }
        // Compares only with options already read, so an exclusion holds in both orders only when
        // each option names the other.
        if (option->excludes && m_values.contains(QLatin1String(option->excludes))) {
            m_error = QStringLiteral("%1 and %2 cannot be given together").arg(QLatin1String(option->excludes), name);
            break;
        }
        QString value;
        if (!option->valueName) {
            if (name != argument)
                m_error = QStringLiteral("%1 takes no value").arg(name);
        } else if (name != argument) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, even if it starts with dashes,
            // and advancing i keeps the loop from reading it again as an option.
            value = arguments[++i];
        }
        if (option->valueName && value.isEmpty())
            m_error = QStringLiteral("%1 needs a %2").arg(name, QLatin1String(option->valueName));
        // A flag stores an empty string, so its name is still present for the checks above.
        m_values[name] << value;
    }
}

QString CommandLine::Value(const QString &name) const
{
    const QStringList values = m_values.value(name);
    return values.isEmpty() ? QString() : values.last();
}

QString CommandLine::Usage() const
{
    QString usage = QStringLiteral("usage: tolvane");
    for (const CommandLineOption &option : m_options) {
        usage += QStringLiteral(" [") + QLatin1String(option.name);
        if (option.valueName)
            usage += QLatin1Char(' ') + QLatin1String(option.valueName);
        usage += QLatin1Char(']');
        if (option.repeatable)
            usage += QStringLiteral("...");
    }
    return usage;
}

QString CommandLine::Help() const
{
    const auto left = [](const CommandLineOption &option) {
        QString text = QLatin1String(option.name);
        if (option.valueName)
            text += QLatin1Char(' ') + QLatin1String(option.valueName);
        return text;
    };
    qsizetype width = 0;
    for (const CommandLineOption &option : m_options)
        width = std::max(width, left(option).size());
    QString help = Usage() + QStringLiteral("\nDrives an eight-channel relay box on the PC's parallel printer port.\n\n");
    for (const CommandLineOption &option : m_options) {
        // The negative width pads on the right: with a widest entry of 25 characters, "--mqtt URL"
        // gets 15 spaces.
        help += QStringLiteral("  %1  %2%3\n")
                    .arg(left(option), -int(width))
                    .arg(QLatin1String(option.help))
                    .arg(option.repeatable ? QStringLiteral(" (may be repeated)") : QString());
    }
    return help;
}

QStringList ArgumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}
