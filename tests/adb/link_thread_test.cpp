// A connection over TCP, whose link the multiplexer reads on a thread of its own, against a
// phone played packet by packet from the test: a stream delivered to a pipe gets its bytes in
// order on that thread while the main thread is blocked, its flow control still holds back
// only its own sender, and the main thread may tear everything down while that thread is
// still delivering.
#include "adb/stream_mux.h"
#include "adb/tcp/tcp_link.h"
#include "core/async/scope.h"
#include "core/error.h"
#include "scripted_phone.h"
#include "support/run_task.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::adb::test;

namespace {

constexpr uint32_t Window = 1u << 20;

// What a pipe's consumer saw: every byte, in order, and on which thread the last ones came.
struct Consumer {
    std::mutex mutex;
    QByteArray bytes;
    std::atomic<int> chunks{0};
    std::atomic<bool> offMain{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> taking{true};
    std::shared_ptr<StreamPipe> pipe;
    QThread *mainThread = QThread::currentThread();

    StreamPipe::Listener listener(const std::shared_ptr<Consumer> &self)
    {
        return [weak = std::weak_ptr<Consumer>(self)] {
            if (auto c = weak.lock())
                c->take();
        };
    }
    void take()
    {
        std::lock_guard lock(mutex);
        if (!pipe || !taking)
            return;
        if (QThread::currentThread() != mainThread)
            offMain = true;
        while (auto chunk = pipe->take()) {
            bytes.append(chunk->data);
            ++chunks;
        }
        if (pipe->ended())
            ended = true;
    }
    void attach(const std::shared_ptr<Consumer> &self, AdbStream &stream)
    {
        auto p = stream.deliverToPipe(listener(self));
        {
            std::lock_guard lock(mutex);
            pipe = std::move(p);
        }
        take();
    }
};

StreamMuxOptions muxOptions(bool delayedAck)
{
    StreamMuxOptions o;
    o.initialDelayedAckBytes = delayedAck ? Window : 0;
    o.maxPayloadSize = 4096;
    return o;
}

class LinkThreadTest : public ::testing::Test {
protected:
    std::shared_ptr<TcpLink> connectPair()
    {
        QTcpServer server;
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        auto host = vexmira::test::runTask(TcpLink::connectTo(QStringLiteral("127.0.0.1:%1").arg(server.serverPort())));
        EXPECT_TRUE(vexmira::test::spinUntil([&] { return server.hasPendingConnections(); }));
        phoneLink = std::make_shared<TcpLink>(server.nextPendingConnection(), QStringLiteral("host"));
        return host;
    }
    void open(bool delayedAck)
    {
        mux = StreamMux::create(connectPair(), muxOptions(delayedAck));
        ASSERT_TRUE(mux->readsOffMainThread());
    }
    void TearDown() override
    {
        if (mux)
            mux->close();
        if (mux)
            vexmira::test::spinUntil([this] { return mux->isDisconnected(); });
        mux.reset();
        phoneLink.reset();
        settle();
    }
    AdbPacket next()
    {
        auto p = start(phoneLink->readPacket()).get();
        EXPECT_TRUE(p.has_value()) << "host link ended";
        return p.value_or(AdbPacket{});
    }
    void send(AdbCommand c, uint32_t arg0, uint32_t arg1, QByteArray payload = {})
    {
        start(phoneLink->writePacket(AdbPacket::make(c, arg0, arg1, std::move(payload), false))).get();
    }
    // A stream the host opened, accepted by the phone as `remoteId`.
    AdbStreamPtr connect(const QString &service, uint32_t remoteId, bool delayedAck)
    {
        auto pending = start(mux->createSocket(service));
        AdbPacket o = next();
        EXPECT_TRUE(o.is(AdbCommand::Open));
        send(AdbCommand::Okay, remoteId, o.arg0, delayedAck ? le32(Window) : QByteArray());
        return pending.get();
    }

    std::shared_ptr<TcpLink> phoneLink;
    std::shared_ptr<StreamMux> mux;
    async::Scope phoneWrites; // the phone's writes nobody awaits
};

QByteArray piece(int i)
{
    return QByteArray::number(i).rightJustified(6, '0') + ';';
}

TEST_F(LinkThreadTest, PipedBytesArriveInOrderAcrossTheHandOverAndWhileTheMainThreadIsBlocked)
{
    open(true);
    AdbStreamPtr s = connect(QStringLiteral("audio"), 7, true);
    QByteArray expected;
    // Some chunks before the pipe exists: they wait on the stream or on their way to the
    // main thread, and must come first.
    for (int i = 0; i < 20; ++i) {
        send(AdbCommand::Write, 7, s->localId(), piece(i));
        expected += piece(i);
    }
    auto consumer = std::make_shared<Consumer>();
    consumer->attach(consumer, *s);
    for (int i = 20; i < 40; ++i) {
        send(AdbCommand::Write, 7, s->localId(), piece(i));
        expected += piece(i);
    }
    ASSERT_TRUE(vexmira::test::spinUntil([&] { return consumer->chunks == 40; }));

    // The phone's next chunks reach the consumer while the main thread does nothing else.
    for (int i = 40; i < 60; ++i) {
        phoneWrites.spawn(phoneLink->writePacket(AdbPacket::make(AdbCommand::Write, 7, s->localId(), piece(i), false)), "phone");
        expected += piece(i);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (consumer->chunks < 60 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(consumer->chunks, 60);
    EXPECT_TRUE(consumer->offMain);
    {
        std::lock_guard lock(consumer->mutex);
        EXPECT_EQ(consumer->bytes, expected);
    }

    // The phone's CLSE ends the pipe.
    send(AdbCommand::Close, 7, s->localId());
    EXPECT_TRUE(vexmira::test::spinUntil([&] { return consumer->ended.load(); }));
}

TEST_F(LinkThreadTest, APipeThatIsNotTakenHoldsBackOnlyItsOwnStream)
{
    open(false); // one WRTE in flight per OKAY
    AdbStreamPtr piped = connect(QStringLiteral("audio"), 7, false);
    AdbStreamPtr other = connect(QStringLiteral("video"), 8, false);
    auto consumer = std::make_shared<Consumer>();
    consumer->taking = false;
    consumer->attach(consumer, *piped);

    // The head chunk is acknowledged as it arrives; the one behind it waits for the consumer.
    send(AdbCommand::Write, 7, piped->localId(), "first");
    AdbPacket okay = next();
    EXPECT_TRUE(okay.is(AdbCommand::Okay));
    EXPECT_EQ(okay.arg0, piped->localId());
    send(AdbCommand::Write, 7, piped->localId(), "second");
    // Meanwhile the other stream goes on: its OKAY is the next packet, none for the piped one.
    send(AdbCommand::Write, 8, other->localId(), "frame");
    auto chunk = start(other->read()).get();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, QByteArray("frame"));
    okay = next();
    EXPECT_TRUE(okay.is(AdbCommand::Okay));
    EXPECT_EQ(okay.arg0, other->localId());

    // Taking the head lets the phone go on.
    consumer->taking = true;
    consumer->take();
    okay = next();
    EXPECT_TRUE(okay.is(AdbCommand::Okay));
    EXPECT_EQ(okay.arg0, piped->localId());
    EXPECT_EQ(consumer->chunks, 2);

    // A WRTE beyond the window (two waiting behind a head that is not taken) breaks the link.
    consumer->taking = false;
    send(AdbCommand::Write, 7, piped->localId(), "third");
    EXPECT_TRUE(next().is(AdbCommand::Okay));
    send(AdbCommand::Write, 7, piped->localId(), "fourth");
    send(AdbCommand::Write, 7, piped->localId(), "fifth");
    ASSERT_TRUE(vexmira::test::spinUntil([this] { return mux->isDisconnected(); }));
    EXPECT_TRUE(mux->disconnectError().startsWith(QStringLiteral("WRTE beyond the flow-control window")))
        << mux->disconnectError().toStdString();
    EXPECT_TRUE(piped->isDisposed());
}

TEST_F(LinkThreadTest, TheMainThreadTearsDownWhileTheLinkThreadDelivers)
{
    for (int round = 0; round < 5; ++round) {
        open(true);
        AdbStreamPtr s = connect(QStringLiteral("audio"), 7, true);
        auto consumer = std::make_shared<Consumer>();
        consumer->attach(consumer, *s);
        // Many chunks on their way, then everything goes at once from this thread.
        for (int i = 0; i < 400; ++i)
            phoneWrites.spawn(phoneLink->writePacket(AdbPacket::make(AdbCommand::Write, 7, s->localId(), piece(i), false)), "phone");
        vexmira::test::spinUntil([&] { return consumer->chunks > 10; });
        std::weak_ptr<StreamMux> weakMux = mux;
        mux->close();
        mux.reset();
        s.reset();
        consumer.reset();
        ASSERT_TRUE(vexmira::test::spinUntil([&] { return weakMux.expired(); })) << "round " << round;
        phoneLink.reset();
        settle();
    }
}

TEST_F(LinkThreadTest, APhoneGoneInTheMiddleOfAPacketEndsThePipe)
{
    open(true);
    AdbStreamPtr s = connect(QStringLiteral("audio"), 7, true);
    auto consumer = std::make_shared<Consumer>();
    consumer->attach(consumer, *s);
    send(AdbCommand::Write, 7, s->localId(), "whole");
    // A header announcing 100 bytes, half of them, and the connection drops.
    AdbPacket cut = AdbPacket::make(AdbCommand::Write, 7, s->localId(), QByteArray(100, 'x'), false);
    cut.payloadLength = 100;
    QByteArray bytes = cut.encodeHeader() + QByteArray(50, 'x');
    QTcpSocket *raw = phoneLink->releaseSocket();
    raw->write(bytes);
    raw->flush();
    raw->disconnectFromHost();
    ASSERT_TRUE(vexmira::test::spinUntil([this] { return mux->isDisconnected(); }));
    EXPECT_FALSE(mux->disconnectError().isEmpty());
    EXPECT_TRUE(vexmira::test::spinUntil([&] { return consumer->ended.load(); }));
    std::lock_guard lock(consumer->mutex);
    EXPECT_EQ(consumer->bytes, QByteArray("whole"));
    delete raw;
}

} // namespace
