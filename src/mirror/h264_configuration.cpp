/*
 * Finds the first SPS in an Annex B payload and works out the picture size and codec string from
 * it. The payload is split into units, the escapes are removed from the chosen one, and its fields
 * are then read strictly in order. Even values nobody keeps must be consumed, since each field
 * starts where the previous one ended. Bad input ends in a thrown Error, so no half-filled
 * configuration is returned.
 */
#include "mirror/h264_configuration.h"

#include "core/error.h"
#include "mirror/annex_b.h"
#include "mirror/h264_bit_reader.h"

#include <optional>

namespace vexmira::mirror {

namespace {

constexpr int SpsType = 7;
constexpr int PpsType = 8;
// Generous bounds: a real stream is far below them; they keep the arithmetic in range.
constexpr uint32_t MaxMacroblocks = 1024;

[[noreturn]] void invalidData()
{
    throw Error(QStringLiteral("Invalid data"));
}

bool hasChromaInfo(uint8_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// Reads chroma format, bit depths and scaling lists of the high profiles; returns whether
// the colour planes are coded separately.
bool readChromaInfo(H264BitReader &r, H264Configuration &c)
{
    c.chromaFormatIdc = r.ue();
    if (c.chromaFormatIdc > 3)
        invalidData();
    // The flag is in the stream only for format 3; the short circuit keeps other formats from
    // consuming a bit.
    const bool separateColourPlanes = c.chromaFormatIdc == 3 && r.flag();
    if (r.ue() > 6 || r.ue() > 6) // bit_depth_luma_minus8, bit_depth_chroma_minus8
        invalidData();
    r.flag(); // qpprime_y_zero_transform_bypass_flag
    if (r.flag()) { // seq_scaling_matrix_present_flag
        // Each list has its own presence flag; the first six hold 16 entries, the rest 64.
        const int lists = c.chromaFormatIdc != 3 ? 8 : 12;
        for (int i = 0; i < lists; ++i) {
            if (r.flag())
                r.skipScalingList(i < 6 ? 16 : 64);
        }
    }
    return separateColourPlanes;
}

void skipPictureOrderCount(H264BitReader &r)
{
    if (r.ue() > 12) // log2_max_frame_num_minus4
        invalidData();
    // Type 2 carries no further fields, so it passes through without reading anything.
    const uint32_t type = r.ue();
    if (type == 0) {
        if (r.ue() > 12) // log2_max_pic_order_cnt_lsb_minus4
            invalidData();
    } else if (type == 1) {
        r.flag();
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        if (cycle > 255)
            invalidData();
        for (uint32_t i = 0; i < cycle; ++i)
            r.se();
    } else if (type != 2) {
        invalidData();
    }
}

void computeSize(H264Configuration &c, bool separateColourPlanes)
{
    // Separately coded planes are cropped like monochrome, in single luma samples.
    const uint32_t chromaArrayType = separateColourPlanes ? 0 : c.chromaFormatIdc;
    const uint32_t fieldFactor = c.frameMbsOnly ? 1 : 2;
    uint32_t cropUnitX = 1;
    uint32_t cropUnitY = fieldFactor;
    if (chromaArrayType != 0) {
        cropUnitX = chromaArrayType == 3 ? 1 : 2;
        cropUnitY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
    }
    // Summed in 64 bits so that huge offsets cannot wrap past the check below. With 4:2:0 frames
    // 1088 lines high, cropBottom 4 removes 2 * 4 = 8 lines and leaves 1080.
    const uint64_t cropX = uint64_t(cropUnitX) * (uint64_t(c.cropLeft) + c.cropRight);
    const uint64_t cropY = uint64_t(cropUnitY) * (uint64_t(c.cropTop) + c.cropBottom);
    if (cropX >= c.encodedWidth || cropY >= c.encodedHeight)
        invalidData();
    c.croppedWidth = uint32_t(c.encodedWidth - cropX);
    c.croppedHeight = uint32_t(c.encodedHeight - cropY);
}

H264Configuration parseSps(QByteArrayView unit)
{
    // The reader keeps only a view, so this buffer has to outlive it.
    const QByteArray raw = annexb::removeEmulationPrevention(unit);
    H264BitReader r(raw);
    if (r.bits(1) != 0 || r.bits(2) == 0 || r.bits(5) != SpsType)
        invalidData();
    H264Configuration c;
    c.profileIndication = uint8_t(r.bits(8));
    c.constraintSet = uint8_t(r.bits(8));
    if (c.constraintSet & 0x03) // reserved_zero_2bits
        invalidData();
    c.levelIndication = uint8_t(r.bits(8));
    if (r.ue() > 31) // seq_parameter_set_id
        invalidData();
    // Profiles without these fields skip the call and keep the default chroma format 1, which the
    // crop units depend on.
    const bool separateColourPlanes = hasChromaInfo(c.profileIndication) && readChromaInfo(r, c);
    skipPictureOrderCount(r);
    r.ue();   // max_num_ref_frames
    r.flag(); // gaps_in_frame_num_value_allowed_flag
    // The largest code is 2^32 - 2, so adding 1 cannot wrap to 0 and slip under the limit.
    const uint32_t widthInMbs = r.ue() + 1;
    const uint32_t heightInMapUnits = r.ue() + 1;
    if (widthInMbs > MaxMacroblocks || heightInMapUnits > MaxMacroblocks)
        invalidData();
    c.frameMbsOnly = r.flag();
    if (!c.frameMbsOnly)
        r.flag(); // mb_adaptive_frame_field_flag
    r.flag();     // direct_8x8_inference_flag
    if (r.flag()) { // frame_cropping_flag
        c.cropLeft = r.ue();
        c.cropRight = r.ue();
        c.cropTop = r.ue();
        c.cropBottom = r.ue();
    }
    c.encodedWidth = widthInMbs * 16;
    // When fields are allowed, a map unit covers two macroblock rows: 34 units give 34 * 2 * 16 =
    // 1088 lines.
    c.encodedHeight = heightInMapUnits * (c.frameMbsOnly ? 1 : 2) * 16;
    computeSize(c, separateColourPlanes);
    return c;
}

} // namespace

QString H264Configuration::codecString() const
{
    // toUpper() also changes the prefix, hence the replacement that restores it.
    return QStringLiteral("avc1.%1%2%3")
        .arg(profileIndication, 2, 16, QLatin1Char('0'))
        .arg(constraintSet, 2, 16, QLatin1Char('0'))
        .arg(levelIndication, 2, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("AVC1."), QStringLiteral("avc1."));
}

H264Configuration H264Configuration::parse(QByteArrayView annexB)
{
    std::optional<QByteArrayView> sps;
    bool hasPps = false;
    for (QByteArrayView unit : annexb::splitNalUnits(annexB)) {
        const int type = uchar(unit[0]) & 0x1f;
        if (type == SpsType && !sps)
            sps = unit;
        else if (type == PpsType)
            hasPps = true;
    }
    // The PPS only has to be present; its content is not read.
    if (!sps || !hasPps)
        invalidData();
    return parseSps(*sps);
}

} // namespace vexmira::mirror
