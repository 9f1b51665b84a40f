#pragma once
// H.264 byte formats the recorder converts between: Annex B (start codes, as the phone sends
// them) and the length-prefixed form with an AVC decoder configuration record (ISO/IEC
// 14496-15), as Matroska stores them. See matroska.md beside this file.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace vexmira::recording::avc {

// The NAL units of an Annex B payload, start codes removed (views into `payload`). A start
// code is two or more zero bytes followed by a byte 1; zero bytes before the next start code
// belong to it. Fails with vexmira::Error("Invalid data") unless the payload begins with a
// start code or when a unit is empty.
QList<QByteArrayView> splitNalUnits(QByteArrayView payload);

// Each unit of an Annex B payload as a 4-byte big-endian length followed by the unit.
// Fails like splitNalUnits().
QByteArray toLengthPrefixed(QByteArrayView payload);

// The AVC decoder configuration record (4-byte lengths, one SPS, one PPS) from the first
// SPS (type 7) and the first PPS (type 8) of an Annex B payload. Fails with
// vexmira::Error("Invalid data") when either is missing, the SPS is shorter than 4 bytes or
// a parameter set is longer than 65535 bytes.
QByteArray decoderConfigurationRecord(QByteArrayView payload);

} // namespace vexmira::recording::avc
