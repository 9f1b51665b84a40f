#pragma once
// Annex B byte streams of H.264: start codes and emulation prevention.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace vexmira::mirror::annexb {

// Cuts an Annex B payload into NAL units (still escaped), at each start code of two or more
// zero bytes followed by a byte 1; zero bytes that trail a unit are dropped. Fails with
// vexmira::Error("Invalid data") when the payload does not begin with a start code or holds
// a byte sequence that cannot occur in a NAL unit (00 00 00 or 00 00 02 that does not begin a
// start code). Empty units are skipped.
QList<QByteArrayView> splitNalUnits(QByteArrayView payload);

// The unit's raw bytes: each 00 00 03 becomes 00 00. Fails with vexmira::Error("Invalid data")
// when the byte after such an escape is above 3.
QByteArray removeEmulationPrevention(QByteArrayView nalUnit);

} // namespace vexmira::mirror::annexb
