/*
 * Cuts a byte stream into a codec header and length-prefixed packets, however the bytes were split
 * on arrival. Bytes gather in one buffer, and an offset marks how much of it has been used. The
 * derived parser must take the codec header before packets come out; after that the caller repeats
 * nextPacket() until it returns nothing, then feeds more. A size over the limit breaks the parser
 * for good, since the next packet boundary is then unknown.
 */
#include "mirror/packet_stream_parser.h"

#include "core/error.h"

#include <QtEndian>

namespace vexmira::mirror {

namespace {
constexpr quint64 ConfigurationFlag = quint64(1) << 63;
constexpr quint64 KeyFrameFlag = quint64(1) << 62;
} // namespace

void PacketStreamParser::feed(QByteArrayView bytes)
{
    // Drop the consumed prefix before it grows beyond what is still pending, so the buffer
    // stays near one packet in size without moving bytes on every call.
    if (_offset > 0 && _offset >= _buffer.size() - _offset) {
        // With 1000 bytes held and 600 used, the 400 left move to the front; with 400 used nothing
        // moves yet.
        _buffer.remove(0, _offset);
        _offset = 0;
    }
    _buffer.append(bytes.data(), bytes.size());
}

const uchar *PacketStreamParser::at(qsizetype offset) const
{
    return reinterpret_cast<const uchar *>(_buffer.constData()) + _offset + offset;
}

void PacketStreamParser::consume(qsizetype count)
{
    _offset += count;
    if (_offset == _buffer.size()) {
        _buffer.clear();
        _offset = 0;
    }
}

const uchar *PacketStreamParser::pendingHeader() const
{
    if (_headerTaken || bufferedBytes() < _codecHeaderSize)
        return nullptr;
    // Points into the buffer, so it is valid only until the next feed() or headerTaken().
    return at(0);
}

void PacketStreamParser::headerTaken()
{
    consume(_codecHeaderSize);
    _headerTaken = true;
}

std::optional<VideoPacket> PacketStreamParser::nextPacket()
{
    if (_broken)
        throw Error(QStringLiteral("Invalid %1 packet size").arg(QLatin1String(_name)), ErrorKind::StreamBroken);
    if (!_headerTaken || bufferedBytes() < PacketHeaderSize)
        return std::nullopt;
    const quint64 ptsAndFlags = qFromBigEndian<quint64>(at(0));
    const quint32 size = qFromBigEndian<quint32>(at(8));
    if (size > _maxPacketSize) {
        _broken = true;
        throw Error(QStringLiteral("Invalid %1 packet size %2").arg(QLatin1String(_name)).arg(size),
                    ErrorKind::StreamBroken);
    }
    // Nothing is consumed until the payload is complete, so the same header is read again on the
    // next call.
    if (bufferedBytes() < PacketHeaderSize + qsizetype(size))
        return std::nullopt;

    VideoPacket packet;
    // Only the exact flag value, with the other bits zero, marks a configuration packet, which
    // leaves pts at its default.
    if (ptsAndFlags == ConfigurationFlag) {
        packet.type = VideoPacket::Type::Configuration;
    } else {
        packet.type = VideoPacket::Type::Data;
        packet.pts = ptsAndFlags & ~KeyFrameFlag;
        if (ptsAndFlags & KeyFrameFlag)
            packet.keyframe = true;
    }
    // The bytes are copied because consume() may clear the buffer they lie in.
    packet.data = QByteArray(reinterpret_cast<const char *>(at(PacketHeaderSize)), size);
    consume(PacketHeaderSize + size);
    return packet;
}

void PacketStreamParser::finish() const
{
    const QString name = QLatin1String(_name);
    const QString capitalised = name.left(1).toUpper() + name.mid(1);
    if (bufferedBytes() > 0)
        throw Error(QStringLiteral("%1 stream ended inside a packet").arg(capitalised), ErrorKind::StreamBroken);
    if (!_headerTaken)
        throw Error(QStringLiteral("%1 stream ended before its codec header").arg(capitalised),
                    ErrorKind::StreamBroken);
}

} // namespace vexmira::mirror
