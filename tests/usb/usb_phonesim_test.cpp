// The whole ADB stack over the libusb path: the emulated USB phone forwards to the phone
// simulator; handshake with a fresh key, a command, and pushes. Run by run_emulated.sh with
// --phonesim.
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/adb_subprocess.h"
#include "adb/sync_channel.h"
#include "adb/usb/adb_usb_link.h"
#include "adb/usb/libusb_backend.h"
#include "adb/usb/usb_phone_finder.h"
#include "run_usb_task.h"
#include "support/emulated_usb.h"
#include "support/independent_streams.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::adb::usb;
using namespace vexmira::adb::usb::test;

namespace {

// Gives every test its own authenticated device over the emulated USB phone, with the permission
// and key files in a temporary directory of that test, so nothing carries over from an earlier
// handshake.
class PhonesimOverUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vexmira::test::insideEmulatedUsb())
            GTEST_SKIP() << vexmira::test::NotInsideEmulatedUsb;
        ASSERT_TRUE(dir.isValid());
        permitted.emplace(dir.filePath(QStringLiteral("permitted.json")));
        keys.emplace(dir.filePath(QStringLiteral("Velto")));
        UsbPhoneFinder finder(backend, *permitted, vexmira::test::firstOffered);
        phone = runTask(finder.requestDevice());
        // An empty result has to end the setup here, as the next line dereferences the phone.
        ASSERT_TRUE(phone);
        std::shared_ptr<AdbLink> link = runTask(phone->connect());
        device = std::make_shared<AdbDevice>(runTask(authenticate(link, *keys)));
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after a skipped or failed SetUp, so the device and the
        // phone may both be unset.
        if (device)
            device->close();
        device.reset();
        // Let the closing finish: queued writes return, the device is closed on its worker.
        QElapsedTimer t;
        t.start();
        // The wait needs the event loop running and is bounded by TaskLimitMs, so a device that
        // stays open cannot hang the run.
        while (phone && phone->raw()->opened() && t.elapsed() < TaskLimitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    QString run(const QStringList &command)
    {
        // Only standard output is returned; a command that fails shows up as text that differs
        // from what the test expects.
        return runTask(device->subprocess().spawnAndWait(command)).stdoutText;
    }

    void push(const QString &path, const QByteArray &content)
    {
        auto sync = runTask(device->sync());
        SyncWriteOptions options;
        options.filename = path;
        options.file = SyncWriteOptions::fromBytes(content);
        runTask(sync->write(std::move(options)));
        sync->dispose();
    }

    // Members are destroyed in reverse order: the phone goes before the backend it came from, and
    // the directory outlasts the objects given paths in it.
    QTemporaryDir dir;
    std::optional<PermittedUsbDevices> permitted;
    std::optional<AdbKeyStore> keys;
    LibusbBackend backend;
    std::optional<UsbPhone> phone;
    std::shared_ptr<AdbDevice> device;
};

TEST_F(PhonesimOverUsb, HandshakeThenACommand)
{
    EXPECT_EQ(device->serial(), QStringLiteral("EMU0001"));
    EXPECT_EQ(device->maxPayloadSize(), 1024u * 1024u);
    EXPECT_EQ(run({QStringLiteral("echo"), QStringLiteral("hi")}), QStringLiteral("hi\n"));
}

TEST_F(PhonesimOverUsb, PushesArriveWhole)
{
    // Sizes around the USB packet and the maximum payload, and a few payloads long.
    for (const int size : {0, 511, 512, 71112, 1024 * 1024, 3 * 1024 * 1024 + 17}) {
        // Counting lines make a lost, repeated or swapped block change the text. For size 511 the
        // loop stops at 514 bytes, after "155\n", and truncate() cuts that to 511; for size 0 it
        // never runs and an empty file is pushed.
        QByteArray content;
        content.reserve(size);
        for (int i = 0; content.size() < size; ++i)
            content += QByteArray::number(i) + '\n';
        content.truncate(size);
        const QString path = QStringLiteral("/data/local/tmp/push-%1.txt").arg(size);
        push(path, content);
        // The content is plain ASCII, so going through QString and back to UTF-8 leaves its bytes
        // unchanged.
        EXPECT_EQ(run({QStringLiteral("cat"), path}).toUtf8(), content) << size << " bytes";
    }
}

TEST_F(PhonesimOverUsb, NeverReadAndSlowStreamsLeaveTheOthersFlowing)
{
    vexmira::adb::test::expectStreamsIndependent(*device, QStringLiteral("/data/local/tmp"));
}

TEST_F(PhonesimOverUsb, PushThroughput)
{
    // Reported, not asserted: bench/ compares it with Debian's adb.
    const QByteArray content(64 * 1024 * 1024, 'x');
    // Started after the buffer is filled, so the time covers opening the sync channel, writing and
    // disposing.
    QElapsedTimer t;
    t.start();
    push(QStringLiteral("/data/local/tmp/big.bin"), content);
    const double seconds = t.elapsed() / 1000.0;
    // The rate uses decimal megabytes: 64 MiB is 67.1 MB, so 2.00 s prints 33.6 MB/s.
    std::printf("pushed 64 MiB over emulated USB in %.2f s (%.1f MB/s)\n", seconds,
                content.size() / 1e6 / seconds);
}

} // namespace
