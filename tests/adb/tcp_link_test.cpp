// The TCP packet link against a local server that plays the phone byte by byte: refused and
// malformed addresses, connections the phone closes between or inside packets, headers the
// link must refuse before it waits for or reserves a payload, and packets that keep their
// order and bytes while the phone is slow to read them.
#include "adb/tcp/tcp_link.h"
#include "core/error.h"
#include "scripted_phone.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::adb::test;

namespace {

QString failureOf(Pending<std::shared_ptr<TcpLink>> &&p, ErrorKind *kind = nullptr)
{
    try {
        p.get();
    } catch (const Error &e) {
        if (kind)
            *kind = e.kind();
        return e.message();
    }
    return QStringLiteral("no failure");
}

TEST(TcpLinkConnect, BadAddressesAndRefusedConnectionsFailAtOnce)
{
    // A port that was just free: nothing listens there now.
    quint16 closedPort;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    struct Case {
        QString address;
        QString failure;
        ErrorKind kind;
    };
    const Case cases[] = {
        {QStringLiteral("localhost"), QStringLiteral("Invalid address: localhost"), ErrorKind::Generic},
        {QStringLiteral("127.0.0.1:0"), QStringLiteral("Invalid address: 127.0.0.1:0"), ErrorKind::Generic},
        {QStringLiteral("127.0.0.1:65536"), QStringLiteral("Invalid address: 127.0.0.1:65536"), ErrorKind::Generic},
        {QStringLiteral(":5555"), QStringLiteral("Invalid address: :5555"), ErrorKind::Generic},
        {QStringLiteral("127.0.0.1:%1").arg(closedPort), QStringLiteral("Connection refused"), ErrorKind::NetworkError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        ErrorKind kind = ErrorKind::Cancelled;
        EXPECT_EQ(failureOf(start(TcpLink::connectTo(c.address)), &kind), c.failure);
        EXPECT_EQ(kind, c.kind);
    }
}

// A connected link whose phone end the test writes to and closes.
struct Connected {
    QTcpServer server;
    std::shared_ptr<TcpLink> link;
    QTcpSocket *phone = nullptr;

    Connected()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        link = start(TcpLink::connectTo(QStringLiteral("127.0.0.1:%1").arg(server.serverPort()))).get();
        vexmira::test::spinUntil([this] { return server.hasPendingConnections(); }, std::chrono::seconds(10));
        phone = server.nextPendingConnection();
    }
    void send(const QByteArray &bytes)
    {
        phone->write(bytes);
        phone->flush();
    }
    void hangUp() { phone->disconnectFromHost(); }
};

QByteArray header(AdbCommand command, uint32_t length, bool goodMagic = true)
{
    AdbPacket p = AdbPacket::make(command, 1, 2, QByteArray(), false);
    p.payloadLength = length;
    if (!goodMagic)
        p.magic ^= 1;
    return p.encodeHeader();
}

TEST(TcpLinkRead, ClosingBetweenPacketsEndsNormallyAndInsideOneFails)
{
    const AdbPacket whole = AdbPacket::make(AdbCommand::Write, 1, 2, "hello", false);
    const QByteArray wholeBytes = whole.encodeHeader() + whole.payload;
    struct Case {
        const char *what;
        QByteArray before; // sent, then the phone closes
        int packets;       // read before the end
        QString failure;   // empty: the end is normal
    };
    const Case cases[] = {
        {"closed at once", {}, 0, {}},
        {"closed after a packet", wholeBytes, 1, {}},
        {"closed inside a header", wholeBytes + wholeBytes.left(10), 1, QStringLiteral("Connection closed")},
        {"closed inside a payload", wholeBytes + wholeBytes.left(26), 1, QStringLiteral("Connection closed")},
        {"a wrong magic", header(AdbCommand::Okay, 0, false), 0, QStringLiteral("Invalid packet header")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Connected t;
        t.send(c.before);
        t.hangUp();
        int packets = 0;
        QString failure;
        try {
            while (auto p = start(t.link->readPacket()).get()) {
                EXPECT_EQ(p->payload, whole.payload);
                ++packets;
            }
        } catch (const Error &e) {
            failure = e.message();
            // A connection cut short is the phone gone; a broken header is the link's fault.
            EXPECT_EQ(e.kind(), failure == "Connection closed" ? ErrorKind::DeviceGone : ErrorKind::NetworkError);
        }
        EXPECT_EQ(packets, c.packets);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(TcpLinkRead, PayloadAboveTheLimitFailsWithoutWaitingForIt)
{
    for (const uint32_t limit : {uint32_t(AdbLink::DefaultMaxPayloadLimit), 4096u}) {
        SCOPED_TRACE(limit);
        Connected t;
        t.link->setMaxPayloadLimit(limit);
        // The phone stays connected and sends nothing after the header: a link that waited
        // for the payload would hang here.
        t.send(header(AdbCommand::Write, limit + 1));
        try {
            start(t.link->readPacket()).get();
            ADD_FAILURE() << "the oversized packet was accepted";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Packet payload too large: %1 > %2").arg(limit + 1).arg(limit));
        }
    }
}

// Packets go to the kernel straight while the socket's buffer is empty and through that
// buffer once the kernel takes no more: a phone that reads slowly must still get every packet
// whole and in order, however they were split between the two.
TEST(TcpLinkWrite, PacketsArriveWholeAndInOrderWhenThePhoneReadsSlowly)
{
    Connected t;
    // The phone takes 64 KiB at a time off the connection; 24 MiB in all is more than the
    // kernel's buffers and the link's backlog hold, so the writer has to wait for it.
    t.phone->setReadBufferSize(64 * 1024);
    constexpr int Packets = 96;
    constexpr qsizetype Payload = 256 * 1024 + 3;
    const auto payloadOf = [](int i) {
        QByteArray p(Payload, Qt::Uninitialized);
        for (qsizetype k = 0; k < p.size(); ++k)
            p[k] = char((k * 31 + i * 7) & 0xff);
        return p;
    };
    const auto writeAll = [&]() -> QCoro::Task<void> {
        for (int i = 0; i < Packets; ++i)
            co_await t.link->writePacket(AdbPacket::make(AdbCommand::Write, uint32_t(i), 2, payloadOf(i), false));
    };
    auto writer = start(writeAll());
    QByteArray received;
    const qsizetype expected = Packets * (AdbPacket::HeaderSize + Payload);
    ASSERT_TRUE(vexmira::test::spinUntil([&] {
        received += t.phone->readAll();
        return received.size() >= expected;
    }, std::chrono::seconds(60)));
    writer.get();
    ASSERT_EQ(received.size(), expected);
    for (int i = 0; i < Packets; ++i) {
        SCOPED_TRACE(i);
        const qsizetype at = i * (AdbPacket::HeaderSize + Payload);
        const auto header = AdbPacket::decodeHeader(received.mid(at, AdbPacket::HeaderSize));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->arg0, uint32_t(i));
        EXPECT_EQ(header->payloadLength, uint32_t(Payload));
        EXPECT_TRUE(received.mid(at + AdbPacket::HeaderSize, Payload) == payloadOf(i));
    }
}

TEST(TcpLinkWrite, WritingAfterThePhoneHungUpFailsAndAfterOurCloseIsIgnored)
{
    Connected t;
    t.hangUp();
    EXPECT_FALSE(start(t.link->readPacket()).get()); // the end is seen
    try {
        start(t.link->writePacket(AdbPacket::make(AdbCommand::Okay, 1, 2, QByteArray(), false))).get();
        ADD_FAILURE() << "a write on a closed connection succeeded";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Connection closed"));
        EXPECT_EQ(e.kind(), ErrorKind::DeviceGone);
    }
    t.link->close();
    start(t.link->writePacket(AdbPacket::make(AdbCommand::Okay, 1, 2, QByteArray(), false))).get();
    EXPECT_TRUE(t.link->isClosed());
}

} // namespace
