// Debian's adb, run as a black box, against the simulator over TCP.
#include "adb_peer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vexmira::phonesim::test;

namespace {

class AdbBlackBox : public ::testing::Test {
protected:
    void startSimulator(const QStringList &arguments = {})
    {
        _simulator = std::make_unique<SimulatorProcess>(arguments, isolatedEnvironment(_simHome.path()));
        ASSERT_TRUE(_simulator->isReady()) << _simulator->errorOutput().constData();
        _serial = _simulator->address();
    }

    QTemporaryDir _simHome;
    std::unique_ptr<SimulatorProcess> _simulator;
    AdbPeer _adb; // destroyed first: its server goes before the simulator
    QString _serial;
};

TEST_F(AdbBlackBox, ShellOutputAndExitStatusComeThrough)
{
    startSimulator();
    ASSERT_TRUE(_adb.connect(_serial));
    struct Case {
        QStringList command;
        int exitCode;
        QByteArray out;
        QByteArray err;
    };
    const Case cases[] = {
        {{QStringLiteral("echo"), QStringLiteral("hi")}, 0, "hi\n", ""},
        {{QStringLiteral("exit 3")}, 3, "", ""},
        {{QStringLiteral("echo 'a  b' \"c\\\"d\"; exit 7")}, 7, "a  b c\"d\n", ""},
        {{QStringLiteral("false || echo fallback")}, 0, "fallback\n", ""},
        {{QStringLiteral("true && frobnicate")}, 127, "", "frobnicate: not found\n"},
        {{QStringLiteral("mkdir -p /data/local/tmp/x/y && ls /data/local/tmp/x")}, 0, "y\n", ""},
        {{QStringLiteral("cat /nowhere")}, 1, "", "cat: /nowhere: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        const CommandResult r = _adb.onDevice(_serial, QStringList{QStringLiteral("shell")} + c.command);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.command.join(u' ').toStdString();
        EXPECT_EQ(r.out, c.out) << c.command.join(u' ').toStdString();
        EXPECT_EQ(r.err, c.err) << c.command.join(u' ').toStdString();
    }
}

TEST_F(AdbBlackBox, PushedFileArrivesIntactAndComesBack)
{
    startSimulator();
    ASSERT_TRUE(_adb.connect(_serial));
    QTemporaryDir dir;
    QByteArray data(5 * 1024 * 1024 + 4321, Qt::Uninitialized);
    QRandomGenerator(42).generate(reinterpret_cast<quint32 *>(data.data()),
                                  reinterpret_cast<quint32 *>(data.data() + data.size() - data.size() % 4));
    const QString local = dir.filePath(QStringLiteral("in.bin"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();

    const CommandResult push = _adb.onDevice(_serial, {QStringLiteral("push"), local, QStringLiteral("/data/local/tmp/in.bin")});
    ASSERT_EQ(push.exitCode, 0) << push.err.constData();
    // Read back through the shell (bytes on stdout) and through sync (pull).
    const CommandResult cat = _adb.onDevice(_serial, {QStringLiteral("exec-out"), QStringLiteral("cat /data/local/tmp/in.bin")});
    EXPECT_EQ(QCryptographicHash::hash(cat.out, QCryptographicHash::Sha256),
              QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    const QString back = dir.filePath(QStringLiteral("out.bin"));
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("pull"), QStringLiteral("/data/local/tmp/in.bin"), back}).exitCode, 0);
    QFile pulled(back);
    ASSERT_TRUE(pulled.open(QIODevice::ReadOnly));
    EXPECT_EQ(QCryptographicHash::hash(pulled.readAll(), QCryptographicHash::Sha256),
              QCryptographicHash::hash(data, QCryptographicHash::Sha256));

    // A push into a directory path takes the file's name; pulling a missing file fails.
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("push"), local, QStringLiteral("/sdcard/")}).exitCode, 0);
    EXPECT_EQ(_adb.onDevice(_serial, {QStringLiteral("shell"), QStringLiteral("ls /sdcard")}).out, "in.bin\n");
    EXPECT_NE(_adb.onDevice(_serial, {QStringLiteral("pull"), QStringLiteral("/nowhere"), back}).exitCode, 0);
}

TEST_F(AdbBlackBox, TransportVariantsCarryTheSameBytes)
{
    // Old protocol (checksums, NUL-terminated service names), small payloads, slow
    // acknowledgements: adb must not notice.
    const QStringList variants[] = {
        {QStringLiteral("--protocol-version"), QStringLiteral("0x01000000")},
        {QStringLiteral("--max-payload"), QStringLiteral("4096"), QStringLiteral("--no-delayed-ack")},
        {QStringLiteral("--fault-ack-delay"), QStringLiteral("20")},
    };
    QTemporaryDir dir;
    QByteArray data(300 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    const QString local = dir.filePath(QStringLiteral("in.bin"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    for (const QStringList &variant : variants) {
        startSimulator(variant);
        ASSERT_TRUE(_adb.connect(_serial)) << variant.join(u' ').toStdString();
        EXPECT_EQ(_adb.onDevice(_serial, {QStringLiteral("shell"), QStringLiteral("echo hi; exit 4")}).exitCode, 4);
        ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("push"), local, QStringLiteral("/sdcard/v.bin")}).exitCode, 0);
        const CommandResult back = _adb.onDevice(_serial, {QStringLiteral("exec-out"), QStringLiteral("cat /sdcard/v.bin")});
        EXPECT_TRUE(back.out == data) << variant.join(u' ').toStdString() << " got " << back.out.size();
        _adb.run({QStringLiteral("disconnect"), _serial});
        _simulator.reset();
    }
}

TEST_F(AdbBlackBox, ReverseTunnelsAreAddedListedAndRemoved)
{
    startSimulator();
    ASSERT_TRUE(_adb.connect(_serial));
    auto list = [&] { return _adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("--list")}).out.trimmed(); };
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("localabstract:a"), QStringLiteral("tcp:5000")}).exitCode, 0);
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("tcp:6000"), QStringLiteral("tcp:6001")}).exitCode, 0);
    EXPECT_EQ(list(), "phonesim localabstract:a tcp:5000\nphonesim tcp:6000 tcp:6001");
    // A phone-chosen port is reported back.
    const CommandResult any = _adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("tcp:0"), QStringLiteral("tcp:7000")});
    EXPECT_EQ(any.exitCode, 0);
    EXPECT_GT(any.out.trimmed().toInt(), 0) << any.out.constData();
    EXPECT_NE(_adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("--no-rebind"), QStringLiteral("tcp:6000"), QStringLiteral("tcp:1")}).exitCode, 0);

    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("--remove"), QStringLiteral("localabstract:a")}).exitCode, 0);
    EXPECT_FALSE(list().contains("localabstract:a"));
    EXPECT_NE(_adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("--remove"), QStringLiteral("tcp:9")}).exitCode, 0);
    ASSERT_EQ(_adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("--remove-all")}).exitCode, 0);
    EXPECT_EQ(list(), "");
}

TEST_F(AdbBlackBox, RefusedReverseCarriesTheWirelessMessage)
{
    startSimulator({QStringLiteral("--fault-refuse-reverse")});
    ASSERT_TRUE(_adb.connect(_serial));
    const CommandResult r = _adb.onDevice(_serial, {QStringLiteral("reverse"), QStringLiteral("tcp:1"), QStringLiteral("tcp:2")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("more than one device/emulator")) << r.err.constData();
}

TEST_F(AdbBlackBox, NewKeyIsSignedThenOfferedThenApprovedAndRemembered)
{
    const QString keys = _simHome.filePath(QStringLiteral("adb_keys"));
    const QString events = _simHome.filePath(QStringLiteral("events.jsonl"));
    startSimulator({QStringLiteral("--auth"), QStringLiteral("accept"), QStringLiteral("--auth-delay"),
                    QStringLiteral("300"), QStringLiteral("--trusted-keys"), keys,
                    QStringLiteral("--events"), events});
    ASSERT_TRUE(_adb.connect(_serial));
    EXPECT_EQ(_adb.onDevice(_serial, {QStringLiteral("shell"), QStringLiteral("echo ok")}).out, "ok\n");
    auto authSteps = [&] {
        QFile file(events);
        file.open(QIODevice::ReadOnly);
        QStringList steps;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.contains("\"auth\""))
                steps << QString::fromUtf8(line.mid(line.indexOf("\"step\":\"") + 8).split('"').first());
        }
        return steps;
    };
    EXPECT_EQ(authSteps(), (QStringList{QStringLiteral("signature-rejected"), QStringLiteral("public-key-prompt"),
                                        QStringLiteral("approved")}));
    QFile keyFile(keys);
    EXPECT_TRUE(keyFile.exists());
    EXPECT_EQ(keyFile.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // A new phone process reads the remembered key: the host's signature now suffices.
    _adb.run({QStringLiteral("disconnect"), _serial});
    _simulator.reset();
    startSimulator({QStringLiteral("--auth"), QStringLiteral("accept"), QStringLiteral("--trusted-keys"), keys,
                    QStringLiteral("--events"), events});
    ASSERT_TRUE(_adb.connect(_serial));
    EXPECT_EQ(authSteps(), QStringList{QStringLiteral("signature-accepted")});
}

TEST_F(AdbBlackBox, RejectedKeyLeavesTheDeviceUnauthorized)
{
    startSimulator({QStringLiteral("--auth"), QStringLiteral("reject"), QStringLiteral("--auth-delay"), QStringLiteral("0")});
    _adb.run({QStringLiteral("connect"), _serial}, 30000);
    const CommandResult r = _adb.onDevice(_serial, {QStringLiteral("shell"), QStringLiteral("echo no")}, 30000);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.out.contains("no"));
}

} // namespace
