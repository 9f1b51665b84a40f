/*
 * Builds byte streams by hand and checks how VideoStreamParser splits them into metadata and
 * packets. A stream is a 12-byte codec header followed by packets, each with a 12-byte header and
 * a payload, all numbers big-endian. Bytes go in through feed, the metadata is taken once,
 * nextPacket is called until it has no whole packet left, and finish then throws if the stream
 * stopped partway.
 */
#include "core/error.h"
#include "mirror/video_stream_parser.h"

#include <gtest/gtest.h>

#include <QList>
#include <QtEndian>

using namespace vexmira;
using namespace vexmira::mirror;

namespace {

// Three 32-bit fields at offsets 0, 4 and 8.
QByteArray codecHeader(quint32 codec, quint32 width, quint32 height)
{
    QByteArray b(12, 0);
    qToBigEndian(codec, b.data());
    qToBigEndian(width, b.data() + 4);
    qToBigEndian(height, b.data() + 8);
    return b;
}

// The header is 8 bytes of timestamp and flags, then the payload's length in 4 bytes. For example,
// packetBytes(5, "xyz") gives 15 bytes: the value 5, the length 3, then the text.
QByteArray packetBytes(quint64 ptsAndFlags, const QByteArray &payload)
{
    QByteArray b(12, 0);
    qToBigEndian(ptsAndFlags, b.data());
    qToBigEndian(quint32(payload.size()), b.data() + 8);
    return b + payload;
}

// Stops when the buffered bytes hold no complete packet, so it can be called after every feed. An
// Error from the parser passes through to the caller.
QList<VideoPacket> drain(VideoStreamParser &parser)
{
    QList<VideoPacket> packets;
    while (auto p = parser.nextPacket())
        packets.append(*p);
    return packets;
}

} // namespace

TEST(VideoStreamParser, CodecHeaderExample)
{
    VideoStreamParser parser;
    // The first four bytes spell "h264" in ASCII; 0x438 is 1080 and 0x960 is 2400.
    parser.feed(QByteArray::fromHex("683236340000043800000960"));
    const auto metadata = parser.takeMetadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->codec, VideoStreamMetadata::H264);
    EXPECT_EQ(metadata->width, 1080u);
    EXPECT_EQ(metadata->height, 2400u);
    EXPECT_FALSE(parser.takeMetadata()) << "the header is returned once";
}

TEST(VideoStreamParser, ClassifiesPacketsByTheirFlagBits)
{
    struct Case {
        const char *name;
        quint64 field;
        VideoPacket::Type type;
        quint64 pts;
        std::optional<bool> keyframe;
    };
    // Bit 63 marks a configuration only when every other bit is zero; otherwise it stays part of
    // the pts. Bit 62 marks a key frame and is removed from the pts, so (1 << 62) | 100 gives 100.
    // Frames without it leave keyframe unset rather than false.
    const Case cases[] = {
        {"exact configuration value", 0x8000000000000000ull, VideoPacket::Type::Configuration, 0, {}},
        {"key frame, pts 100", (1ull << 62) | 100, VideoPacket::Type::Data, 100, true},
        {"delta frame", 123456789, VideoPacket::Type::Data, 123456789, {}},
        {"pts 0 delta", 0, VideoPacket::Type::Data, 0, {}},
        {"key frame at pts 0", 1ull << 62, VideoPacket::Type::Data, 0, true},
        {"bit 63 with a pts is data", 0x8000000000000001ull, VideoPacket::Type::Data,
         0x8000000000000001ull, {}},
        {"largest pts", (1ull << 62) - 1, VideoPacket::Type::Data, (1ull << 62) - 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VideoStreamParser parser;
        parser.feed(codecHeader(VideoStreamMetadata::H264, 1, 1));
        parser.feed(packetBytes(c.field, "abc"));
        ASSERT_TRUE(parser.takeMetadata());
        const auto packets = drain(parser);
        ASSERT_EQ(packets.size(), 1);
        EXPECT_EQ(packets[0].type, c.type);
        EXPECT_EQ(packets[0].pts, c.pts);
        EXPECT_EQ(packets[0].keyframe, c.keyframe);
        EXPECT_EQ(packets[0].data, QByteArray("abc"));
    }
}

// Bytes arrive in arbitrary pieces; the packets come out whole and in order, whatever the cut.
TEST(VideoStreamParser, ReassemblesAcrossAnySplit)
{
    QByteArray stream = codecHeader(VideoStreamMetadata::H264, 720, 1280);
    QList<VideoPacket> expected;
    expected.append({VideoPacket::Type::Configuration, 0, {}, QByteArray(30, 'c')});
    expected.append({VideoPacket::Type::Data, 10, true, QByteArray(5000, 'k')});
    // With an empty payload the header alone is a complete packet and must still be delivered.
    expected.append({VideoPacket::Type::Data, 20, {}, QByteArray()});
    expected.append({VideoPacket::Type::Data, 30, {}, QByteArray(70000, 'd')});
    stream += packetBytes(0x8000000000000000ull, expected[0].data);
    stream += packetBytes((1ull << 62) | 10, expected[1].data);
    stream += packetBytes(20, expected[2].data);
    stream += packetBytes(30, expected[3].data);

    // Pieces of 12 end exactly on the codec header and the first packet header, 13 drifts across
    // them, and 4096 cuts the 5000-byte payload. The last value feeds all 75090 bytes at once.
    for (int piece : {1, 7, 12, 13, 4096, int(stream.size())}) {
        SCOPED_TRACE(piece);
        VideoStreamParser parser;
        std::optional<VideoStreamMetadata> metadata;
        QList<VideoPacket> packets;
        for (qsizetype i = 0; i < stream.size(); i += piece) {
            // The last piece is cut to what remains, as sliced must not run past the end: 4096
            // leaves 1362 bytes.
            parser.feed(QByteArrayView(stream).sliced(i, std::min<qsizetype>(piece, stream.size() - i)));
            // The metadata is returned only once, so asking again would overwrite it with an empty
            // value.
            if (!metadata)
                metadata = parser.takeMetadata();
            packets += drain(parser);
        }
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->height, 1280u);
        EXPECT_EQ(packets, expected);
        EXPECT_NO_THROW(parser.finish());
    }
}

TEST(VideoStreamParser, RejectsOversizedAndTruncatedStreams)
{
    {
        VideoStreamParser parser;
        parser.feed(codecHeader(VideoStreamMetadata::H264, 1, 1));
        parser.takeMetadata();
        QByteArray header(12, 0);
        // One above the limit is the smallest size to be refused. No payload follows, so the
        // header alone must cause the error.
        qToBigEndian(quint32(VideoStreamParser::MaxPacketSize + 1), header.data() + 8);
        parser.feed(header);
        EXPECT_THROW(parser.nextPacket(), Error) << "size refused before anything is reserved";
        EXPECT_THROW(parser.nextPacket(), Error) << "and the parser stays failed";
    }
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // left and chopped apply to the packet only, after a whole codec header: 12 + 8 bytes, then 12
    // + 14 of 15.
    const Case truncated[] = {
        {"empty stream", {}},
        {"half a codec header", codecHeader(1, 2, 3).left(6)},
        {"half a packet header", codecHeader(1, 2, 3) + packetBytes(5, "xyz").left(8)},
        {"payload cut short", codecHeader(1, 2, 3) + packetBytes(5, "xyz").chopped(1)},
    };
    for (const Case &c : truncated) {
        SCOPED_TRACE(c.name);
        VideoStreamParser parser;
        parser.feed(c.bytes);
        parser.takeMetadata();
        // Takes out whatever is complete, so that finish judges only the unfinished rest. An
        // exception here would fail the test, as the error is expected from finish alone.
        drain(parser);
        EXPECT_THROW(parser.finish(), Error);
    }
}
