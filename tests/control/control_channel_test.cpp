#include "control/control_channel.h"
#include "control/control_message.h"
#include "support/fake_control_socket.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::control;
using vexmira::control::test::FakeControlSocket;

namespace {

QByteArray hex(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// Runs a task to completion and reports whether it succeeded, failed (with the message), or is
// still waiting.
struct Outcome {
    bool done = false;
    QString error;
};

template<typename T>
void track(QCoro::Task<T> &&task, Outcome &out)
{
    [](QCoro::Task<T> t, Outcome &o) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const Error &e) {
            o.error = e.message();
        }
        o.done = true;
    }(std::move(task), out);
}

class ControlChannelTest : public testing::Test {
protected:
    std::shared_ptr<FakeControlSocket> socket = std::make_shared<FakeControlSocket>();
    std::unique_ptr<ControlChannel> channel = std::make_unique<ControlChannel>(socket);
};

TEST_F(ControlChannelTest, EachOperationIsOneWriteInCallOrder)
{
    socket->holdWrites = true;
    Outcome a, b, c, d, e;
    // Issued without waiting, while the first write is still in flight.
    track(channel->injectKeyCode(KeyAction::Down, 29, 0, MetaState::NumLockOn), a);
    track(channel->backOrScreenOn(KeyAction::Up), b);
    track(channel->setScreenPowerMode(ScreenPowerMode::Normal), c);
    track(channel->rotateDevice(), d);
    track(channel->setClipboard(0, true, QStringLiteral("abc")), e);
    EXPECT_EQ(socket->written.size(), 1) << "one write at a time";
    EXPECT_FALSE(a.done) << "completes only when the socket took the bytes";
    while (socket->heldWrites() > 0)
        socket->releaseWrites();
    EXPECT_TRUE(a.done && b.done && c.done && d.done && e.done);
    const QList<QByteArray> expected = {
        hex("00 00 00 00 00 1D 00 00 00 00 00 20 00 00"), hex("04 01"), hex("0A 02"), hex("0B"),
        hex("09 00 00 00 00 00 00 00 00 01 00 00 00 03 61 62 63")};
    EXPECT_EQ(socket->written, expected);
}

TEST_F(ControlChannelTest, TypeOnlyOperationsWriteTheirType)
{
    Outcome a, b, c;
    track(channel->expandNotificationPanel(), a);
    track(channel->expandSettingPanel(), b);
    track(channel->collapseNotificationPanel(), c);
    EXPECT_EQ(socket->written, (QList<QByteArray>{hex("05"), hex("06"), hex("07")}));
}

TEST_F(ControlChannelTest, AFailedWriteFailsOnlyThatOperation)
{
    socket->failWrites = 1;
    Outcome first, second;
    track(channel->rotateDevice(), first);
    track(channel->backOrScreenOn(KeyAction::Down), second);
    EXPECT_TRUE(first.done);
    EXPECT_EQ(first.error, "write failed");
    EXPECT_TRUE(second.done);
    EXPECT_TRUE(second.error.isEmpty());
    EXPECT_EQ(socket->written, QList<QByteArray>{hex("04 00")});
}

TEST_F(ControlChannelTest, SetClipboardWithSequenceWaitsForItsAcknowledgement)
{
    channel->startReader();
    Outcome withAck, withoutAck;
    track(channel->setClipboard(7, false, QStringLiteral("x")), withAck);
    track(channel->setClipboard(0, true, QStringLiteral("y")), withoutAck);
    EXPECT_EQ(socket->written.size(), 2);
    EXPECT_TRUE(withoutAck.done);
    EXPECT_FALSE(withAck.done);
    EXPECT_EQ(channel->pendingAcknowledgements(), 1);

    socket->push(hex("01 00 00 00 00 00 00 00 08")); // another sequence: ignored
    EXPECT_FALSE(withAck.done);
    socket->push(hex("01 00 00 00 00 00 00 00")); // split in the middle of the sequence
    EXPECT_FALSE(withAck.done);
    socket->push(hex("07"));
    EXPECT_TRUE(withAck.done);
    EXPECT_TRUE(withAck.error.isEmpty());
    EXPECT_EQ(channel->pendingAcknowledgements(), 0);
}

TEST_F(ControlChannelTest, AFailedWriteLeavesNoPendingAcknowledgement)
{
    socket->failWrites = 1;
    Outcome out;
    track(channel->setClipboard(9, true, QStringLiteral("x")), out);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.error, "write failed");
    EXPECT_EQ(channel->pendingAcknowledgements(), 0);
}

TEST_F(ControlChannelTest, UnknownDeviceMessageEndsTheReaderButNotTheWrites)
{
    QString readerError = QStringLiteral("<running>");
    QObject::connect(channel.get(), &ControlChannel::readerEnded,
                     [&](const QString &e) { readerError = e; });
    channel->startReader();
    Outcome pending;
    track(channel->setClipboard(3, true, QStringLiteral("z")), pending);

    socket->push(hex("00 00 00 00 05 68 65 6C 6C 6F 02 01 00 00 00 00 00 00 00 03"));
    EXPECT_EQ(channel->deviceClipboardTexts(), QStringList{"hello"});
    EXPECT_EQ(readerError, "Unknown device message type 2");
    EXPECT_FALSE(channel->isReaderRunning());
    EXPECT_EQ(socket->cancelReadCalls, 1);
    EXPECT_FALSE(pending.done) << "bytes after the unknown type are not read; the request stays pending";

    Outcome later;
    track(channel->rotateDevice(), later);
    EXPECT_TRUE(later.done);
    EXPECT_EQ(socket->written.last(), hex("0B"));

    channel.reset(); // a pending request ends with the channel
    EXPECT_TRUE(pending.done);
    EXPECT_EQ(pending.error, "Control channel closed");
}

TEST_F(ControlChannelTest, ShortReadOrFailedReadEndsTheReaderSilently)
{
    for (bool fail : {false, true}) {
        auto s = std::make_shared<FakeControlSocket>();
        ControlChannel c(s);
        QString error = QStringLiteral("<running>");
        QObject::connect(&c, &ControlChannel::readerEnded, [&](const QString &e) { error = e; });
        c.startReader();
        s->push(hex("00 00 00 00 05 68 65")); // a message cut short
        fail ? s->pushFailure() : s->endReads();
        EXPECT_FALSE(c.isReaderRunning());
        EXPECT_TRUE(error.isEmpty());
        EXPECT_TRUE(c.deviceClipboardTexts().isEmpty());
    }
}

TEST_F(ControlChannelTest, DeviceClipboardQueueIsBoundedAndKeepsTheNewest)
{
    channel->startReader();
    const int total = ControlChannel::MaxDeviceClipboardTexts + 3;
    for (int i = 0; i < total; ++i) {
        const QByteArray text = QByteArray::number(i);
        QByteArray message = hex("00 00 00 00") + char(text.size()) + text;
        socket->push(message);
    }
    QStringList texts = channel->deviceClipboardTexts();
    ASSERT_EQ(texts.size(), ControlChannel::MaxDeviceClipboardTexts);
    EXPECT_EQ(texts.first(), "3");
    EXPECT_EQ(texts.last(), QString::number(total - 1));
    EXPECT_EQ(channel->takeDeviceClipboardText(), "3");
    EXPECT_EQ(channel->deviceClipboardTexts().size(), ControlChannel::MaxDeviceClipboardTexts - 1);
    EXPECT_TRUE(channel->isReaderRunning());
}

TEST_F(ControlChannelTest, DisposeFailsQueuedWritesAndLaterOperations)
{
    socket->holdWrites = true;
    Outcome inFlight, queued, after;
    track(channel->rotateDevice(), inFlight);
    track(channel->rotateDevice(), queued);
    channel->dispose();
    EXPECT_EQ(queued.error, "Control channel closed");
    track(channel->rotateDevice(), after);
    EXPECT_EQ(after.error, "Control channel closed");
    socket->releaseWrites();
    EXPECT_TRUE(inFlight.done);
    EXPECT_TRUE(inFlight.error.isEmpty());
    EXPECT_EQ(socket->written.size(), 1);
}

TEST_F(ControlChannelTest, DestroyingTheChannelMidWriteIsSafe)
{
    socket->holdWrites = true;
    channel->startReader();
    Outcome inFlight;
    track(channel->rotateDevice(), inFlight);
    channel.reset();
    socket->releaseWrites(); // the writer wakes after its channel is gone
    EXPECT_TRUE(inFlight.done);
}

} // namespace
