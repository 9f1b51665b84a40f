// The simulated daemon spoken to packet by packet over TCP, for what adb cannot show:
// delayed acknowledgement windows, the old protocol's checksums and the fault switches.
#include "phonesim/phone_simulator.h"
#include "phonesim/virtual_fs.h"

#include "adb/adb_packet.h"
#include "support/run_task.h"

#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace vexmira::phonesim;
using vexmira::adb::AdbCommand;
using vexmira::adb::AdbPacket;
using vexmira::test::spinUntil;

namespace {

QByteArray le32(uint32_t v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(v, b.data());
    return b;
}

class RawHost {
public:
    explicit RawHost(const QString &address)
    {
        const qsizetype colon = address.lastIndexOf(u':');
        _socket.connectToHost(QHostAddress(address.left(colon)), address.mid(colon + 1).toUShort());
        _socket.waitForConnected(10000);
    }

    void send(AdbCommand command, uint32_t arg0, uint32_t arg1, const QByteArray &payload = {})
    {
        const AdbPacket p = AdbPacket::make(command, arg0, arg1, payload, true);
        _socket.write(p.encodeHeader() + payload);
    }

    // The next 24 bytes and payload as they are, magic unchecked; nothing after 10 s.
    std::optional<AdbPacket> next()
    {
        if (!spinUntil([&] { return fill(24) || !isConnected(); }, std::chrono::seconds(10)) || !fill(24))
            return std::nullopt;
        const auto *d = reinterpret_cast<const uchar *>(_buffer.constData());
        AdbPacket p;
        p.command = qFromLittleEndian<uint32_t>(d);
        p.arg0 = qFromLittleEndian<uint32_t>(d + 4);
        p.arg1 = qFromLittleEndian<uint32_t>(d + 8);
        p.payloadLength = qFromLittleEndian<uint32_t>(d + 12);
        p.checksum = qFromLittleEndian<uint32_t>(d + 16);
        p.magic = qFromLittleEndian<uint32_t>(d + 20);
        if (!spinUntil([&] { return fill(24 + p.payloadLength); }, std::chrono::seconds(10)))
            return std::nullopt;
        p.payload = _buffer.mid(24, p.payloadLength);
        _buffer.remove(0, 24 + p.payloadLength);
        return p;
    }
    // Whether the phone sent nothing before its answer to a marker sent now: the opening of
    // a service it does not serve, which it refuses at once. The phone answers in order, so
    // what it sent before it read the marker arrives first.
    bool nothingBeforeMarker(uint32_t markerId)
    {
        send(AdbCommand::Open, markerId, 4096, QByteArray("vexmira-test-marker:") + '\0');
        const std::optional<AdbPacket> p = next();
        return p && p->is(AdbCommand::Close) && p->arg1 == markerId;
    }
    AdbPacket connect(const QByteArray &features, uint32_t version = 0x01000001)
    {
        send(AdbCommand::Connect, version, 1024 * 1024, "host::features=" + features);
        auto p = next();
        return p ? *p : AdbPacket{};
    }
    bool isConnected() const { return _socket.state() == QAbstractSocket::ConnectedState; }

private:
    bool fill(qint64 n)
    {
        _buffer += _socket.readAll();
        return _buffer.size() >= n;
    }

    QTcpSocket _socket;
    QByteArray _buffer;
};

std::unique_ptr<PhoneSimulator> startPhone(SimulatorOptions options = {})
{
    auto phone = std::make_unique<PhoneSimulator>(options);
    phone->listenTcp(QHostAddress::LocalHost, 0);
    return phone;
}

TEST(RawHostTest, DelayedAcknowledgementWindowHoldsOutputBack)
{
    auto phone = startPhone();
    RawHost host(phone->tcpAddress());
    const AdbPacket cnxn = host.connect("shell_v2,delayed_ack");
    ASSERT_TRUE(cnxn.is(AdbCommand::Connect));
    EXPECT_TRUE(cnxn.payload.contains("delayed_ack"));

    // Let the phone send 5 bytes: the 11-byte stdout packet of "echo hello" must wait.
    host.send(AdbCommand::Open, 7, 5, "shell,v2,raw:echo hello");
    auto okay = host.next();
    ASSERT_TRUE(okay && okay->is(AdbCommand::Okay));
    EXPECT_EQ(okay->arg1, 7u);
    EXPECT_EQ(okay->payload, le32(32 * 1024 * 1024)); // the phone's window for us
    const uint32_t phoneId = okay->arg0;
    EXPECT_TRUE(host.nothingBeforeMarker(99));
    host.send(AdbCommand::Okay, 7, phoneId, le32(100));
    auto out = host.next();
    ASSERT_TRUE(out && out->is(AdbCommand::Write));
    EXPECT_EQ(out->payload, QByteArray::fromHex("0106000000") + "hello\n");
    // 100 - 11 leaves room for the exit packet at once.
    auto exit = host.next();
    ASSERT_TRUE(exit && exit->is(AdbCommand::Write));
    EXPECT_EQ(exit->payload, QByteArray::fromHex("030100000000"));
    auto close = host.next();
    ASSERT_TRUE(close && close->is(AdbCommand::Close));
    EXPECT_EQ(close->arg1, 7u);
}

TEST(RawHostTest, WithoutDelayedAcknowledgementOneWriteIsInFlight)
{
    SimulatorOptions options;
    options.delayedAck = false;
    options.protocolVersion = 0x01000000;
    options.maxPayload = 4096; // 10000 bytes go as three writes
    auto phone = startPhone(options);
    phone->files().writeFile(QStringLiteral("/sdcard/a"), QByteArray(10000, 'a'), 0644, 0);
    RawHost host(phone->tcpAddress());
    const AdbPacket cnxn = host.connect("shell_v2,delayed_ack", 0x01000000);
    ASSERT_TRUE(cnxn.is(AdbCommand::Connect));
    EXPECT_FALSE(cnxn.payload.contains("delayed_ack"));
    EXPECT_EQ(cnxn.checksum, AdbPacket::checksumOf(cnxn.payload));

    host.send(AdbCommand::Open, 3, 0, QByteArray("exec:cat /sdcard/a") + '\0');
    auto okay = host.next();
    ASSERT_TRUE(okay && okay->is(AdbCommand::Okay));
    EXPECT_TRUE(okay->payload.isEmpty());
    QByteArray received;
    while (received.size() < 10000) {
        auto w = host.next();
        ASSERT_TRUE(w && w->is(AdbCommand::Write));
        EXPECT_EQ(w->checksum, AdbPacket::checksumOf(w->payload)); // old protocol: checksums
        received += w->payload;
        if (received.size() < 10000) {
            EXPECT_TRUE(host.nothingBeforeMarker(100 + uint32_t(received.size()))); // the next piece waits for our OKAY
        }
        host.send(AdbCommand::Okay, 3, okay->arg0);
    }
    EXPECT_EQ(received, QByteArray(10000, 'a'));
}

TEST(RawHostTest, FaultSwitchesMisbehaveAsAsked)
{
    SimulatorOptions options;
    options.faults.badMagic = true;
    options.faults.unknownCommand = 0x12345678;
    auto phone = startPhone(options);
    RawHost host(phone->tcpAddress());
    ASSERT_TRUE(host.connect("shell_v2").is(AdbCommand::Connect));
    host.send(AdbCommand::Open, 1, 0, "shell:true");
    auto okay = host.next();
    ASSERT_TRUE(okay && okay->is(AdbCommand::Okay));
    auto bad = host.next();
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->magic, bad->command ^ 0xFFFFFFFFu);
    auto unknown = host.next();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->command, 0x12345678u);
    EXPECT_EQ(unknown->magic, 0x12345678u ^ 0xFFFFFFFFu);

    SimulatorOptions closing;
    closing.faults.closeAfterPackets = 2; // CNXN, OKAY, then the link goes
    auto phone2 = startPhone(closing);
    RawHost host2(phone2->tcpAddress());
    ASSERT_TRUE(host2.connect("shell_v2").is(AdbCommand::Connect));
    host2.send(AdbCommand::Open, 1, 0, "shell:echo never");
    auto okay2 = host2.next();
    ASSERT_TRUE(okay2 && okay2->is(AdbCommand::Okay));
    EXPECT_FALSE(host2.next());
    EXPECT_TRUE(spinUntil([&] { return !host2.isConnected(); }, std::chrono::seconds(10)));
}

TEST(RawHostTest, UnknownServicesAndStraysAreRefusedWithoutEndingTheConnection)
{
    auto phone = startPhone();
    RawHost host(phone->tcpAddress());
    ASSERT_TRUE(host.connect("shell_v2").is(AdbCommand::Connect));
    const QByteArray refused[] = {"framebuffer:", "localabstract:nobody", "jdwp:1", "nonsense"};
    uint32_t id = 10;
    for (const QByteArray &service : refused) {
        host.send(AdbCommand::Open, id, 0, service);
        auto close = host.next();
        ASSERT_TRUE(close && close->is(AdbCommand::Close)) << service.constData();
        EXPECT_EQ(close->arg0, 0u);
        EXPECT_EQ(close->arg1, id++);
    }
    // Data for a stream that does not exist is answered with CLSE; the link stays.
    host.send(AdbCommand::Write, 99, 12345, "x");
    auto close = host.next();
    ASSERT_TRUE(close && close->is(AdbCommand::Close));
    EXPECT_EQ(close->arg1, 99u);
    host.send(AdbCommand::Open, 50, 0, "shell:echo still");
    auto okay = host.next();
    ASSERT_TRUE(okay && okay->is(AdbCommand::Okay));
    auto out = host.next();
    ASSERT_TRUE(out && out->is(AdbCommand::Write));
    EXPECT_EQ(out->payload, "still\n");
}

} // namespace
