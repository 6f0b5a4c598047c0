#pragma once
// A command line parsed against a table of option rows. Each feature owns the rows
// of its own options; the program's entry concatenates them.

#include <QMap>
#include <QString>
#include <QStringList>
#include <span>

struct CommandLineOption {
    const char *name;       // "--settings"
    const char *valueName;  // "FILE"; nullptr for an option that takes no value
    bool repeatable;        // may be given more than once; every value is kept
    const char *help;       // one line for --help
    const char *excludes;   // an option that cannot be given with this one, or nullptr
};

class CommandLine {
public:
    // Parses the arguments that follow the program name. A value is given as the next
    // argument ("--settings FILE") or after "=" ("--settings=FILE").
    CommandLine(const QStringList &arguments, std::span<const CommandLineOption> options);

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

// The arguments after the program name, decoded as the system encodes file names.
QStringList ArgumentsOf(int argc, char *argv[]);
