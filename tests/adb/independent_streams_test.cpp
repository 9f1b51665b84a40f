// Streams that must not hold each other back, over TCP to the ADB daemon named by
// VEXMIRA_TEST_ADB (HOST:PORT): the phone simulator (with_phonesim.sh) or the real daemon.
#include "adb/adb_connection.h"
#include "adb/adb_key_store.h"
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

} // namespace
