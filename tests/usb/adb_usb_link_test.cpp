// The packet link over the fake device: header and payload framing, what is skipped on the way
// in, the zero-length transfer rule on the way out, write order, and how the stream ends.
#include "adb/usb/adb_usb_link.h"
#include "fake_usb_backend.h"
#include "run_usb_task.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::adb::usb;
using namespace vexmira::adb::usb::test;

namespace {

struct LinkFixture {
    explicit LinkFixture(uint16_t packetSize = 512)
        : device(std::make_shared<FakeUsbDevice>(simplePhone(QStringLiteral("PHONE1"), packetSize)))
        , link(runTask(UsbPhone(device, UsbFilter::adbDefaults()).connect()))
    {
        QObject::connect(link.get(), &AdbLink::ended, [this] { ++endedCount; });
    }

    std::shared_ptr<FakeUsbDevice> device;
    std::unique_ptr<AdbUsbLink> link;
    int endedCount = 0;
};

// Starts a read and returns a flag set with its outcome, so a test can act while it waits.
struct PendingRead {
    bool done = false;
    std::optional<AdbPacket> packet;
    std::optional<Error> failure;
};

QCoro::Task<void> readInto(AdbLink &link, PendingRead &out)
{
    try {
        out.packet = co_await link.readPacket();
    } catch (const Error &e) {
        out.failure = e;
    }
    out.done = true;
}

void spinUntil(const bool &flag)
{
    QElapsedTimer t;
    t.start();
    while (!flag && t.elapsed() < TaskLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

TEST(AdbUsbLinkRead, SkipsWhatIsNotAHeaderAndReadsThePayloadInOneTransfer)
{
    LinkFixture f;
    const AdbPacket sent = AdbPacket::make(AdbCommand::Write, 7, 9, "hello", true);
    QByteArray badMagic = AdbPacket::make(AdbCommand::Okay, 1, 2, {}, false).encodeHeader();
    badMagic[20] = char(badMagic[20] ^ 0x01);
    f.device->pushIn(sent.encodeHeader().left(21));
    f.device->pushIn(sent.encodeHeader() + "x");
    f.device->pushIn(badMagic);
    f.device->pushIn(sent.encodeHeader());
    f.device->pushIn("hello");

    const auto packet = runTask(f.link->readPacket());
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->command, sent.command);
    EXPECT_EQ(packet->arg0, 7u);
    EXPECT_EQ(packet->arg1, 9u);
    EXPECT_EQ(packet->payload, QByteArray("hello"));
    // Four header-sized requests, then exactly the payload's length; nothing read ahead.
    EXPECT_EQ(f.device->inRequests, (std::vector<uint32_t>{512, 512, 512, 512, 5}));
    EXPECT_EQ(f.device->pendingIns, 0);
}

TEST(AdbUsbLinkRead, EmptyPayloadNeedsNoSecondTransferAndBadChecksumsPass)
{
    LinkFixture f(64);
    AdbPacket okay = AdbPacket::make(AdbCommand::Okay, 1, 2, {}, false);
    AdbPacket write = AdbPacket::make(AdbCommand::Write, 1, 2, "abc", true);
    write.checksum = 12345; // never verified
    f.device->pushIn(okay.encodeHeader());
    f.device->pushIn(write.encodeHeader());
    f.device->pushIn("abc");
    EXPECT_EQ(runTask(f.link->readPacket())->command, okay.command);
    EXPECT_EQ(runTask(f.link->readPacket())->payload, QByteArray("abc"));
    EXPECT_EQ(f.device->inRequests, (std::vector<uint32_t>{64, 64, 3}));
}

TEST(AdbUsbLinkRead, PayloadLengthAboveTheNegotiatedLimitFailsBeforeAnythingIsReserved)
{
    struct Case {
        uint32_t limit;          // 0: the link's default, before any handshake
        uint32_t payloadLength;  // announced in the header
        const char *failure;     // nullptr: the packet is read
    };
    const Case cases[] = {
        {0, 0xFFFFFFF0u, "Packet payload too large: 4294967280 > 1048576"},
        {0, 1048577, "Packet payload too large: 1048577 > 1048576"},
        {4096, 4097, "Packet payload too large: 4097 > 4096"},
        {4096, 1048576, "Packet payload too large: 1048576 > 4096"},
        {4096, 4096, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", length " << c.payloadLength);
        LinkFixture f;
        if (c.limit)
            f.link->setMaxPayloadLimit(c.limit);
        AdbPacket p = AdbPacket::make(AdbCommand::Write, 1, 2, {}, false);
        p.payloadLength = c.payloadLength;
        f.device->pushIn(p.encodeHeader());
        if (!c.failure) {
            f.device->pushIn(QByteArray(int(c.payloadLength), 'p'));
            EXPECT_EQ(runTask(f.link->readPacket())->payload.size(), qsizetype(c.payloadLength));
            continue;
        }
        try {
            runTask(f.link->readPacket());
            ADD_FAILURE() << "an oversized payload was accepted";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.failure));
            EXPECT_EQ(e.kind(), ErrorKind::NetworkError);
        }
        // Only the header was asked for: nothing was reserved for the payload.
        EXPECT_EQ(f.device->inRequests, (std::vector<uint32_t>{512}));
    }
}

TEST(AdbUsbLinkRead, PayloadTransferOfAnotherLengthThanAnnouncedFails)
{
    for (const QByteArray &payload : {QByteArray("abc"), QByteArray("abcdefg")}) {
        LinkFixture f;
        f.device->pushIn(AdbPacket::make(AdbCommand::Write, 1, 2, "abcde", false).encodeHeader());
        f.device->pushIn(payload);
        try {
            runTask(f.link->readPacket());
            ADD_FAILURE() << "a payload of " << payload.size() << " bytes was accepted for 5";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Packet payload of %1 bytes where 5 were announced")
                                       .arg(payload.size()));
            EXPECT_EQ(e.kind(), ErrorKind::NetworkError);
        }
    }
}

TEST(AdbUsbLinkRead, NetworkErrorEndsQuietlyWhenTheUnplugFollowsAndFailsOtherwise)
{
    const Error gone(QStringLiteral("A transfer error has occurred."), ErrorKind::NetworkError);
    for (const bool unplugged : {true, false}) {
        LinkFixture f;
        PendingRead read;
        auto task = readInto(*f.link, read);
        f.device->failIn(gone);
        // The failure waits for the unplug notification rather than surfacing at once.
        EXPECT_FALSE(read.done);
        if (unplugged)
            f.device->unplug();
        spinUntil(read.done);
        ASSERT_TRUE(read.done);
        if (unplugged) {
            EXPECT_FALSE(read.failure) << read.failure->message().toStdString();
            EXPECT_FALSE(read.packet);
            EXPECT_TRUE(f.link->isClosed());
            EXPECT_EQ(f.endedCount, 1);
            EXPECT_FALSE(f.device->calls.contains(QStringLiteral("close")));
        } else {
            ASSERT_TRUE(read.failure);
            EXPECT_EQ(read.failure->kind(), ErrorKind::NetworkError);
            EXPECT_FALSE(f.link->isClosed());
        }
    }
}

TEST(AdbUsbLinkRead, OtherFailuresFailAtOnce)
{
    LinkFixture f;
    f.device->failIn(Error(QStringLiteral("The transfer stalled.")));
    PendingRead read;
    auto task = readInto(*f.link, read);
    // No grace period: the failure is there without the event loop running on.
    ASSERT_TRUE(read.done);
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(read.failure->message(), QStringLiteral("The transfer stalled."));
}

TEST(AdbUsbLinkRead, CloseAndDisposeEndTheWaitingRead)
{
    for (const bool viaClose : {true, false}) {
        LinkFixture f;
        PendingRead read;
        auto task = readInto(*f.link, read);
        EXPECT_EQ(f.device->pendingIns, 1);
        viaClose ? f.link->close() : f.link->dispose();
        spinUntil(read.done);
        EXPECT_TRUE(read.done);
        EXPECT_FALSE(read.failure);
        EXPECT_FALSE(read.packet);
        EXPECT_EQ(f.device->calls.contains(QStringLiteral("close")), viaClose);
        // Closing twice, or disposing after closing, changes nothing.
        f.link->close();
        f.link->dispose();
        EXPECT_EQ(f.endedCount, 1);
        EXPECT_FALSE(runTask(f.link->readPacket()));
    }
}

// --- writing

TEST(AdbUsbLinkWrite, HeaderAndPayloadAreSeparateTransfersWithZeroLengthAfterFullPackets)
{
    struct Case {
        uint16_t packetSize;
        int payloadSize;
        std::vector<int> transfers;
    } cases[] = {
        {512, 0, {24}},
        {512, 100, {24, 100}},
        {512, 512, {24, 512, 0}},
        {512, 1536, {24, 1536, 0}},
        {512, 513, {24, 513}},
        {8, 0, {24, 0}},          // the header itself fills whole packets
        {8, 16, {24, 0, 16, 0}},
        {64, 64, {24, 64, 0}},
        {1, 5, {24, 5}},          // a packet size of 1 never asks for zero-length transfers
    };
    for (const auto &c : cases) {
        LinkFixture f(c.packetSize);
        const QByteArray payload(c.payloadSize, 'p');
        runTask(f.link->writePacket(AdbPacket::make(AdbCommand::Write, 3, 4, payload, false)));
        std::vector<int> sizes;
        for (const auto &[endpoint, data] : f.device->sent) {
            EXPECT_EQ(endpoint, 2);
            sizes.push_back(static_cast<int>(data.size()));
        }
        EXPECT_EQ(sizes, c.transfers) << "packet size " << c.packetSize << ", payload " << c.payloadSize;
        const auto header = AdbPacket::decodeHeader(f.device->sent.front().second);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->payloadLength, static_cast<uint32_t>(c.payloadSize));
        if (c.payloadSize > 0) {
            EXPECT_EQ(f.device->sent[c.packetSize == 8 ? 2 : 1].second, payload);
        }
    }
}

TEST(AdbUsbLinkWrite, PacketsLeaveInCallOrderWithoutInterleaving)
{
    LinkFixture f;
    f.device->holdTransfersOut = true;
    std::vector<int> finished;
    auto write = [&](int id, QByteArray payload) -> QCoro::Task<void> {
        co_await f.link->writePacket(AdbPacket::make(AdbCommand::Write, id, 0, payload, false));
        finished.push_back(id);
    };
    auto first = write(1, "first");
    auto second = write(2, "second");
    auto third = write(3, {});
    EXPECT_TRUE(f.device->sent.empty());
    f.device->releaseOut();
    QElapsedTimer t;
    t.start();
    while (finished.size() < 3 && t.elapsed() < TaskLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(finished, (std::vector<int>{1, 2, 3}));
    std::vector<QByteArray> wire;
    for (const auto &[endpoint, data] : f.device->sent)
        wire.push_back(data.size() == 24 ? QByteArray::number(AdbPacket::decodeHeader(data)->arg0) : data);
    EXPECT_EQ(wire, (std::vector<QByteArray>{"1", "first", "2", "second", "3"}));
}

TEST(AdbUsbLinkWrite, FailuresFailTheWriteUnlessTheLinkIsClosed)
{
    LinkFixture f;
    f.device->failOn.emplace(QStringLiteral("transferOut"),
                             Error(QStringLiteral("The transfer stalled.")));
    EXPECT_THROW(runTask(f.link->writePacket(AdbPacket::make(AdbCommand::Okay, 1, 2, {}, false))),
                 Error);

    LinkFixture g;
    g.device->holdTransfersOut = true;
    bool done = false;
    auto write = [&]() -> QCoro::Task<void> {
        co_await g.link->writePacket(AdbPacket::make(AdbCommand::Write, 1, 2, "data", false));
        done = true;
    };
    auto pending = write();
    g.link->close(); // cancels the held transfer
    spinUntil(done);
    EXPECT_TRUE(done);
    // Writing to a closed link is ignored.
    runTask(g.link->writePacket(AdbPacket::make(AdbCommand::Okay, 1, 2, {}, false)));
    EXPECT_TRUE(g.device->sent.empty());
}

} // namespace
