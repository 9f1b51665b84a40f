/*
 * Checks the byte formats a recording is built from: H.264 units with length prefixes, the decoder
 * configuration record, and EBML sizes. Both avc functions take an Annex B payload, where start
 * codes separate the units, and report bad input by throwing Error with "Invalid data". The
 * expected bytes are written out by hand, so the tests do not depend on a decoder.
 */
#include "core/error.h"
#include "mirror/recording/avc_format.h"
#include "mirror/recording/ebml.h"

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::recording;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(AvcFormat, AnnexBBecomesFourByteLengths)
{
    struct Case {
        const char *name;
        QByteArray annexB;
        QByteArray lengthPrefixed;
    };
    // In the fourth case the unit is 65 01; the four zeros and the 01 after it form the next start
    // code, so its length is 2. In the last case the 03 escape byte is kept and counted, giving 6.
    const Case cases[] = {
        {"4-byte start code", hex("0000000165aabb"), hex("0000000365aabb")},
        {"3-byte start code", hex("00000165aabb"), hex("0000000365aabb")},
        {"two units, mixed start codes", hex("00000001419a0000014101"),
         hex("00000002419a000000024101")},
        {"zeros before the next start code belong to it", hex("0000016501000000000141"),
         hex("0000000265010000000141")},
        {"escaped bytes stay as they are", hex("000001650000030102"), hex("00000006650000030102")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(avc::toLengthPrefixed(c.annexB).toHex(), c.lengthPrefixed.toHex()) << c.name;
}

TEST(AvcFormat, MalformedAnnexBIsInvalidData)
{
    const QByteArray cases[] = {
        hex("65aabb"),         // no start code in front
        hex("000165"),         // a single zero is not a start code
        hex("00000001"),       // a start code and no unit
        hex("0000016500000002"),   // 00 00 02 cannot occur in a unit
        QByteArray(),
    };
    for (const QByteArray &payload : cases) {
        try {
            avc::toLengthPrefixed(payload);
            ADD_FAILURE() << "accepted " << payload.toHex().constData();
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), "Invalid data") << payload.toHex().constData();
        }
    }
}

TEST(AvcFormat, ConfigurationRecordFromFirstSpsAndPps)
{
    const QByteArray sps = hex("6742c00ada11ec04");
    const QByteArray pps = hex("68ce0fc8");
    const QByteArray laterSps = hex("6764001fac");
    const QByteArray payload = hex("00000001") + sps + hex("00000001") + pps + hex("000001")
        + laterSps + hex("00000001") + hex("68aa");
    // After version 01 come bytes 1 to 3 of the SPS, 42 c0 0a. ff announces four-byte lengths and
    // e1 one SPS; its length 0008, the SPS, one PPS and its length 0004 follow. The later SPS and
    // PPS leave no trace.
    EXPECT_EQ(avc::decoderConfigurationRecord(payload).toHex(),
              (hex("0142c00affe10008") + sps + hex("010004") + pps).toHex());

    // The third SPS has only three bytes, too few to supply the three that the record copies from
    // behind its header byte.
    for (const QByteArray &bad : {hex("00000001") + sps, hex("00000001") + pps,
                                  hex("000000016742c0") + hex("00000001") + pps}) {
        try {
            avc::decoderConfigurationRecord(bad);
            ADD_FAILURE() << "accepted " << bad.toHex().constData();
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), "Invalid data");
        }
    }
}

TEST(Ebml, SizesUseTheMarkerBitOfTheirWidth)
{
    struct Case {
        uint64_t value;
        int width; // 0: shortest
        const char *bytes;
    };
    // A width of n bytes leaves 7 * n bits for the value, and the all-ones pattern is reserved.
    // One byte thus ends at 126, and 127 needs two: 407f. In the same way 16383 moves on to three.
    const Case cases[] = {
        {0, 0, "80"},          {126, 0, "fe"},         {127, 0, "407f"},
        {16382, 0, "7ffe"},    {16383, 0, "203fff"},   {5, 2, "4005"},
        {5, 8, "0100000000000005"},
    };
    for (const Case &c : cases) {
        const QByteArray got = c.width ? ebml::size(c.value, c.width) : ebml::size(c.value);
        EXPECT_EQ(got.toHex(), QByteArray(c.bytes)) << c.value;
    }
    EXPECT_THROW(ebml::size(127, 1), Error); // all ones is reserved for "unknown"
    // 12 is the size of the whole element: one id byte, eight size bytes and the 3 bytes of
    // content they announce.
    EXPECT_EQ(ebml::voidElement(12).toHex(), QByteArray("ec0100000000000003000000"));
}

} // namespace
