#pragma once
// H.264 byte formats the recorder converts between: Annex B (start codes, as the phone sends
// them) and the length-prefixed form with an AVC decoder configuration record (ISO/IEC
// 14496-15), as Matroska stores them. See matroska.md beside this file.

#include <QByteArray>
#include <QByteArrayView>

namespace vexmira::recording::avc {

// Each unit of an Annex B payload (cut as mirror::annexb::splitNalUnits() cuts it) as a
// 4-byte big-endian length followed by the unit. Fails with vexmira::Error("Invalid data")
// where the cutting fails or the payload holds no unit.
QByteArray toLengthPrefixed(QByteArrayView payload);

// The AVC decoder configuration record (4-byte lengths, one SPS, one PPS) from the first
// SPS (type 7) and the first PPS (type 8) of an Annex B payload. Fails with
// vexmira::Error("Invalid data") when either is missing, the SPS is shorter than 4 bytes or
// a parameter set is longer than 65535 bytes.
QByteArray decoderConfigurationRecord(QByteArrayView payload);

} // namespace vexmira::recording::avc
