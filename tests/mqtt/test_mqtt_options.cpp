// The --mqtt options as the command line gives them: what is taken, and what is
// refused with a reason before anything starts.

#include "mqtt/MqttSettings.h"
#include "platform/CommandLine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Feeds --mqtt arguments through CommandLine and MqttSettingsFrom and compares the settings, or
// the error text, with table rows. A slot with a _data partner runs once per row and fetches each
// column by the name and type given there, so the two must be changed together. The password-file
// test writes a real file and parses again after each change of its mode. The last test calls
// ParseBrokerUrl directly and sets the password by hand.
class MqttOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void taken_data();
    void taken();
    void refused_data();
    void refused();
    void passwordFile();
    void passwordInClear_data();
    void passwordInClear();
};

void MqttOptionsTest::taken_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<bool>("forget");
    QTest::newRow("default port") << QStringList{"--mqtt", "mqtt://broker.lan", "--mqtt-node", "shop1"}
                                  << "mqtt://broker.lan:1883" << "shop1" << QStringList{} << false;
    // Also covers the --option=value form, and a node name whose capitals, underscore and hyphen
    // must come back unchanged.
    QTest::newRow("tls default port") << QStringList{"--mqtt=mqtts://broker.lan", "--mqtt-node=Box_2-a"}
                                      << "mqtts://broker.lan:8883" << "Box_2-a" << QStringList{} << false;
    // The brackets have to survive into the result; without them the port could not be told from
    // the last part of the address.
    QTest::newRow("ipv6") << QStringList{"--mqtt", "mqtt://[::1]", "--mqtt-node", "n"} << "mqtt://[::1]:1883" << "n"
                          << QStringList{} << false;
    // A lone trailing slash is dropped, and a repeated group counts once at its first place: shop,
    // front, shop gives shop, front.
    QTest::newRow("port and groups") << QStringList{"--mqtt", "mqtt://10.0.0.5:1884/", "--mqtt-node", "n",
                                                    "--mqtt-group", "shop", "--mqtt-group", "front", "--mqtt-group", "shop"}
                                     << "mqtt://10.0.0.5:1884" << "n" << QStringList{"shop", "front"} << false;
    QTest::newRow("forget") << QStringList{"--mqtt", "mqtt://broker.lan", "--mqtt-node", "Old-1", "--mqtt-forget"}
                            << "mqtt://broker.lan:1883" << "Old-1" << QStringList{} << true;
}

void MqttOptionsTest::taken()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, url);
    QFETCH(QString, node);
    QFETCH(QStringList, groups);
    QFETCH(bool, forget);
    std::optional<MqttSettings> settings;
    QString error;
    QVERIFY2(MqttSettingsFrom(CommandLine(arguments, MqttOptions), &settings, &error), qPrintable(error));
    // QVERIFY leaves the function when it fails, so the comparisons below do not dereference an
    // empty optional.
    QVERIFY(settings);
    QCOMPARE(settings->Url(), url);
    QCOMPARE(settings->node, node);
    QCOMPARE(settings->groups, groups);
    QCOMPARE(settings->forget, forget);
}

// The reason column is a fragment looked for inside the error, so several rows give just its
// start.
void MqttOptionsTest::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("http") << QStringList{"--mqtt", "http://broker"} << "--mqtt wants mqtt://host[:port]";
    QTest::newRow("no host") << QStringList{"--mqtt", "mqtt://"} << "--mqtt wants";
    QTest::newRow("credentials in url") << QStringList{"--mqtt", "mqtt://u:p@broker"} << "--mqtt wants";
    // Anything after the slash is refused, unlike the bare slash in the accepted row with port
    // 1884.
    QTest::newRow("path") << QStringList{"--mqtt", "mqtt://broker/x"} << "--mqtt wants";
    QTest::newRow("port 0") << QStringList{"--mqtt", "mqtt://broker:0"} << "no valid port";
    // In MQTT topics the slash separates levels and # and + are wildcards, so a name holding them
    // could not stand for one plain level.
    QTest::newRow("wildcard node") << QStringList{"--mqtt", "mqtt://b", "--mqtt-node", "a/#"} << "--mqtt-node 'a/#'";
    QTest::newRow("plus group") << QStringList{"--mqtt", "mqtt://b", "--mqtt-group", "+"} << "--mqtt-group '+'";
    QTest::newRow("node without mqtt") << QStringList{"--mqtt-node", "a"} << "--mqtt-node needs --mqtt";
    QTest::newRow("forget without mqtt") << QStringList{"--mqtt-node", "a", "--mqtt-forget"} << "needs --mqtt";
    QTest::newRow("cafile on mqtt://") << QStringList{"--mqtt", "mqtt://b", "--mqtt-cafile", "/etc/hostname"}
                                       << "--mqtt-cafile is for an mqtts:// broker";
    QTest::newRow("missing cafile") << QStringList{"--mqtt", "mqtts://b", "--mqtt-cafile", "/nonexistent"}
                                    << "no such file";
    // Needs /etc/hostname to exist on the machine running the test: a missing file is refused for
    // another reason, as in the row above.
    QTest::newRow("cafile without a certificate") << QStringList{"--mqtt", "mqtts://b", "--mqtt-cafile", "/etc/hostname"}
                                                  << "--mqtt-cafile /etc/hostname: no PEM certificate in it";
    QTest::newRow("password without user") << QStringList{"--mqtt", "mqtt://b", "--mqtt-password-file", "/etc/hostname"}
                                           << "--mqtt-password-file needs --mqtt-user";
}

void MqttOptionsTest::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const CommandLine commandLine(arguments, MqttOptions);
    // The arguments must pass CommandLine first; otherwise a misspelt option in a row could be
    // mistaken for a refusal by MqttSettingsFrom.
    QVERIFY2(commandLine.Error().isEmpty(), qPrintable(commandLine.Error()));
    std::optional<MqttSettings> settings;
    QString error;
    QVERIFY(!MqttSettingsFrom(commandLine, &settings, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A refusal must leave the optional empty, so a caller cannot pick up half-filled settings.
    QVERIFY(!settings);
}

// The first line of a file only its owner may read; any looser mode is refused.
void MqttOptionsTest::passwordFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("password");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is opened without the Text flag, so \r\n is written as it stands. The password must
    // lose that line end and the second line but keep its inner blank.
    file.write("s3cret word\r\nsecond line\n");
    // Closing flushes the buffered text to disk before the parser opens the file by its path.
    file.close();
    const QStringList arguments{"--mqtt", "mqtt://b", "--mqtt-user", "u", "--mqtt-password-file", path};
    // Modes 0600 and 0400. The second is wrapped in QFile::Permissions because the elements of a
    // braced list need one common type, and a single flag is an enum value.
    for (const QFile::Permissions mode : {QFile::ReadOwner | QFile::WriteOwner, QFile::Permissions(QFile::ReadOwner)}) {
        QVERIFY(QFile::setPermissions(path, mode));
        std::optional<MqttSettings> settings;
        QString error;
        QVERIFY2(MqttSettingsFrom(CommandLine(arguments, MqttOptions), &settings, &error), qPrintable(error));
        QCOMPARE(settings->password, QByteArray("s3cret word"));
    }
    // Modes 0640, 0404 and 0420: each gives one right to somebody besides the owner. The owner can
    // still read the file, so the refusal comes from the mode and not from a failed open.
    for (const QFile::Permissions mode : {QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup,
                            QFile::ReadOwner | QFile::ReadOther, QFile::ReadOwner | QFile::WriteGroup}) {
        QVERIFY(QFile::setPermissions(path, mode));
        std::optional<MqttSettings> settings;
        QString error;
        QVERIFY(!MqttSettingsFrom(CommandLine(arguments, MqttOptions), &settings, &error));
        // The fragment ends at the leading 0 of the octal mode so that it fits all three modes.
        QVERIFY2(error.contains("refused: mode 0"), qPrintable(error));
        // The error may be printed or logged, so it must not quote the file's content.
        QVERIFY(!error.contains("s3cret"));
    }
}

// Only a password that would cross the network unencrypted is warned about.
void MqttOptionsTest::passwordInClear_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("inClear");
    QTest::newRow("plain, remote") << "mqtt://broker.lan" << QByteArray("pw") << true;
    QTest::newRow("plain, remote v4") << "mqtt://192.0.2.7" << QByteArray("pw") << true;
    QTest::newRow("plain, remote v6") << "mqtt://[2001:db8::1]" << QByteArray("pw") << true;
    QTest::newRow("plain, 127.0.0.1") << "mqtt://127.0.0.1" << QByteArray("pw") << false;
    QTest::newRow("plain, 127.8.9.10") << "mqtt://127.8.9.10" << QByteArray("pw") << false;
    QTest::newRow("plain, ::1") << "mqtt://[::1]" << QByteArray("pw") << false;
    // Host names ignore case, so the mixed spelling must count as the local machine too.
    QTest::newRow("plain, localhost") << "mqtt://LocalHost" << QByteArray("pw") << false;
    QTest::newRow("tls, remote") << "mqtts://broker.lan" << QByteArray("pw") << false;
    QTest::newRow("no password") << "mqtt://broker.lan" << QByteArray() << false;
}

void MqttOptionsTest::passwordInClear()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, password);
    QFETCH(bool, inClear);
    MqttSettings settings;
    QString error;
    QVERIFY2(ParseBrokerUrl(url, &settings, &error), qPrintable(error));
    // Set after parsing because the URL cannot carry it: a URL with credentials is refused, as a
    // row of refused_data shows.
    settings.password = password;
    QCOMPARE(settings.PasswordInClear(), inClear);
}

QTEST_MAIN(MqttOptionsTest)
#include "test_mqtt_options.moc"
