// The command-line parser on a table of its own, with a repeatable option and
// options that take values, as later options will use it.

#include "platform/CommandLine.h"
#include "settings/BoxSettings.h"

#include <QTest>

namespace {

// The columns are the option, the placeholder for its value (null for a flag), whether it may be
// repeated, its help text and the option it excludes. An exclusion is entered in both rows, as
// --file and --default show.
const CommandLineOption TestOptions[] = {
    {"--file", "FILE", false, "a file", "--default"},
    {"--default", nullptr, false, "the default file", "--file"},
    {"--group", "NAME", true, "a group", nullptr},
    {"--quiet", nullptr, false, "no noise", nullptr},
};

} // namespace

// QTest runs each private slot as a test; parses_data() is not a test itself but supplies the rows
// that parses() is run with, one run per row.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void usageAndHelpComeFromTheTable();
    void featureOptions();
};

// A row expects either an error or parsed values. Rows with an error leave the file and group
// columns blank, because parses() does not look at them then.
void CommandLineTest::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("groups");

    QTest::newRow("none") << QStringList{} << "" << "" << QStringList{};
    QTest::newRow("value after") << QStringList{"--file", "a b"} << "" << "a b" << QStringList{};
    // Only the first = separates option and value, so the rest of the text, "x=y", keeps its own.
    QTest::newRow("value after =") << QStringList{"--file=x=y"} << "" << "x=y" << QStringList{};
    // An option that takes a value takes the next argument as it stands, even with a leading dash.
    QTest::newRow("value that looks like an option") << QStringList{"--file", "-style"} << "" << "-style"
                                                     << QStringList{};
    // Both spellings of a value may be mixed, another option may come between, and order and
    // duplicates are kept: a, b, a.
    QTest::newRow("repeated") << QStringList{"--group", "a", "--quiet", "--group=b", "--group", "a"} << ""
                              << "" << QStringList{"a", "b", "a"};
    QTest::newRow("unknown") << QStringList{"--files"} << "unknown argument '--files'" << "" << QStringList{};
    QTest::newRow("positional") << QStringList{"x"} << "unknown argument 'x'" << "" << QStringList{};
    QTest::newRow("single dash") << QStringList{"-file", "a"} << "unknown argument '-file'" << ""
                                 << QStringList{};
    QTest::newRow("missing value") << QStringList{"--file"} << "--file needs a FILE" << "" << QStringList{};
    // Nothing after the = counts as a missing value, with the same message as no argument at all.
    QTest::newRow("empty value") << QStringList{"--file="} << "--file needs a FILE" << "" << QStringList{};
    QTest::newRow("twice") << QStringList{"--quiet", "--quiet"} << "--quiet given more than once" << ""
                           << QStringList{};
    QTest::newRow("value on a flag") << QStringList{"--quiet=1"} << "--quiet takes no value" << ""
                                     << QStringList{};
    QTest::newRow("excluded") << QStringList{"--default", "--file", "f"}
                              << "--default and --file cannot be given together" << "" << QStringList{};
}

void CommandLineTest::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, file);
    QFETCH(QStringList, groups);
    const CommandLine line(arguments, TestOptions);
    QCOMPARE(line.Error(), error);
    if (error.isEmpty()) {
        QCOMPARE(line.Value("--file"), file);
        QCOMPARE(line.Values("--group"), groups);
        // The expectation comes from the raw arguments, which works because the rows without an
        // error write the flag exactly as --quiet.
        QCOMPARE(line.IsSet("--quiet"), arguments.contains("--quiet"));
    }
}

void CommandLineTest::usageAndHelpComeFromTheTable()
{
    const CommandLine line({}, TestOptions);
    QCOMPARE(line.Usage(), QStringLiteral("usage: tolvane [--file FILE] [--default] [--group NAME]... [--quiet]"));
    // Split into lines, so that contains() compares whole lines, padding included: the texts line
    // up two blanks after the longest entry, "--group NAME".
    const QStringList help = line.Help().split('\n');
    QVERIFY(help.contains("  --file FILE   a file"));
    QVERIFY(help.contains("  --group NAME  a group (may be repeated)"));
    QVERIFY(help.contains("  --quiet       no noise"));
}

// A feature's own rows: the kept set-up's two options exclude each other.
void CommandLineTest::featureOptions()
{
    const CommandLine line({"--settings", "/tmp/s.ini"}, SettingsOptions);
    QVERIFY(line.Error().isEmpty());
    QCOMPARE(line.Value("--settings"), QStringLiteral("/tmp/s.ini"));
    QCOMPARE(CommandLine({"--settings", "a", "--remember"}, SettingsOptions).Error(),
             QStringLiteral("--settings and --remember cannot be given together"));
}

// The parser needs no windows, so a QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
