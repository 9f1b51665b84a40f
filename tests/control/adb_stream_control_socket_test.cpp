#include "adb/adb_stream_reader.h"
#include "adb/loopback_link.h"
#include "adb/stream_mux.h"
#include "control/adb_stream_control_socket.h"
#include "control/control_channel.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::control;

namespace {

QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// Two multiplexers over a loopback link, the "phone" opening streams towards the program the
// way the server's sockets arrive through a reverse tunnel.
class AdbStreamControlSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        auto [hostLink, phoneLink] = adb::LoopbackLink::createPair();
        host = adb::StreamMux::create(hostLink, {});
        phone = adb::StreamMux::create(phoneLink, {});
        host->addReverseTunnel(QStringLiteral("localabstract:scrcpy"),
                               [this](adb::AdbStreamPtr s) -> QCoro::Task<void> {
                                   accepted.push_back(s);
                                   co_return;
                               });
    }
    void TearDown() override
    {
        channel.reset();
        phone->close();
        host->close();
        test::spinUntil([&] { return phone->isDisconnected() && host->isDisconnected(); });
    }

    // Opens one stream from the phone; returns {phone end, program end}.
    std::pair<adb::AdbStreamPtr, adb::AdbStreamPtr> open()
    {
        auto phoneEnd = test::runTask(phone->createSocket(QStringLiteral("localabstract:scrcpy")));
        EXPECT_TRUE(test::spinUntil([&] { return !accepted.empty(); }));
        auto hostEnd = accepted.back();
        accepted.clear();
        return {phoneEnd, hostEnd};
    }

    std::shared_ptr<adb::StreamMux> host;
    std::shared_ptr<adb::StreamMux> phone;
    std::vector<adb::AdbStreamPtr> accepted;
    std::unique_ptr<ControlChannel> channel;
};

TEST_F(AdbStreamControlSocketTest, MessagesReachThePhoneInCallOrder)
{
    auto [phoneEnd, hostEnd] = open();
    channel = std::make_unique<ControlChannel>(std::make_shared<AdbStreamControlSocket>(hostEnd));
    for (int i = 0; i < 50; ++i)
        channel->injectKeyCode(KeyAction::Down, uint32_t(i), 0, 0);
    channel->rotateDevice();
    adb::AdbStreamReader reader(phoneEnd);
    for (int i = 0; i < 50; ++i) {
        const QByteArray m = test::runTask(reader.readExactly(14));
        EXPECT_EQ(uint8_t(m[5]), i);
    }
    EXPECT_EQ(test::runTask(reader.readExactly(1)), hex("0B"));
}

// After an unknown device message the reader stops, yet bytes the phone keeps sending on the
// control socket must not hold back the video socket on the same connection.
TEST_F(AdbStreamControlSocketTest, ACancelledReaderDoesNotStallOtherStreams)
{
    auto [phoneControl, hostControl] = open();
    auto [phoneVideo, hostVideo] = open();
    channel = std::make_unique<ControlChannel>(std::make_shared<AdbStreamControlSocket>(hostControl));
    QString readerError;
    QObject::connect(channel.get(), &ControlChannel::readerEnded,
                     [&](const QString &e) { readerError = e; });
    channel->startReader();

    test::runTask(phoneControl->write(hex("00 00 00 00 05 68 65 6C 6C 6F 02")));
    ASSERT_TRUE(test::spinUntil([&] { return !channel->isReaderRunning(); }));
    EXPECT_EQ(readerError, "Unknown device message type 2");
    EXPECT_EQ(channel->deviceClipboardTexts(), QStringList{"hello"});

    for (int i = 0; i < 5; ++i)
        phoneControl->write(QByteArray(100, char(i)));
    phoneVideo->write(QByteArrayLiteral("frame"));
    std::optional<QByteArray> video;
    [](adb::AdbStreamPtr s, std::optional<QByteArray> &out) -> QCoro::Task<void> {
        out = co_await s->read();
    }(hostVideo, video);
    EXPECT_TRUE(test::spinUntil([&] { return video.has_value(); }));
    EXPECT_EQ(video.value_or(QByteArray()), "frame");

    channel->rotateDevice(); // writing goes on
    adb::AdbStreamReader reader(phoneControl);
    EXPECT_EQ(test::runTask(reader.readExactly(1)), hex("0B"));
}

TEST_F(AdbStreamControlSocketTest, ReaderEndsWhenTheStreamCloses)
{
    auto [phoneEnd, hostEnd] = open();
    channel = std::make_unique<ControlChannel>(std::make_shared<AdbStreamControlSocket>(hostEnd));
    channel->startReader();
    test::runTask(phoneEnd->write(hex("00 00 00 00 02 68 69 01 00")));
    phoneEnd->close();
    EXPECT_TRUE(test::spinUntil([&] { return !channel->isReaderRunning(); }));
    EXPECT_EQ(channel->deviceClipboardTexts(), QStringList{"hi"});
}

} // namespace
