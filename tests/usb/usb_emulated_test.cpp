// The libusb path against the emulated phone (tools/usb-bridge): run by run_emulated.sh inside
// the umockdev environment, with the scripted daemon behind the phone's bulk endpoints.
#include "adb/usb/adb_usb_link.h"
#include "adb/usb/libusb_backend.h"
#include "adb/usb/usb_phone_finder.h"
#include "adb/usb/usb_phone_watcher.h"
#include "core/async/main_thread_resume.h"
#include "run_usb_task.h"
#include "support/emulated_usb.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::adb::usb;
using namespace vexmira::adb::usb::test;

namespace {

class EmulatedPhoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vexmira::test::insideEmulatedUsb())
            GTEST_SKIP() << vexmira::test::NotInsideEmulatedUsb;
        ASSERT_TRUE(dir.isValid());
        permitted.emplace(dir.filePath(QStringLiteral("permitted.json")));
        ASSERT_TRUE(backend.isAvailable());
        finder.emplace(backend, *permitted, vexmira::test::firstOffered);
    }

    UsbPhone permitPhone()
    {
        auto phone = runTask(finder->requestDevice());
        if (!phone)
            throw Error(QStringLiteral("the emulated phone was not offered"));
        return *phone;
    }

    // Reads packets until one with `command` arrives.
    AdbPacket expect(AdbUsbLink &link, AdbCommand command)
    {
        for (int i = 0; i < 8; ++i) {
            auto packet = runTask(link.readPacket());
            if (!packet)
                throw Error(QStringLiteral("the packet stream ended"));
            if (packet->is(command))
                return *packet;
        }
        throw Error(QStringLiteral("expected packet not received"));
    }

    QTemporaryDir dir;
    std::optional<PermittedUsbDevices> permitted;
    LibusbBackend backend;
    std::optional<UsbPhoneFinder> finder;
};

TEST_F(EmulatedPhoneTest, FindsThePhoneWithItsStringsAndRemembersIt)
{
    EXPECT_TRUE(finder->getDevices().empty()); // nothing permitted yet
    const UsbPhone phone = permitPhone();
    EXPECT_EQ(phone.serial(), QStringLiteral("EMU0001"));
    EXPECT_EQ(phone.name(), QStringLiteral("Vexmira Phone"));
    const auto listed = finder->getDevices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().raw(), phone.raw()); // one object per attached device
}

TEST_F(EmulatedPhoneTest, ConnectsAndExchangesPacketsWithTheDaemon)
{
    const UsbPhone phone = permitPhone();
    auto link = runTask(phone.connect());
    EXPECT_EQ(link->inEndpoint().packetSize, 512);
    EXPECT_EQ(link->serial(), QStringLiteral("EMU0001"));

    runTask(link->writePacket(AdbPacket::make(AdbCommand::Connect, 0x01000001, 1 << 20,
                                              "host::features=shell_v2", true)));
    const AdbPacket hello = expect(*link, AdbCommand::Connect);
    EXPECT_TRUE(hello.payload.startsWith("device::")) << hello.payload.toStdString();

    runTask(link->writePacket(AdbPacket::make(AdbCommand::Open, 1, 0, "shell:echo hi", false)));
    expect(*link, AdbCommand::Okay);
    EXPECT_EQ(expect(*link, AdbCommand::Write).payload, QByteArray("hi\n"));
    expect(*link, AdbCommand::Close);

    // A payload of the largest size arrives whole, in one transfer of exactly its length.
    const int size = AdbUsbLink::MaxPayloadLength;
    runTask(link->writePacket(
        AdbPacket::make(AdbCommand::Open, 2, 0, QByteArray("shell:blob ") + QByteArray::number(size), false)));
    expect(*link, AdbCommand::Okay);
    const AdbPacket blob = expect(*link, AdbCommand::Write);
    ASSERT_EQ(blob.payload.size(), size);
    EXPECT_EQ(uint8_t(blob.payload[size - 1]), uint8_t((size - 1) & 0xFF));

    // Outgoing payloads that fill whole USB packets (zero-length transfer after them) and
    // the stream after them stay in step.
    runTask(link->writePacket(AdbPacket::make(AdbCommand::Write, 2, 9, QByteArray(4096, 'w'), false)));
    runTask(link->writePacket(AdbPacket::make(AdbCommand::Open, 3, 0, "shell:echo again", false)));
    expect(*link, AdbCommand::Okay);
    EXPECT_EQ(expect(*link, AdbCommand::Write).payload, QByteArray("again\n"));

    link->close();
    EXPECT_FALSE(runTask(link->readPacket()));
}

TEST_F(EmulatedPhoneTest, ReconnectsAfterAnEarlierLinkClosedTheDevice)
{
    const UsbPhone phone = permitPhone();
    for (int round = 0; round < 2; ++round) {
        auto link = runTask(phone.connect());
        runTask(link->writePacket(AdbPacket::make(AdbCommand::Open, 1, 0, "shell:echo round", false)));
        expect(*link, AdbCommand::Okay);
        EXPECT_EQ(expect(*link, AdbCommand::Write).payload, QByteArray("round\n"));
        link->close();
        // The device closes in the background; the next connect opens it again.
        QElapsedTimer t;
        t.start();
        while (phone.raw()->opened() && t.elapsed() < TaskLimitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(phone.raw()->opened());
    }
}

// The program ends while a read waits on the phone: its event loop has stopped when the link
// is closed, so the cancelled transfer and the device's closing on a worker come back to a
// loop that no longer runs. finishResumptions() runs them: the read ends and the device is
// closed, instead of both staying suspended with all they hold.
TEST_F(EmulatedPhoneTest, AReadWaitingWhenTheEventLoopEndsIsFinishedAfterIt)
{
    const UsbPhone phone = permitPhone();
    std::shared_ptr<AdbUsbLink> link = runTask(phone.connect());
    bool ended = false;
    auto read = [](std::shared_ptr<AdbUsbLink> link, bool &ended) -> QCoro::Task<void> {
        try {
            co_await link->readPacket();
        } catch (const Error &) {
        }
        ended = true;
    };
    QCoro::Task<void> reading = read(link, ended); // waits in its transfer: the daemon is silent
    ASSERT_FALSE(ended);
    link->close();
    link.reset();
    EXPECT_FALSE(ended);
    EXPECT_TRUE(async::finishResumptions(std::chrono::milliseconds(TaskLimitMs)));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(phone.raw()->opened());
}

TEST_F(EmulatedPhoneTest, UnplugEndsTheLinkAndIsReportedByTheWatcher)
{
    const UsbPhone phone = permitPhone();
    auto link = runTask(phone.connect());
    bool unplugReported = false;
    UsbPhoneWatcher watcher(backend, *permitted, [&](std::optional<QString> serial) {
        if (!serial)
            unplugReported = true;
    });
    // The daemon hangs up; the bridge pulls the cable.
    runTask(link->writePacket(AdbPacket::make(AdbCommand::Open, 1, 0, "shell:hangup", false)));
    try {
        while (runTask(link->readPacket())) {
        }
    } catch (const Error &e) {
        // Without hotplug the unplug is seen by polling, after the 100 ms grace period.
        EXPECT_TRUE(isLinkFailure(e.kind())) << e.message().toStdString();
    }
    QElapsedTimer t;
    t.start();
    // The gone device's handle is given back in the background.
    while ((!unplugReported || phone.raw()->opened()) && t.elapsed() < TaskLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(unplugReported);
    EXPECT_FALSE(phone.raw()->opened());
    EXPECT_TRUE(phone.raw()->isGone());
    EXPECT_TRUE(link->isClosed());
    EXPECT_TRUE(finder->getDevices().empty());
}

// With the bridge plugging the phone in again after each hang-up (run_emulated.sh
// --bridge-arg --replug, VEXMIRA_USB_REPLUG set), every return of the phone is reported, and
// the phone that came back, a new device at a new address, carries a link at once.
TEST_F(EmulatedPhoneTest, EveryReturnOfThePhoneIsSeenAndCarriesALink)
{
    if (qEnvironmentVariableIsEmpty("VEXMIRA_USB_REPLUG"))
        GTEST_SKIP() << "the bridge does not plug the phone in again here";
    permitPhone();
    int arrivals = 0;
    int departures = 0;
    UsbPhoneWatcher watcher(backend, *permitted, [&](std::optional<QString> serial) {
        ++(serial ? arrivals : departures);
    });
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<UsbPhone> listed = finder->getDevices();
        ASSERT_EQ(listed.size(), 1u);
        const UsbPhone phone = listed.front();
        auto link = runTask(phone.connect());
        runTask(link->writePacket(AdbPacket::make(AdbCommand::Open, 1, 0, "shell:echo round", false)));
        expect(*link, AdbCommand::Okay);
        EXPECT_EQ(expect(*link, AdbCommand::Write).payload, QByteArray("round\n"));

        // The daemon hangs up: the phone is pulled out, then plugged in again.
        runTask(link->writePacket(AdbPacket::make(AdbCommand::Open, 2, 0, "shell:hangup", false)));
        QElapsedTimer t;
        t.start();
        while ((departures < round || arrivals < round || finder->getDevices().empty()) && t.elapsed() < TaskLimitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(departures, round);
        ASSERT_EQ(arrivals, round) << "the phone came back unseen";
        EXPECT_TRUE(phone.raw()->isGone());
        EXPECT_TRUE(link->isClosed());
        ASSERT_EQ(finder->getDevices().size(), 1u);
        EXPECT_NE(finder->getDevices().front().raw(), phone.raw());
    }
}

} // namespace
