// Streams that must not hold each other back, over TCP to the ADB daemon named by
// VEXMIRA_TEST_ADB (HOST:PORT): the phone simulator (with_phonesim.sh) or the real daemon.
#include "adb/adb_connection.h"
#include "adb/adb_key_store.h"
#include "adb/adb_subprocess.h"
#include "adb/reverse_tunnel_client.h"
#include "adb/tcp/tcp_link.h"
#include "support/independent_streams.h"

#include <QTemporaryDir>

using namespace vexmira;
using namespace vexmira::adb;
using vexmira::test::runTask;

namespace {

class IndependentStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        target = qEnvironmentVariable("VEXMIRA_TEST_ADB");
        if (target.isEmpty())
            GTEST_SKIP() << "VEXMIRA_TEST_ADB names no daemon";
        ASSERT_TRUE(dir.isValid());
        keys.emplace(dir.filePath(QStringLiteral("Velto")));
        std::shared_ptr<AdbLink> link = runTask(TcpLink::connectTo(target));
        device = std::make_shared<AdbDevice>(runTask(authenticate(link, *keys)));
    }
    void TearDown() override
    {
        if (device)
            device->close();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    QString target;
    QTemporaryDir dir;
    std::optional<AdbKeyStore> keys;
    std::shared_ptr<AdbDevice> device;
};

TEST_F(IndependentStreams, NeverReadAndSlowStreamsLeaveTheOthersFlowing)
{
    vexmira::adb::test::expectStreamsIndependent(*device, qEnvironmentVariable("VEXMIRA_TEST_ADB_DIR",
                                                                 QStringLiteral("/data/local/tmp")));
}

// A tunnel from the phone's abstract socket to a handler here, both ways: a program on the
// phone (python3, which the real daemon's root has; VEXMIRA_TEST_ADB_PYTHON names it)
// connects, writes, and prints what comes back.
TEST_F(IndependentStreams, ReverseTunnelCarriesBothWays)
{
    const QString python = qEnvironmentVariable("VEXMIRA_TEST_ADB_PYTHON");
    if (python.isEmpty())
        GTEST_SKIP() << "VEXMIRA_TEST_ADB_PYTHON names no python on the phone";
    const QString name = QStringLiteral("vexmira_reverse_%1").arg(QCoreApplication::applicationPid());
    AdbStreamPtr accepted;
    const QString confirmed = runTask(device->reverse().add(
        QStringLiteral("localabstract:") + name,
        [&accepted](AdbStreamPtr stream) -> QCoro::Task<void> {
            accepted = std::move(stream);
            co_return;
        }));
    EXPECT_EQ(confirmed, QStringLiteral("localabstract:") + name);
    const QString program = QStringLiteral(
        "import socket; s = socket.socket(socket.AF_UNIX); s.connect(chr(0) + \"%1\"); "
        "s.sendall(b\"ping\"); print(s.recv(4).decode())").arg(name);
    // The words of a command list go to the phone's shell as they are: quoted here.
    auto phoneSide = device->subprocess().spawnAndWait(
        QStringList{python, QStringLiteral("-c"), program});
    if (!vexmira::test::spinUntil([&] { return accepted != nullptr; }, std::chrono::seconds(20))) {
        const AdbProcessOutput out = runTask(std::move(phoneSide));
        FAIL() << "nothing came through the tunnel: " << out.stdoutText.toStdString()
               << out.stderrText.toStdString();
    }
    QByteArray got;
    while (got.size() < 4) {
        std::optional<QByteArray> chunk = runTask(accepted->read());
        ASSERT_TRUE(chunk);
        got += *chunk;
    }
    EXPECT_EQ(got, QByteArray("ping"));
    runTask(accepted->write("pong"));
    const AdbProcessOutput out = runTask(std::move(phoneSide));
    EXPECT_EQ(out.stdoutText, QStringLiteral("pong\n")) << out.stderrText.toStdString();
    EXPECT_EQ(out.exitCode, 0);
    runTask(device->reverse().remove(QStringLiteral("localabstract:") + name));
}

} // namespace
