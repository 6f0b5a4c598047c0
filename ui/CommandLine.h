#pragma once
// The program's command line: a table of options, parsed before anything else runs.
// To add an option, add a row to ProgramOptions (CommandLine.cpp).

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <span>

struct CommandLineOption {
    const char *name;       // "--settings"
    const char *valueName;  // "FILE"; nullptr for an option that takes no value
    bool repeatable;        // may be given more than once; every value is kept
    const char *help;       // one line for --help
    const char *excludes;   // an option that cannot be given with this one, or nullptr
};

// The program's own options.
extern const std::span<const CommandLineOption> ProgramOptions;

class CommandLine {
public:
    // Parses the arguments that follow the program name. A value is given as the next
    // argument ("--settings FILE") or after "=" ("--settings=FILE").
    explicit CommandLine(const QStringList &arguments,
                         std::span<const CommandLineOption> options = ProgramOptions);

    // Empty when the arguments are sound; otherwise what is wrong with them.
    QString Error() const { return m_error; }
    bool IsSet(const QString &name) const { return m_values.contains(name); }
    // The value of an option given once; empty when it was not given.
    QString Value(const QString &name) const;
    // Every value of a repeatable option, in the order given.
    QStringList Values(const QString &name) const { return m_values.value(name); }

    // "usage: tolvane [--settings FILE] …", one line.
    QString Usage() const;
    // The text --help prints.
    QString Help() const;

private:
    std::span<const CommandLineOption> m_options;
    QMap<QString, QStringList> m_values;
    QString m_error;
};

// The program's version, from the build: "1.1".
QString ProgramVersion();

// The arguments after the program name, decoded as the system encodes file names.
QStringList ArgumentsOf(int argc, char *argv[]);

// Answers --help and --version on out and a wrong command line with one line on err.
// Returns the exit code when the program ends here (0 or 2), nothing when it runs.
std::optional<int> AnswerCommandLine(const CommandLine &commandLine, FILE *out, FILE *err);
