/*
 * Converts the 19-byte Opus header between its wire form and a struct, with the same fixed offsets
 * and little-endian fields in both directions, so a header that parse() accepts comes back from
 * toBytes() as the same 19 bytes.
 */
#include "mirror/opus_head.h"

#include "core/error.h"

#include <QtEndian>

namespace vexmira::mirror {

namespace {
constexpr char Magic[] = "OpusHead";
} // namespace

OpusHead OpusHead::parse(QByteArrayView bytes)
{
    auto refuse = [](const char *why) {
        return Error(QStringLiteral("Invalid OpusHead: %1").arg(QLatin1String(why)), ErrorKind::StreamBroken);
    };
    // The length is checked first because the fixed offsets below read up to byte 18.
    if (bytes.size() < Size)
        throw refuse("too short");
    if (bytes.first(8) != QByteArrayView(Magic, 8))
        throw refuse("bad magic");
    const auto *b = reinterpret_cast<const uchar *>(bytes.data());
    OpusHead head;
    head.version = b[8];
    head.channels = b[9];
    head.preSkip = qFromLittleEndian<quint16>(b + 10);
    head.inputSampleRate = qFromLittleEndian<quint32>(b + 12);
    head.outputGain = qFromLittleEndian<qint16>(b + 16);
    head.mappingFamily = b[18];
    // Only the upper four bits count: versions 0 to 15 pass, 16 is refused.
    if (head.version >> 4 != 0)
        throw refuse("unsupported version");
    if (head.mappingFamily != 0 || head.channels < 1 || head.channels > 2)
        throw refuse("unsupported channel layout");
    return head;
}

QByteArray OpusHead::toBytes() const
{
    QByteArray out(Size, '\0');
    auto *b = reinterpret_cast<uchar *>(out.data());
    memcpy(b, Magic, 8);
    b[8] = version;
    b[9] = channels;
    qToLittleEndian<quint16>(preSkip, b + 10);
    qToLittleEndian<quint32>(inputSampleRate, b + 12);
    qToLittleEndian<qint16>(outputGain, b + 16);
    b[18] = mappingFamily;
    return out;
}

} // namespace vexmira::mirror
