// The audio socket's reader against a phone played packet by packet: every packet reaches
// both the main thread's reads and a sink set in the middle of the stream, in order; a
// broken stream fails after what came whole, and drain() ends with the socket.
#include "adb/scripted_phone.h"
#include "adb/stream_mux.h"
#include "core/error.h"
#include "mirror/audio_stream_reader.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::adb::test;
using namespace vexmira::mirror;

namespace {

constexpr uint32_t Window = 1u << 20;
constexpr quint64 ConfigFlag = quint64(1) << 63;

QByteArray packetBytes(quint64 ptsAndFlags, const QByteArray &payload, quint32 size = 0)
{
    QByteArray b(12, 0);
    qToBigEndian(ptsAndFlags, b.data());
    qToBigEndian(size ? size : quint32(payload.size()), b.data() + 8);
    return b + payload;
}

class AudioStreamReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        phone = std::make_unique<ScriptedPhone>();
        StreamMuxOptions o;
        o.initialDelayedAckBytes = Window;
        mux = StreamMux::create(phone->hostLink, o);
        auto pending = start(mux->createSocket(QStringLiteral("localabstract:scrcpy")));
        localId = phone->acceptOpen(QStringLiteral("localabstract:scrcpy"), 9, le32(Window));
        stream = pending.get();
    }
    void TearDown() override
    {
        reader.reset();
        mux->close();
        settle();
    }
    // Sends `bytes` as WRTEs of at most `piece` bytes: the parsing must not depend on the cuts.
    void sendBytes(const QByteArray &bytes, qsizetype piece = 5)
    {
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            phone->send(AdbCommand::Write, 9, localId, bytes.mid(at, piece));
        settle();
    }
    std::optional<VideoPacket> read() { return start(reader->readPacket()).get(); }

    std::unique_ptr<ScriptedPhone> phone;
    std::shared_ptr<StreamMux> mux;
    AdbStreamPtr stream;
    uint32_t localId = 0;
    std::unique_ptr<AudioStreamReader> reader;
};

TEST_F(AudioStreamReaderTest, EveryPacketReachesTheReadsAndASinkSetInTheMiddleInOrder)
{
    // Bytes that came before the reader existed are parsed too.
    sendBytes(QByteArray("opus") + packetBytes(ConfigFlag, "head"));
    reader = std::make_unique<AudioStreamReader>(stream);
    sendBytes(packetBytes(1000, "one") + packetBytes(2000, "two"));

    const auto header = start(reader->readCodecHeader()).get();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->codec, AudioCodecHeader::Opus);
    auto config = read();
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->isConfiguration());

    // Parsed and not read yet: the sink gets them first, then the ones after it.
    std::mutex mutex;
    std::vector<quint64> sunk;
    reader->setPacketSink([&](const VideoPacket &p, qint64 receivedUs) {
        EXPECT_GT(receivedUs, 0);
        std::lock_guard lock(mutex);
        sunk.push_back(p.pts);
    });
    sendBytes(packetBytes(3000, "three") + packetBytes(4000, "four"), 7);

    std::vector<quint64> read_;
    for (int i = 0; i < 4; ++i) {
        auto p = read();
        ASSERT_TRUE(p);
        read_.push_back(p->pts);
    }
    const std::vector<quint64> expected{1000, 2000, 3000, 4000};
    EXPECT_EQ(read_, expected);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sunk, expected);
    }
    reader->setPacketSink(nullptr);
    sendBytes(packetBytes(5000, "five"));
    EXPECT_EQ(read()->pts, 5000u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sunk.size(), 4u);
    }

    phone->send(AdbCommand::Close, 9, localId);
    EXPECT_FALSE(read());
}

TEST_F(AudioStreamReaderTest, ABrokenStreamFailsAfterWhatCameWholeAndDrainEndsWithTheSocket)
{
    struct Case {
        const char *name;
        QByteArray tail;
        bool close;
    };
    const Case cases[] = {
        {"oversized payload", packetBytes(2000, "", 64 * 1024 * 1024), false},
        {"cut inside a packet", packetBytes(2000, "abc", 10), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        reader = std::make_unique<AudioStreamReader>(stream);
        sendBytes(QByteArray("opus") + packetBytes(ConfigFlag, "head") + packetBytes(1000, "one") + c.tail);
        if (c.close)
            phone->send(AdbCommand::Close, 9, localId);
        ASSERT_TRUE(start(reader->readCodecHeader()).get());
        EXPECT_TRUE(read()->isConfiguration());
        EXPECT_EQ(read()->pts, 1000u);
        EXPECT_THROW(read(), Error);
        // Whatever else comes is dropped until the socket ends.
        auto drained = start(reader->drain());
        if (!c.close) {
            sendBytes(QByteArray(100, 'x'));
            EXPECT_FALSE(drained.ready());
            phone->send(AdbCommand::Close, 9, localId);
        }
        drained.get();
    }
}

} // namespace
