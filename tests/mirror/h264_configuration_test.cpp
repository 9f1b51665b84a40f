#include "core/error.h"
#include "mirror/annex_b.h"
#include "mirror/h264_bit_reader.h"
#include "mirror/h264_configuration.h"
#include "mirror/h264_clip.h"

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::mirror;
using vexmira::test::H264Clip;

namespace {

// SPS of a 1920x1080 constrained baseline stream from libx264 (level 4.0): 120x68
// macroblocks cropped by 4 rows at the bottom, with a VUI that needs two escapes; then a PPS.
const QByteArray Sps1080 =
    QByteArray::fromHex("000000016742c028d900780227e5c044000003000400000300f03c60c920");
const QByteArray Pps = QByteArray::fromHex("0000000168cb83cb20");

QString invalidDataOf(const QByteArray &payload)
{
    try {
        H264Configuration::parse(payload);
    } catch (const Error &e) {
        return e.message();
    }
    return QStringLiteral("(parsed)");
}

} // namespace

TEST(AnnexB, SplitsAtStartCodesOfAnyLength)
{
    const QByteArray payload = QByteArray::fromHex("00000001 6742 000001 68ce 0000000001 65aa00bb 0000");
    const auto units = annexb::splitNalUnits(payload);
    ASSERT_EQ(units.size(), 3);
    EXPECT_EQ(units[0].toByteArray().toHex(), "6742");
    EXPECT_EQ(units[1].toByteArray().toHex(), "68ce");
    EXPECT_EQ(units[2].toByteArray().toHex(), "65aa00bb") << "trailing zeros dropped";
}

TEST(AnnexB, RemovesEmulationPreventionAndRefusesBadSequences)
{
    struct Case {
        const char *name;
        const char *hex;
        const char *raw; // nullptr: "Invalid data"
    };
    const Case cases[] = {
        {"one escape", "650000030100", "6500000100"},
        {"escape before 03", "00000303", "000003"},
        {"two escapes", "0000030000030200", "00000000 0200"},
        {"escape at the very end", "aa000003", "aa0000"},
        {"escape before a byte above 3", "0000030400", nullptr},
        {"00 00 02 without escape", "aa000002", nullptr},
        {"no escape needed", "0001020304", "0001020304"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray unit = QByteArray::fromHex(c.hex);
        if (c.raw) {
            EXPECT_EQ(annexb::removeEmulationPrevention(unit).toHex(), QByteArray::fromHex(c.raw).toHex());
        } else {
            EXPECT_THROW(annexb::removeEmulationPrevention(unit), Error);
        }
    }
}

TEST(H264Configuration, ReadsTheCroppedSizeAndCodecString)
{
    const H264Configuration c = H264Configuration::parse(Sps1080 + Pps);
    EXPECT_EQ(c.encodedWidth, 1920u);
    EXPECT_EQ(c.encodedHeight, 1088u);
    EXPECT_EQ(c.cropBottom, 4u);
    EXPECT_EQ(c.croppedWidth, 1920u);
    EXPECT_EQ(c.croppedHeight, 1080u);
    EXPECT_EQ(c.codecString(), QStringLiteral("avc1.42C028"));
}

TEST(H264Configuration, RefusesMalformedPayloadsWithInvalidData)
{
    QByteArray badForbidden = Sps1080;
    badForbidden[4] = char(0xe7);
    QByteArray noReference = Sps1080;
    noReference[4] = char(0x07);
    QByteArray reservedBits = Sps1080;
    reservedBits[6] = char(0xc1);
    struct Case {
        const char *name;
        QByteArray payload;
    };
    const Case cases[] = {
        {"empty", {}},
        {"no start code first", QByteArray::fromHex("67428028") + Pps},
        {"a single zero before 1", QByteArray::fromHex("000167428028") + Pps},
        {"no PPS", Sps1080},
        {"no SPS", Pps},
        {"forbidden bit set", badForbidden + Pps},
        {"reference indication 0", noReference + Pps},
        {"reserved constraint bits set", reservedBits + Pps},
        {"SPS cut short", Sps1080.left(12) + Pps},
        {"00 00 00 inside a unit", QByteArray::fromHex("000000016742000000aa") + Pps},
        {"bad escape inside the SPS", QByteArray::fromHex("0000000167428028000003ff") + Pps},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalidDataOf(c.payload), QStringLiteral("Invalid data"));
    }
}

TEST(H264BitReader, ReadsExpGolombCodes)
{
    // 1 | 010 | 011 | 00100 | 00101 -> ue 0, 1, 2, 3 then se of 4 = -2
    const QByteArray bytes = QByteArray::fromHex("a6 42 80");
    H264BitReader r(bytes); // views the bytes: they must outlive it
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_EQ(r.ue(), 1u);
    EXPECT_EQ(r.ue(), 2u);
    EXPECT_EQ(r.ue(), 3u);
    EXPECT_EQ(r.se(), -2);
    EXPECT_THROW(r.bits(8), Error);
    const QByteArray zeros(5, 0);
    H264BitReader tooLong(zeros);
    EXPECT_THROW(tooLong.ue(), Error);
}

// Streams made by libx264 now, checked against what ffprobe reads from the same file.
TEST(H264Configuration, AgreesWithFfprobe)
{
    struct Case {
        const char *name;
        const char *size;
        QStringList args;
        int profile;
        bool progressive;
    };
    const Case cases[] = {
        {"phone portrait", "1080x2400", {"-profile:v", "baseline"}, 66, true},
        {"1080p cropped to 1080 rows", "1920x1080", {"-profile:v", "main"}, 77, true},
        {"odd sizes in 4:4:4", "401x303", {"-pix_fmt", "yuv444p", "-profile:v", "high444"}, 244, true},
        {"high profile with scaling lists", "720x1280", {"-profile:v", "high", "-x264-params", "cqm=jvt"}, 100, true},
        {"field coding", "720x576", {"-profile:v", "high", "-flags", "+ildct+ilme", "-x264-params", "interlaced=1:tff=1"}, 100, false},
        {"field coding in 4:2:2 with cropping", "718x486", {"-pix_fmt", "yuv422p", "-profile:v", "high422", "-x264-params", "interlaced=1"}, 122, false},
        {"small odd macroblock count", "98x34", {}, 100, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const H264Clip clip = H264Clip::make(QStringLiteral("testsrc=size=%1:rate=30").arg(c.size), 2, c.args);
        ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
        const auto probe = clip.probe();
        const H264Configuration conf = H264Configuration::parse(clip.bytes);
        EXPECT_EQ(std::to_string(conf.croppedWidth), probe.value("width").toStdString());
        EXPECT_EQ(std::to_string(conf.croppedHeight), probe.value("height").toStdString());
        EXPECT_EQ(std::to_string(conf.levelIndication), probe.value("level").toStdString());
        EXPECT_EQ(conf.encodedWidth, (conf.croppedWidth + 15) / 16 * 16);
        EXPECT_EQ(conf.profileIndication, c.profile);
        EXPECT_EQ(conf.frameMbsOnly, c.progressive);
        EXPECT_EQ(QStringLiteral("%1x%2").arg(conf.croppedWidth).arg(conf.croppedHeight), QString(c.size));
    }
}
