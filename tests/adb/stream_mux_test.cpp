// The stream multiplexer against a phone scripted packet by packet.
#include "adb/stream_mux.h"
#include "core/error.h"
#include "scripted_phone.h"

#include <gtest/gtest.h>

using namespace vexmira::adb;
using namespace vexmira::adb::test;
using vexmira::Error;

namespace {

constexpr uint32_t Window = 33554432;

class StreamMuxTest : public ::testing::Test {
protected:
    void open(bool delayedAck, uint32_t maxPayload = 4096, uint32_t window = Window)
    {
        StreamMuxOptions o;
        o.initialDelayedAckBytes = delayedAck ? window : 0;
        o.maxPayloadSize = maxPayload;
        mux = StreamMux::create(phone.hostLink, o);
    }
    void TearDown() override
    {
        if (mux)
            mux->close();
        settle();
    }
    // A stream the host opened to `service`, accepted by the phone as `remoteId`.
    AdbStreamPtr connect(const QString &service, uint32_t remoteId, QByteArray okay = {})
    {
        auto pending = start(mux->createSocket(service));
        phone.acceptOpen(service, remoteId, okay);
        return pending.get();
    }
    QString disconnectError()
    {
        EXPECT_TRUE(vexmira::test::spinUntil([this] { return mux->isDisconnected(); }));
        return mux->disconnectError();
    }

    ScriptedPhone phone;
    std::shared_ptr<StreamMux> mux;
};

TEST_F(StreamMuxTest, OpensStreamsWithIncreasingIdsFromEitherSide)
{
    open(false);
    auto pending = start(mux->createSocket(QStringLiteral("shell:ls")));
    AdbPacket openPacket = phone.next();
    EXPECT_TRUE(openPacket.is(AdbCommand::Open));
    EXPECT_EQ(openPacket.arg0, 1u);
    EXPECT_EQ(openPacket.arg1, 0u); // no delayed acknowledgement
    EXPECT_EQ(openPacket.payload, QByteArray("shell:ls"));
    EXPECT_EQ(openPacket.checksum, 0u);
    EXPECT_FALSE(pending.ready()); // no time limit: waits for the phone
    phone.send(AdbCommand::Okay, 77, 1);
    AdbStreamPtr s = pending.get();
    EXPECT_EQ(s->localId(), 1u);
    EXPECT_EQ(s->remoteId(), 77u);
    EXPECT_TRUE(s->localCreated());
    EXPECT_EQ(s->service(), QStringLiteral("shell:ls"));

    AdbStreamPtr incoming;
    mux->addReverseTunnel(QStringLiteral("localabstract:x"), [&](AdbStreamPtr st) -> QCoro::Task<void> {
        incoming = st;
        co_return;
    });
    phone.send(AdbCommand::Open, 500, 0, QByteArray("localabstract:x\0", 16));
    AdbPacket okay = phone.next();
    EXPECT_TRUE(okay.is(AdbCommand::Okay));
    EXPECT_EQ(okay.arg0, 2u);
    EXPECT_EQ(okay.arg1, 500u);
    EXPECT_TRUE(okay.payload.isEmpty());
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->localId(), 2u);
    EXPECT_FALSE(incoming->localCreated());
    EXPECT_EQ(incoming->service(), QStringLiteral("localabstract:x")); // trailing zero dropped
    EXPECT_EQ(mux->liveStreamCount(), 2);
}

TEST_F(StreamMuxTest, RefusedOpenFailsAndPacketsForUnknownStreamsAreIgnored)
{
    open(false);
    auto pending = start(mux->createSocket(QStringLiteral("nope:")));
    AdbPacket o = phone.next();
    phone.send(AdbCommand::Close, 0, o.arg0);
    EXPECT_THROW(
        {
            try {
                pending.get();
            } catch (const Error &e) {
                EXPECT_EQ(e.message(), QStringLiteral("Socket open failed"));
                throw;
            }
        },
        Error);

    // protocol.txt: an OKAY, WRTE or CLSE for a stream the recipient does not have (closed
    // while the packet was on its way) is ignored; the connection goes on.
    phone.send(AdbCommand::Okay, 9, 42);
    phone.send(AdbCommand::Write, 9, 42, "late");
    phone.send(AdbCommand::Close, 9, 42);
    EXPECT_TRUE(phone.quiet());
    EXPECT_FALSE(mux->isDisconnected());
    AdbStreamPtr s = connect(QStringLiteral("exec:after"), 5);
    phone.send(AdbCommand::Write, 5, s->localId(), "fine");
    EXPECT_EQ(start(s->read()).get(), QByteArray("fine"));
}

TEST_F(StreamMuxTest, WithoutDelayedAckEachWriteWaitsForTheOkayOfThePreviousOne)
{
    open(false, 4096);
    AdbStreamPtr s = connect(QStringLiteral("sync:"), 5);
    QByteArray data(3 * 4096, 'x');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    auto write = start(s->write(data));
    QByteArray received;
    for (int piece = 0; piece < 3; ++piece) {
        AdbPacket w = phone.next();
        ASSERT_TRUE(w.is(AdbCommand::Write));
        EXPECT_EQ(w.arg0, s->localId());
        EXPECT_EQ(w.arg1, 5u);
        EXPECT_EQ(w.payload.size(), 4096);
        received += w.payload;
        EXPECT_TRUE(phone.quiet()) << "second WRTE before the OKAY of piece " << piece;
        EXPECT_EQ(write.ready(), piece == 2); // done once the last piece is out
        phone.send(AdbCommand::Okay, 5, s->localId());
    }
    write.get();
    EXPECT_EQ(received, data);
}

TEST_F(StreamMuxTest, WithDelayedAckWritesWithinTheWindowAndWaitsForMore)
{
    open(true, 4096);
    AdbStreamPtr s = connect(QStringLiteral("sync:"), 5, le32(6000));
    EXPECT_EQ(s->availableWriteBytes(), 6000);
    auto write = start(s->write(QByteArray(10000, 'a')));
    EXPECT_EQ(phone.next().payload.size(), 4096); // window 6000 -> 1904
    EXPECT_TRUE(phone.quiet());                    // the next 4096 do not fit
    phone.send(AdbCommand::Okay, 5, s->localId(), le32(4096));
    EXPECT_EQ(phone.next().payload.size(), 4096); // 6000 -> 1904
    EXPECT_EQ(phone.next().payload.size(), 1808); // fits: 1904 -> 96
    write.get();
    EXPECT_EQ(s->availableWriteBytes(), 96);
    auto more = start(s->write(QByteArray(200, 'b')));
    EXPECT_TRUE(phone.quiet());
    phone.send(AdbCommand::Okay, 5, s->localId(), le32(104));
    EXPECT_EQ(phone.next().payload.size(), 200);
    more.get();
    EXPECT_EQ(s->availableWriteBytes(), 0);
}

TEST_F(StreamMuxTest, WriteAheadLimitsTheBytesAwaitingAnOkayWithinALargerWindow)
{
    open(true, 4096);
    AdbStreamPtr s = connect(QStringLiteral("sync:"), 5, le32(Window));
    s->setWriteAhead(8192);
    auto write = start(s->write(QByteArray(5 * 4096, 'w')));
    EXPECT_EQ(phone.next().payload.size(), 4096);
    EXPECT_EQ(phone.next().payload.size(), 4096);
    EXPECT_TRUE(phone.quiet()) << "a third piece before any OKAY";
    phone.send(AdbCommand::Okay, 5, s->localId(), le32(4096));
    EXPECT_EQ(phone.next().payload.size(), 4096);
    EXPECT_TRUE(phone.quiet());
    phone.send(AdbCommand::Okay, 5, s->localId(), le32(8192));
    EXPECT_EQ(phone.next().payload.size(), 4096);
    EXPECT_EQ(phone.next().payload.size(), 4096);
    write.get();

    // A piece larger than the limit still goes, alone.
    s->setWriteAhead(1000);
    auto large = start(s->write(QByteArray(2 * 4096, 'l')));
    EXPECT_TRUE(phone.quiet()) << "sent while 8192 bytes await their OKAY";
    phone.send(AdbCommand::Okay, 5, s->localId(), le32(8192));
    EXPECT_EQ(phone.next().payload.size(), 4096);
    EXPECT_TRUE(phone.quiet());
    phone.send(AdbCommand::Okay, 5, s->localId(), le32(4096));
    EXPECT_EQ(phone.next().payload.size(), 4096);
    large.get();
    EXPECT_EQ(s->acknowledgedBytes(), 5 * 4096 + 4096);
}

class StreamMuxAckTest : public StreamMuxTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamMuxAckTest, AcknowledgesEachChunkOnceHandedOverAndKeepsOneReadAhead)
{
    const bool delayed = GetParam();
    open(delayed);
    AdbStreamPtr s = connect(QStringLiteral("exec:cat"), 8, delayed ? le32(100) : QByteArray());
    phone.send(AdbCommand::Write, 8, s->localId(), "first");
    AdbPacket ack = phone.next();
    EXPECT_TRUE(ack.is(AdbCommand::Okay));
    EXPECT_EQ(ack.arg0, s->localId());
    EXPECT_EQ(ack.arg1, 8u);
    EXPECT_EQ(ack.payload, delayed ? le32(5) : QByteArray());
    phone.send(AdbCommand::Write, 8, s->localId(), "second!");
    EXPECT_TRUE(phone.quiet()) << "acknowledged before the reader took the first chunk";
    EXPECT_EQ(start(s->read()).get(), QByteArray("first"));
    EXPECT_EQ(phone.next().payload, delayed ? le32(7) : QByteArray());
    EXPECT_EQ(start(s->read()).get(), QByteArray("second!"));
}

TEST_P(StreamMuxAckTest, AcceptsStreamsThePhoneOpensOnlyThroughAWillingHandler)
{
    const bool delayed = GetParam();
    open(delayed);
    const uint32_t arg1 = delayed ? 4096 : 0;
    mux->addReverseTunnel(QStringLiteral("refuse"), [](AdbStreamPtr) -> QCoro::Task<void> {
        throw Error(QStringLiteral("no"));
        co_return;
    });
    mux->addReverseTunnel(QStringLiteral("take"), [](AdbStreamPtr) -> QCoro::Task<void> { co_return; });
    struct Case { const char *service; bool accepted; };
    for (Case c : {Case{"unknown", false}, Case{"refuse", false}, Case{"take", true}}) {
        SCOPED_TRACE(c.service);
        phone.send(AdbCommand::Open, 300, arg1, QByteArray(c.service));
        AdbPacket reply = phone.next();
        if (c.accepted) {
            EXPECT_TRUE(reply.is(AdbCommand::Okay));
            EXPECT_EQ(reply.arg1, 300u);
            EXPECT_EQ(reply.payload, delayed ? le32(Window) : QByteArray());
        } else {
            EXPECT_TRUE(reply.is(AdbCommand::Close));
            EXPECT_EQ(reply.arg0, 0u);
            EXPECT_EQ(reply.arg1, 300u);
        }
    }
    EXPECT_EQ(mux->liveStreamCount(), 1);
    EXPECT_FALSE(mux->isDisconnected());
}

// A reader that does not read holds back only its own stream: the receive loop goes on with
// the packets of every other stream.
TEST_P(StreamMuxAckTest, AnUnreadStreamHoldsBackOnlyItsOwnAcknowledgements)
{
    const bool delayed = GetParam();
    open(delayed);
    AdbStreamPtr unread = connect(QStringLiteral("exec:a"), 7, delayed ? le32(100) : QByteArray());
    AdbStreamPtr other = connect(QStringLiteral("exec:b"), 8, delayed ? le32(100) : QByteArray());
    phone.send(AdbCommand::Write, 7, unread->localId(), "a1");
    EXPECT_EQ(phone.next().arg0, unread->localId()) << "the read-ahead chunk is acknowledged";
    phone.send(AdbCommand::Write, 7, unread->localId(), "a2");
    EXPECT_TRUE(phone.quiet()) << "a2 acknowledged before a1 was read";
    for (const QByteArray &chunk : {QByteArray("b1"), QByteArray("b2"), QByteArray("b3")}) {
        phone.send(AdbCommand::Write, 8, other->localId(), chunk);
        AdbPacket ack = phone.next();
        EXPECT_TRUE(ack.is(AdbCommand::Okay));
        EXPECT_EQ(ack.arg0, other->localId());
        EXPECT_EQ(start(other->read()).get(), chunk);
    }
    EXPECT_EQ(start(unread->read()).get(), QByteArray("a1"));
    AdbPacket ack = phone.next();
    EXPECT_EQ(ack.arg0, unread->localId());
    EXPECT_EQ(ack.payload, delayed ? le32(2) : QByteArray());
    EXPECT_EQ(start(unread->read()).get(), QByteArray("a2"));
    EXPECT_FALSE(mux->isDisconnected());
}

INSTANTIATE_TEST_SUITE_P(Ack, StreamMuxAckTest, ::testing::Bool());

// The phone may send no more than the window this side offered ahead of its OKAYs: one
// WRTE without delayed acknowledgement, the window's bytes with it. More ends the connection
// (protocol.txt: the recipient closes the connection) instead of growing the queue.
TEST_F(StreamMuxTest, WritesBeyondTheOfferedWindowEndTheConnection)
{
    struct Case { bool delayed; std::vector<QByteArray> allowed; QByteArray over; };
    for (const Case &c : {Case{false, {"head", "held"}, "over"},
                          Case{true, {"head", "123456", "1234"}, "x"}}) {
        SCOPED_TRACE(c.delayed);
        phone = ScriptedPhone();
        open(c.delayed, 4096, 10);
        AdbStreamPtr s = connect(QStringLiteral("exec:cat"), 3, c.delayed ? le32(100) : QByteArray());
        for (const QByteArray &chunk : c.allowed)
            phone.send(AdbCommand::Write, 3, s->localId(), chunk);
        settle();
        EXPECT_FALSE(mux->isDisconnected());
        phone.send(AdbCommand::Write, 3, s->localId(), c.over);
        EXPECT_EQ(disconnectError(),
                  QStringLiteral("WRTE beyond the flow-control window on local socket id: %1").arg(s->localId()));
        mux.reset();
    }
}

TEST_F(StreamMuxTest, PhoneCloseEndsTheStreamAfterItsLastChunk)
{
    open(false);
    AdbStreamPtr s = connect(QStringLiteral("exec:echo"), 3);
    bool closedSignal = false;
    QObject::connect(s.get(), &AdbStream::closed, [&] { closedSignal = true; });
    phone.send(AdbCommand::Write, 3, s->localId(), "last words");
    phone.next(); // OKAY
    phone.send(AdbCommand::Close, 3, s->localId());
    // protocol.txt: the recipient of a CLSE does not respond to it.
    EXPECT_TRUE(phone.quiet());
    EXPECT_TRUE(closedSignal);
    EXPECT_TRUE(s->isDisposed());
    EXPECT_EQ(start(s->read()).get(), QByteArray("last words"));
    EXPECT_EQ(start(s->read()).get(), std::nullopt);
    EXPECT_EQ(mux->liveStreamCount(), 0);
    start(s->waitClosed()).get();
}

TEST_F(StreamMuxTest, LocalCloseSendsCloseEveryTimeAndStopsWriters)
{
    open(false);
    AdbStreamPtr s = connect(QStringLiteral("exec:cat"), 3);
    auto first = start(s->write("one"));
    phone.next();
    auto blocked = start(s->write("two")); // waits for the OKAY of "one"
    s->close();
    s->close();
    for (int i = 0; i < 2; ++i) {
        AdbPacket c = phone.next();
        EXPECT_TRUE(c.is(AdbCommand::Close));
        EXPECT_EQ(c.arg0, s->localId());
        EXPECT_EQ(c.arg1, 3u);
    }
    first.get();
    for (auto *p : {&blocked}) {
        try {
            p->get();
            ADD_FAILURE() << "write after close succeeded";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Socket closed"));
        }
    }
    try {
        start(s->write("three")).get();
        ADD_FAILURE() << "write after close succeeded";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Socket closed"));
    }
    // Data still in flight is dropped but acknowledged, so other streams keep moving.
    phone.send(AdbCommand::Write, 3, s->localId(), "late");
    EXPECT_TRUE(phone.next().is(AdbCommand::Okay));
    EXPECT_EQ(start(s->read()).get(), std::nullopt);
}

TEST_F(StreamMuxTest, PayloadLongerThanTheMaximumIsRefusedBeforeSending)
{
    open(false, 16);
    try {
        start(mux->sendPacket(AdbCommand::Write, 1, 1, QByteArray(17, 'x'))).get();
        ADD_FAILURE() << "sent";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("payload too large"));
    }
    EXPECT_TRUE(phone.quiet());
    start(mux->sendPacket(AdbCommand::Write, 1, 1, QByteArray(16, 'x'))).get();
    EXPECT_EQ(phone.next().payload.size(), 16);
}

struct BadPacketCase {
    const char *name;
    bool delayedAck;
    AdbCommand command;
    uint32_t arg0;
    uint32_t arg1;
    QByteArray payload;
    QString error;
};

class StreamMuxBadPacketTest : public StreamMuxTest,
                               public ::testing::WithParamInterface<BadPacketCase> {};

TEST_P(StreamMuxBadPacketTest, EndsTheConnectionWithItsMessageAndFailsWaitingOpens)
{
    const auto &c = GetParam();
    open(c.delayedAck);
    AdbStreamPtr live = connect(QStringLiteral("exec:x"), 4, c.delayedAck ? le32(10) : QByteArray());
    auto pendingOpen = start(mux->createSocket(QStringLiteral("exec:y")));
    phone.next(); // its OPEN, left unanswered
    phone.send(c.command, c.arg0, c.arg1, c.payload);
    EXPECT_EQ(disconnectError(), c.error);
    EXPECT_TRUE(live->isDisposed());
    try {
        pendingOpen.get();
        ADD_FAILURE() << "pending open succeeded";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), c.error);
    }
    try {
        start(mux->waitDisconnected()).get();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMuxBadPacketTest,
    ::testing::Values(
        BadPacketCase{"OkayPayloadWithoutDelayedAck", false, AdbCommand::Okay, 4, 1, "abcd",
                      "Invalid OKAY packet. Payload size should be 0"},
        BadPacketCase{"OkayShortPayloadWithDelayedAck", true, AdbCommand::Okay, 4, 1, "abc",
                      "Invalid OKAY packet. Payload size should be 4"},
        BadPacketCase{"OpenWithWindowWithoutDelayedAck", false, AdbCommand::Open, 9, 100, "x",
                      "Invalid OPEN packet. arg1 should be 0"},
        BadPacketCase{"OpenWithoutWindowWithDelayedAck", true, AdbCommand::Open, 9, 0, "x",
                      "Invalid OPEN packet. arg1 should be greater than 0"},
        BadPacketCase{"AuthAfterHandshake", false, AdbCommand::Auth, 1, 0, "token",
                      "Unknown command: 48545541"},
        BadPacketCase{"ConnectAfterHandshake", true, AdbCommand::Connect, 1, 0, "device::",
                      "Unknown command: 4e584e43"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StreamMuxTest, CloseEndsEveryStreamAndTheLinkWithoutError)
{
    open(false);
    AdbStreamPtr a = connect(QStringLiteral("exec:a"), 10);
    AdbStreamPtr b = connect(QStringLiteral("exec:b"), 11);
    auto reading = start(a->read());
    QString reported = QStringLiteral("unset");
    QObject::connect(mux.get(), &StreamMux::disconnected, [&](const QString &e) { reported = e; });
    mux->close();
    EXPECT_TRUE(phone.next().is(AdbCommand::Close));
    EXPECT_TRUE(phone.next().is(AdbCommand::Close));
    EXPECT_TRUE(phone.ended());
    EXPECT_EQ(reading.get(), std::nullopt);
    EXPECT_TRUE(mux->isDisconnected());
    EXPECT_EQ(reported, QString());
    start(mux->waitDisconnected()).get();
    EXPECT_TRUE(a->isDisposed() && b->isDisposed());
    try {
        start(mux->createSocket(QStringLiteral("exec:late"))).get();
        ADD_FAILURE() << "opened after close";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Socket open failed"));
    }
}

TEST_F(StreamMuxTest, LinkEndFailsNothingButEndsStreamsAndPendingOpens)
{
    open(false);
    AdbStreamPtr a = connect(QStringLiteral("exec:a"), 10);
    auto pendingOpen = start(mux->createSocket(QStringLiteral("exec:b")));
    phone.next();
    phone.phoneLink->close(); // the phone went away
    EXPECT_EQ(disconnectError(), QString());
    EXPECT_TRUE(a->isDisposed());
    EXPECT_THROW(pendingOpen.get(), Error);
}

} // namespace
