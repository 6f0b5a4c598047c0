// The relay box model following the virtual port's state file as the virtual
// libWinIo.so writes it, each test on a file of its own, polled by hand.

#include "RelayBoxModel.h"
#include "VirtualPortLibrary.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Writes = QList<QPair<int, int>>; // address, value

class TestRelayBoxModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void followsWritesToItsPort_data();
    void followsWritesToItsPort();
    void lastChangeIgnoresOtherPorts();
    void firstPollShowsStoredState();
    void waitsForMissingFile();
    void followsReplacedFile();
    void reportsUnusableFile_data();
    void reportsUnusableFile();
    void fileChangingSizeBecomesUnusable_data();
    void fileChangingSizeBecomesUnusable();
    void opensFileReadOnly();
    void switchesPort();
    void parsesPortOption_data();
    void parsesPortOption();

private:
    void write(const Writes &writes);

    VirtualPortLibrary m_library;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestRelayBoxModel::initTestCase()
{
    QVERIFY2(m_library.Error().isEmpty(), m_library.Error().constData());
}

void TestRelayBoxModel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("vport.state"));
    qputenv("TOLVANE_VPORT_STATE", QFile::encodeName(m_path));
}

void TestRelayBoxModel::cleanup()
{
    m_library.Shutdown();
}

void TestRelayBoxModel::write(const Writes &writes)
{
    for (const auto &[address, value] : writes)
        m_library.Write(uint16_t(address), uint8_t(value));
}

void TestRelayBoxModel::followsWritesToItsPort_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("strobePulses");
    QTest::addColumn<bool>("changes");

    QTest::newRow("one relay") << 0x378 << Writes{{0x378, 0x01}} << 0x01 << 0 << true;
    QTest::newRow("all relays") << 0x378 << Writes{{0x378, 0xFF}} << 0xFF << 0 << true;
    QTest::newRow("last of two bytes") << 0x378 << Writes{{0x378, 0xA5}, {0x378, 0x5A}} << 0x5A << 0 << true;
    QTest::newRow("on and off between polls") << 0x378 << Writes{{0x378, 0x80}, {0x378, 0x00}} << 0 << 0 << false;
    QTest::newRow("same byte again") << 0x378 << Writes{{0x378, 0x00}} << 0 << 0 << false;
    QTest::newRow("strobe pulses") << 0x378 << Writes{{0x37A, 1}, {0x37A, 0}, {0x37A, 1}} << 0 << 2 << true;
    QTest::newRow("byte and strobe") << 0x378 << Writes{{0x378, 0x3C}, {0x37A, 1}, {0x37A, 0}} << 0x3C << 1
                                     << true;
    QTest::newRow("control without strobe") << 0x378 << Writes{{0x37A, 0x0E}} << 0 << 0 << false;
    QTest::newRow("refused status write") << 0x378 << Writes{{0x379, 0xFF}} << 0 << 0 << false;
    QTest::newRow("other ports only") << 0x378
                                      << Writes{{0x278, 0xFF}, {0x27A, 1}, {0x3BC, 0x55}, {0x3BE, 1}}
                                      << 0 << 0 << false;
    QTest::newRow("0x278 among others") << 0x278 << Writes{{0x378, 0xFF}, {0x27A, 1}, {0x278, 0x81}} << 0x81
                                        << 1 << true;
    QTest::newRow("0x3BC among others") << 0x3BC << Writes{{0x278, 0x11}, {0x3BC, 0x42}} << 0x42 << 0 << true;
}

void TestRelayBoxModel::followsWritesToItsPort()
{
    QFETCH(int, base);
    QFETCH(Writes, writes);
    QFETCH(int, data);
    QFETCH(int, strobePulses);
    QFETCH(bool, changes);

    QVERIFY(m_library.Initialize());
    RelayBoxModel model(m_path, uint16_t(base));
    model.Poll();
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);
    QCOMPARE(model.LastChangeMicros(), 0);
    QSignalSpy changed(&model, &RelayBoxModel::changed);

    const int64_t before = WallMicros();
    write(writes);
    const int64_t after = WallMicros();
    model.Poll();
    QCOMPARE(changed.count(), changes ? 1 : 0);
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);
    QCOMPARE(model.Data(), data);
    for (int bit = 0; bit < 8; ++bit)
        QCOMPARE(model.RelayOn(bit), bool(data & (1 << bit)));
    QCOMPARE(model.StrobePulses(), uint32_t(strobePulses));
    if (changes) {
        QVERIFY(model.LastChangeMicros() >= before);
        QVERIFY(model.LastChangeMicros() <= after);
    } else {
        QCOMPARE(model.LastChangeMicros(), 0);
    }

    model.Poll();
    QCOMPARE(changed.count(), changes ? 1 : 0);
}

void TestRelayBoxModel::lastChangeIgnoresOtherPorts()
{
    QVERIFY(m_library.Initialize());
    RelayBoxModel model(m_path, 0x378);
    model.Poll();
    QSignalSpy changed(&model, &RelayBoxModel::changed);

    write({{0x378, 0x01}});
    model.Poll();
    const int64_t first = model.LastChangeMicros();
    QCOMPARE(first, ReadState(m_path).lastWriteMicros);

    write({{0x278, 0xFF}, {0x3BE, 1}});
    model.Poll();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.LastChangeMicros(), first);
    QVERIFY(ReadState(m_path).lastWriteMicros >= first);

    write({{0x378, 0x03}});
    model.Poll();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.LastChangeMicros(), ReadState(m_path).lastWriteMicros);
    QVERIFY(model.LastChangeMicros() >= first);
}

void TestRelayBoxModel::firstPollShowsStoredState()
{
    QVERIFY(m_library.Initialize());
    write({{0x378, 0x96}, {0x37A, 1}, {0x37A, 0}, {0x37A, 1}, {0x37A, 0}, {0x37A, 1}});
    m_library.Shutdown();

    RelayBoxModel model(m_path, 0x378);
    QSignalSpy changed(&model, &RelayBoxModel::changed);
    model.Poll();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);
    QCOMPARE(model.Data(), 0x96);
    QCOMPARE(model.StrobePulses(), 3u);
    QCOMPARE(model.LastChangeMicros(), ReadState(m_path).lastWriteMicros);
}

void TestRelayBoxModel::waitsForMissingFile()
{
    RelayBoxModel model(m_path, 0x378);
    QSignalSpy changed(&model, &RelayBoxModel::changed);
    model.Poll();
    QCOMPARE(model.Status(), RelayBoxModel::State::Waiting);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!QFile::exists(m_path));

    QVERIFY(m_library.Initialize());
    write({{0x378, 0x11}});
    model.Poll();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);
    QCOMPARE(model.Data(), 0x11);

    QVERIFY(QFile::remove(m_path));
    model.Poll();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.Status(), RelayBoxModel::State::Waiting);
}

// A file put in place of the mapped one, as a rename does, is read from then on.
void TestRelayBoxModel::followsReplacedFile()
{
    QVERIFY(m_library.Initialize());
    write({{0x378, 0xC3}});
    RelayBoxModel model(m_path, 0x378);
    model.Poll();
    QCOMPARE(model.Data(), 0xC3);

    const QString other = m_dir->filePath(QStringLiteral("other.state"));
    QFile file(other);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(StateImage(0x378, 0x3C));
    file.close();
    QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(m_path).constData()), 0);

    model.Poll();
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);
    QCOMPARE(model.Data(), 0x3C);
}

void TestRelayBoxModel::reportsUnusableFile_data()
{
    QTest::addColumn<QString>("kind"); // "file", "directory", "symlink" or "fifo"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("foreign"); // given to another user
    QTest::addColumn<QString>("problem");

    const QByteArray valid = StateImage(0x378, 0);
    QByteArray otherVersion = valid;
    otherVersion[4] = char(TOLVANE_VPORT_VERSION + 1);
    QByteArray otherSize = valid;
    otherSize[8] = 64;

    QTest::newRow("empty") << "file" << QByteArray("") << 0600 << false << "wrong size, 0 bytes instead of 80";
    QTest::newRow("too short") << "file" << valid.left(40) << 0600 << false << "wrong size, 40 bytes instead of 80";
    QTest::newRow("too long") << "file" << valid + "x" << 0600 << false << "wrong size, 81 bytes instead of 80";
    QTest::newRow("wrong magic") << "file" << QByteArray(80, '\0') << 0600 << false
                                 << "not a virtual port state file";
    QTest::newRow("other version") << "file" << otherVersion << 0600 << false << "unsupported version 2";
    QTest::newRow("size field disagrees") << "file" << otherSize << 0600 << false
                                          << "layout of 64 bytes instead of 80";
    QTest::newRow("a directory") << "directory" << QByteArray() << 0700 << false << "not a regular file";
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << 0600 << false << "not a regular file";
    QTest::newRow("a symbolic link") << "symlink" << valid << 0600 << false << "a symbolic link";
    QTest::newRow("group-writable") << "file" << valid << 0620 << false << "writable by group or others";
    QTest::newRow("other-writable") << "file" << valid << 0602 << false << "writable by group or others";
    QTest::newRow("foreign owner") << "file" << valid << 0644 << true << "owned by uid 4242, not by this user";
}

// Said once, without waiting on a FIFO nor trusting a file that someone else could
// have made or changed, and recovered from when a good file takes its place.
void TestRelayBoxModel::reportsUnusableFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, foreign);
    QFETCH(QString, problem);

    const QByteArray name = QFile::encodeName(m_path);
    if (kind == "directory") {
        QVERIFY(QDir().mkdir(m_path));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(name.constData(), mode_t(mode)), 0);
    } else {
        const QString target = kind == "symlink" ? m_dir->filePath(QStringLiteral("elsewhere.state")) : m_path;
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        if (kind == "symlink")
            QVERIFY(QFile::link(target, m_path));
    }
    if (foreign && chown(name.constData(), 4242, 4242) != 0)
        QSKIP("only root can give a file to another user");

    RelayBoxModel model(m_path, 0x378);
    QSignalSpy changed(&model, &RelayBoxModel::changed);
    model.Poll();
    model.Poll();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Status(), RelayBoxModel::State::Unusable);
    QCOMPARE(model.Problem(), problem);

    QVERIFY(QFile::remove(m_path) || QDir().rmdir(m_path));
    QVERIFY(m_library.Initialize());
    write({{0x378, 0x24}});
    model.Poll();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);
    QCOMPARE(model.Data(), 0x24);
}

void TestRelayBoxModel::fileChangingSizeBecomesUnusable_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("problem");

    QTest::newRow("grown") << qint64(81) << "wrong size, 81 bytes instead of 80";
    QTest::newRow("truncated") << qint64(40) << "wrong size, 40 bytes instead of 80";
    QTest::newRow("emptied") << qint64(0) << "wrong size, 0 bytes instead of 80";
}

// The file is read, never mapped: a mapping of a truncated file kills its reader.
void TestRelayBoxModel::fileChangingSizeBecomesUnusable()
{
    QFETCH(qint64, size);
    QFETCH(QString, problem);
    QVERIFY(m_library.Initialize());
    RelayBoxModel model(m_path, 0x378);
    model.Poll();
    QCOMPARE(model.Status(), RelayBoxModel::State::Live);

    QCOMPARE(truncate(QFile::encodeName(m_path).constData(), size), 0);
    model.Poll();
    QCOMPARE(model.Status(), RelayBoxModel::State::Unusable);
    QCOMPARE(model.Problem(), problem);
}

// The only trace the model leaves in the process is one descriptor open for reading,
// no mapping, and the file's bytes stay as the writer left them.
void TestRelayBoxModel::opensFileReadOnly()
{
    QVERIFY(m_library.Initialize());
    write({{0x378, 0x5A}});
    m_library.Shutdown();
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    RelayBoxModel model(m_path, 0x378);
    model.Poll();
    QCOMPARE(model.Data(), 0x5A);

    const QString canonical = QFileInfo(m_path).canonicalFilePath();
    QStringList accessModes;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : descriptors.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(descriptors.filePath(fd)) != canonical)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        QVERIFY(info.open(QIODevice::ReadOnly | QIODevice::Text));
        static const QRegularExpression flags(QStringLiteral("flags:\\s*([0-7]+)"));
        accessModes << QString::number(flags.match(QString::fromLatin1(info.readAll())).captured(1).toInt(nullptr, 8)
                                       & O_ACCMODE);
    }
    QCOMPARE(accessModes, QStringList{QString::number(O_RDONLY)});
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly | QIODevice::Text));
    QVERIFY(!QString::fromLocal8Bit(maps.readAll()).contains(canonical));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

void TestRelayBoxModel::switchesPort()
{
    QVERIFY(m_library.Initialize());
    write({{0x278, 0x0F}, {0x27A, 1}, {0x378, 0xF0}});
    RelayBoxModel model(m_path, 0x378);
    model.Poll();
    QCOMPARE(model.Data(), 0xF0);
    QCOMPARE(model.StrobePulses(), 0u);

    QSignalSpy changed(&model, &RelayBoxModel::changed);
    model.SetBase(0x278);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.Base(), 0x278);
    QCOMPARE(model.Data(), 0x0F);
    QCOMPARE(model.StrobePulses(), 1u);
    model.Poll();
    QCOMPARE(changed.count(), 1);
}

void TestRelayBoxModel::parsesPortOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("base"); // 0: refused

    QTest::newRow("0x378") << "0x378" << 0x378;
    QTest::newRow("bare hex") << "278" << 0x278;
    QTest::newRow("lower case") << "0x3bc" << 0x3BC;
    QTest::newRow("upper case prefix") << "0X3BC" << 0x3BC;
    QTest::newRow("status register") << "0x379" << 0;
    QTest::newRow("decimal of 0x378") << "888" << 0;
    QTest::newRow("not a number") << "lpt1" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestRelayBoxModel::parsesPortOption()
{
    QFETCH(QString, text);
    QFETCH(int, base);
    QCOMPARE(ParsePortBase(text).value_or(0), base);
    if (base)
        QCOMPARE(ParsePortBase(PortName(uint16_t(base))).value_or(0), base);
}

QTEST_GUILESS_MAIN(TestRelayBoxModel)
#include "test_relaybox_model.moc"
