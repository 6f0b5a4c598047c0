// The --web options: which command lines are taken, with what settings, and which are
// refused with which reason, before anything else runs.

#include "web/WebSettings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// A file in the folder with the given text and mode.
QString Write(const QTemporaryDir &dir, const QString &name, const QByteArray &text, QFile::Permissions mode)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    file.setPermissions(mode);
    return file.fileName();
}

// A certificate and its key, as an operator makes them with openssl.
void MakeCertificate(const QString &cert, const QString &key)
{
    QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                           "-subj", "/CN=relay.example", "-days", "1", "-keyout", key, "-out", cert}),
             0);
    for (const QString &file : {cert, key}) // a certificate given as the key passes the key's mode check
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace

class WebOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandLines_data();
    void commandLines();

private:
    QTemporaryDir m_dir;
    QMap<QString, QString> m_files;
};

void WebOptionsTest::initTestCase()
{
    const auto owner = QFile::ReadOwner | QFile::WriteOwner;
    m_files["PASSWORD"] = Write(m_dir, "password", "s3cret-42\nignored\n", owner);
    m_files["OPEN_PASSWORD"] = Write(m_dir, "open", "s3cret-42\n", owner | QFile::ReadGroup | QFile::ReadOther);
    m_files["EMPTY_PASSWORD"] = Write(m_dir, "empty", "\n", owner);
    m_files["BLANK_PASSWORD"] = Write(m_dir, "blank", "   \n", owner);
    m_files["LONG_BLANK_PASSWORD"] = Write(m_dir, "blanks", "          \n", owner);
    m_files["SHORT_PASSWORD"] = Write(m_dir, "short", "7chars!\n", owner);
    m_files["FIFO_PASSWORD"] = m_dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(m_files["FIFO_PASSWORD"]).constData(), 0600), 0);
    m_files["CERT"] = m_dir.filePath("cert.pem");
    m_files["KEY"] = m_dir.filePath("key.pem");
    MakeCertificate(m_files["CERT"], m_files["KEY"]);
    m_files["OTHER_CERT"] = m_dir.filePath("other-cert.pem");
    m_files["OTHER_KEY"] = m_dir.filePath("other-key.pem");
    MakeCertificate(m_files["OTHER_CERT"], m_files["OTHER_KEY"]);
    m_files["OPEN_KEY"] = Write(m_dir, "openkey.pem", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n",
                                owner | QFile::ReadOther);
}

void WebOptionsTest::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");   // empty: taken
    QTest::addColumn<QString>("address"); // taken: where it listens
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("password");

    QTest::newRow("none") << QStringList{} << "" << "" << 0 << false;
    QTest::newRow("loopback v4") << QStringList{"--web", "127.0.0.1:8080"} << "" << "127.0.0.1" << 8080 << false;
    QTest::newRow("loopback v6") << QStringList{"--web", "[::1]:8443"} << "" << "::1" << 8443 << false;
    QTest::newRow("any, with password") << QStringList{"--web", "0.0.0.0:8080", "--web-password-file", "PASSWORD"}
                                        << "" << "0.0.0.0" << 8080 << true;
    QTest::newRow("loopback, with password") << QStringList{"--web=127.0.0.1:1", "--web-password-file=PASSWORD"}
                                             << "" << "127.0.0.1" << 1 << true;
    QTest::newRow("tls") << QStringList{"--web", "127.0.0.1:8443", "--web-cert", "CERT", "--web-key", "KEY"}
                         << "" << "127.0.0.1" << 8443 << false;
    QTest::newRow("host names") << QStringList{"--web", "127.0.0.1:80", "--web-host", "Relay.example", "--web-host", "box"}
                                << "" << "127.0.0.1" << 80 << false;

    const QString form = "--web wants ADDR:PORT with an IP address, such as 127.0.0.1:8080 or [::1]:8080, not '%1'";
    for (const char *text : {"localhost:8080", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "::1:8080",
                             "[127.0.0.1]:80", "127.0.0.1:80x", "300.0.0.1:80", " 127.0.0.1:80"})
        QTest::newRow(text) << QStringList{"--web", text} << form.arg(text) << "" << 0 << false;
    QTest::newRow("any without password")
        << QStringList{"--web", "0.0.0.0:8080"}
        << "--web 0.0.0.0:8080 is reachable from other machines: give --web-password-file too, or serve on 127.0.0.1 or [::1]"
        << "" << 0 << false;
    QTest::newRow("v6 any without password") << QStringList{"--web", "[::]:8080"}
                                             << "--web [::]:8080 is reachable from other machines: give "
                                                "--web-password-file too, or serve on 127.0.0.1 or [::1]"
                                             << "" << 0 << false;
    QTest::newRow("LAN address without password") << QStringList{"--web", "192.168.1.5:8080"}
                                                  << "--web 192.168.1.5:8080 is reachable from other machines: give "
                                                     "--web-password-file too, or serve on 127.0.0.1 or [::1]"
                                                  << "" << 0 << false;
    QTest::newRow("password others may read")
        << QStringList{"--web", "0.0.0.0:8080", "--web-password-file", "OPEN_PASSWORD"}
        << "--web-password-file OPEN_PASSWORD refused: mode 0644 lets others read it; allow only its owner (chmod 600)"
        << "" << 0 << false;
    for (const char *file : {"EMPTY_PASSWORD", "BLANK_PASSWORD", "LONG_BLANK_PASSWORD", "SHORT_PASSWORD"}) {
        QTest::newRow(file) << QStringList{"--web", "0.0.0.0:8080", "--web-password-file", file}
                            << QStringLiteral("--web-password-file %1 refused: the password on its first line must "
                                              "have at least 8 characters, not only blanks")
                                   .arg(file)
                            << "" << 0 << false;
    }
    QTest::newRow("password from a FIFO")
        << QStringList{"--web", "0.0.0.0:8080", "--web-password-file", "FIFO_PASSWORD"}
        << "--web-password-file FIFO_PASSWORD refused: not a regular file" << "" << 0 << false;
    QTest::newRow("key of another certificate")
        << QStringList{"--web", "127.0.0.1:1", "--web-cert", "CERT", "--web-key", "OTHER_KEY"}
        << "--web-key OTHER_KEY is not the key of the certificate in --web-cert CERT" << "" << 0
                                    << false;
    QTest::newRow("cert without key") << QStringList{"--web", "127.0.0.1:1", "--web-cert", "CERT"}
                                      << "--web-cert and --web-key go together" << "" << 0 << false;
    QTest::newRow("key others may read")
        << QStringList{"--web", "127.0.0.1:1", "--web-cert", "CERT", "--web-key", "OPEN_KEY"}
        << "--web-key OPEN_KEY refused: others may read it (chmod 600)" << "" << 0 << false;
    QTest::newRow("key is a certificate") << QStringList{"--web", "127.0.0.1:1", "--web-cert", "CERT", "--web-key", "CERT"}
                                          << "--web-key CERT: no unencrypted PEM private key in it" << "" << 0 << false;
    QTest::newRow("bad host name") << QStringList{"--web", "127.0.0.1:1", "--web-host", "a/b"}
                                   << "--web-host 'a/b': not a host name" << "" << 0 << false;
    for (const char *option : {"--web-password-file", "--web-cert", "--web-key", "--web-host"}) {
        QTest::newRow(option) << QStringList{option, "PASSWORD"} << QStringLiteral("%1 needs --web").arg(option) << ""
                              << 0 << false;
    }
}

void WebOptionsTest::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(bool, password);
    for (QString &argument : arguments) {
        for (auto it = m_files.begin(); it != m_files.end(); ++it)
            argument.replace(QRegularExpression("\\b" + it.key() + "\\b"), it.value());
    }
    for (auto it = m_files.begin(); it != m_files.end(); ++it)
        error.replace(QRegularExpression("\\b" + it.key() + "\\b"), it.value());

    const CommandLine commandLine(arguments, WebOptions);
    QVERIFY2(commandLine.Error().isEmpty(), qPrintable(commandLine.Error()));
    std::optional<WebSettings> settings;
    QString reason;
    const bool taken = WebSettingsFrom(commandLine, &settings, &reason);
    QCOMPARE(reason, error);
    QCOMPARE(taken, error.isEmpty());
    if (!taken || address.isEmpty()) {
        QVERIFY(!settings || address.isEmpty() == !settings);
        return;
    }
    QVERIFY(settings);
    QCOMPARE(settings->address, QHostAddress(address));
    QCOMPARE(int(settings->port), port);
    QCOMPARE(settings->password, password ? QByteArray("s3cret-42") : QByteArray());
    QCOMPARE(settings->Tls(), arguments.contains("--web-cert"));
    if (arguments.contains("--web-host"))
        QCOMPARE(settings->hosts, (QStringList{"relay.example", "box"}));
}

QTEST_MAIN(WebOptionsTest)
#include "test_web_options.moc"
