/*
 * Repackages H.264 from start codes to the layout Matroska stores. Both conversions cut the
 * payload into NAL units first and copy the units unchanged; one puts a length before each, the
 * other picks out the parameter sets a decoder needs before the first frame.
 */
#include "mirror/recording/avc_format.h"

#include "core/error.h"
#include "mirror/annex_b.h"

namespace vexmira::recording::avc {

namespace {

Error invalidData()
{
    return Error(QStringLiteral("Invalid data"));
}

void appendBigEndian(QByteArray &out, quint32 value, int width)
{
    // Takes the highest byte first: 300 in width 2 gives 0x01, 0x2C.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

} // namespace

QByteArray toLengthPrefixed(QByteArrayView payload)
{
    const QList<QByteArrayView> units = mirror::annexb::splitNalUnits(payload);
    if (units.isEmpty())
        throw invalidData();
    QByteArray out;
    qsizetype total = 0;
    for (const QByteArrayView &unit : units)
        total += 4 + unit.size();
    out.reserve(total);
    for (const QByteArrayView &unit : units) {
        appendBigEndian(out, quint32(unit.size()), 4);
        out.append(unit.data(), unit.size());
    }
    return out;
}

QByteArray decoderConfigurationRecord(QByteArrayView payload)
{
    QByteArrayView sps, pps;
    for (const QByteArrayView &unit : mirror::annexb::splitNalUnits(payload)) {
        // The low five bits hold the unit type: 0x67 gives 7 (SPS), 0x68 gives 8 (PPS).
        const int type = uchar(unit[0]) & 0x1F;
        if (type == 7 && sps.isNull())
            sps = unit;
        else if (type == 8 && pps.isNull())
            pps = unit;
    }
    // The record copies SPS bytes 1 to 3 and has 16-bit length fields, hence these bounds.
    if (sps.size() < 4 || pps.isEmpty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF)
        throw invalidData();
    QByteArray record;
    record.append(char(1));
    record.append(sps.data() + 1, 3); // profile_idc, constraint flags, level_idc
    record.append(char(0xFF));        // 4-byte NAL lengths
    record.append(char(0xE1));        // one SPS
    appendBigEndian(record, quint32(sps.size()), 2);
    record.append(sps.data(), sps.size());
    record.append(char(1)); // one PPS
    appendBigEndian(record, quint32(pps.size()), 2);
    record.append(pps.data(), pps.size());
    return record;
}

} // namespace vexmira::recording::avc
