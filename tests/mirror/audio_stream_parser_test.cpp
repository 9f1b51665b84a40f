#include "core/error.h"
#include "mirror/audio_stream_parser.h"
#include "mirror/opus_head.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <optional>

using namespace vexmira;
using namespace vexmira::mirror;

namespace {

QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
}

QByteArray packetBytes(quint64 ptsAndFlags, quint32 size, const QByteArray &payload)
{
    QByteArray b(12, 0);
    qToBigEndian(ptsAndFlags, b.data());
    qToBigEndian(size, b.data() + 8);
    return b + payload;
}

QByteArray packetBytes(quint64 ptsAndFlags, const QByteArray &payload)
{
    return packetBytes(ptsAndFlags, quint32(payload.size()), payload);
}

const QByteArray StereoHead = QByteArray::fromHex("4f707573486561640102380180bb00000000" "00");

} // namespace

// The codec header and what follows it, fed one byte at a time and whole: the outcome must
// not depend on how the socket cut the bytes.
TEST(AudioStreamParser, TableOfStreams)
{
    enum class Outcome { Waiting, Packets, Broken };
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<quint32> codec; // the header, once taken
        bool streams;
        bool known;
        int packets;                  // packets returned before the outcome
        Outcome outcome;
        bool endIsClean;              // finish() accepts the bytes as a whole stream
    };
    const quint64 config = quint64(1) << 63;
    const Case cases[] = {
        {"empty", {}, std::nullopt, false, false, 0, Outcome::Waiting, false},
        {"truncated header", QByteArray::fromHex("6f7075"), std::nullopt, false, false, 0, Outcome::Waiting, false},
        {"disabled", be32(0), 0u, false, false, 0, Outcome::Waiting, true},
        {"configuration error", be32(1), 1u, false, false, 0, Outcome::Waiting, true},
        {"unknown codec", be32(0x12345678), 0x12345678u, true, false, 0, Outcome::Waiting, true},
        {"aac is known but not opus", be32(0x00616163), 0x00616163u, true, true, 0, Outcome::Waiting, true},
        {"opus, OpusHead and two packets",
         be32(AudioCodecHeader::Opus) + packetBytes(config, StereoHead) + packetBytes(0, "\xfc\x01")
             + packetBytes(20000, "\xfc\x02"),
         AudioCodecHeader::Opus, true, true, 3, Outcome::Packets, true},
        {"truncated packet header", be32(AudioCodecHeader::Opus) + packetBytes(0, "ab").left(7),
         AudioCodecHeader::Opus, true, true, 0, Outcome::Waiting, false},
        {"truncated payload", be32(AudioCodecHeader::Opus) + packetBytes(0, 10, "abc"),
         AudioCodecHeader::Opus, true, true, 0, Outcome::Waiting, false},
        {"largest payload announced, not yet there",
         be32(AudioCodecHeader::Opus) + packetBytes(0, AudioStreamParser::MaxAudioPacketSize, "x"),
         AudioCodecHeader::Opus, true, true, 0, Outcome::Waiting, false},
        {"oversize length", be32(AudioCodecHeader::Opus) + packetBytes(0, AudioStreamParser::MaxAudioPacketSize + 1, ""),
         AudioCodecHeader::Opus, true, true, 0, Outcome::Broken, false},
        {"oversize after a good packet",
         be32(AudioCodecHeader::Opus) + packetBytes(0, "a") + packetBytes(0, 0xffffffffu, ""),
         AudioCodecHeader::Opus, true, true, 1, Outcome::Broken, false},
    };
    for (const Case &c : cases) {
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (byte by byte)" : " (whole)"));
            AudioStreamParser parser;
            std::optional<AudioCodecHeader> header;
            int packets = 0;
            Outcome outcome = Outcome::Waiting;
            auto drain = [&] {
                if (!header)
                    header = parser.takeCodecHeader();
                if (!header || !header->streams())
                    return;
                try {
                    while (parser.nextPacket())
                        ++packets;
                } catch (const Error &e) {
                    EXPECT_EQ(e.kind(), ErrorKind::StreamBroken);
                    outcome = Outcome::Broken;
                }
            };
            if (bytewise) {
                for (char b : c.bytes) {
                    if (outcome == Outcome::Broken)
                        break;
                    parser.feed(QByteArrayView(&b, 1));
                    drain();
                }
            } else {
                parser.feed(c.bytes);
                drain();
            }
            if (outcome != Outcome::Broken && packets > 0)
                outcome = Outcome::Packets;
            ASSERT_EQ(header.has_value(), c.codec.has_value());
            if (header) {
                EXPECT_EQ(header->codec, *c.codec);
                EXPECT_EQ(header->streams(), c.streams);
                EXPECT_EQ(header->isKnownCodec(), c.known);
            }
            EXPECT_EQ(packets, c.packets);
            EXPECT_EQ(outcome, c.outcome);
            if (outcome != Outcome::Broken) {
                bool clean = true;
                try {
                    parser.finish();
                } catch (const Error &) {
                    clean = false;
                }
                EXPECT_EQ(clean, c.endIsClean);
            }
        }
    }
}

TEST(AudioStreamParser, PacketsKeepTheirTimeAndPayload)
{
    AudioStreamParser parser;
    parser.feed(be32(AudioCodecHeader::Opus) + packetBytes(quint64(1) << 63, StereoHead)
                + packetBytes(123456, "\x01\x02\x03"));
    ASSERT_TRUE(parser.takeCodecHeader());
    const auto config = parser.nextPacket();
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->isConfiguration());
    EXPECT_EQ(config->data, StereoHead);
    const auto data = parser.nextPacket();
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->isConfiguration());
    EXPECT_EQ(data->pts, 123456u);
    EXPECT_EQ(data->data, QByteArray("\x01\x02\x03"));
    EXPECT_FALSE(parser.nextPacket());
}

TEST(OpusHead, TableOfHeaders)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool accepted;
        quint8 channels;
        quint16 preSkip;
    };
    QByteArray mono = StereoHead;
    mono[9] = 1;
    QByteArray surround = StereoHead;
    surround[9] = 6;
    surround[18] = 1;
    QByteArray noChannels = StereoHead;
    noChannels[9] = 0;
    QByteArray version16 = StereoHead;
    version16[8] = 0x10;
    QByteArray version15 = StereoHead;
    version15[8] = 0x0f;
    const Case cases[] = {
        {"stereo, pre-skip 312", StereoHead, true, 2, 312},
        {"mono", mono, true, 1, 312},
        {"longer than 19 bytes", StereoHead + "extra", true, 2, 312},
        {"minor version 15 is compatible", version15, true, 2, 312},
        {"18 bytes", StereoHead.left(18), false, 0, 0},
        {"empty", QByteArray(), false, 0, 0},
        {"bad magic", QByteArray("OpusTags") + StereoHead.mid(8), false, 0, 0},
        {"major version 1", version16, false, 0, 0},
        {"no channels", noChannels, false, 0, 0},
        {"surround mapping", surround, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.accepted) {
            try {
                OpusHead::parse(c.bytes);
                ADD_FAILURE() << "accepted";
            } catch (const Error &e) {
                EXPECT_EQ(e.kind(), ErrorKind::StreamBroken);
            }
            continue;
        }
        const OpusHead head = OpusHead::parse(c.bytes);
        EXPECT_EQ(head.channels, c.channels);
        EXPECT_EQ(head.preSkip, c.preSkip);
        EXPECT_EQ(head.inputSampleRate, 48000u);
        EXPECT_EQ(head.toBytes(), c.bytes.left(OpusHead::Size));
    }
}
