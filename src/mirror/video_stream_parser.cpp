#include "mirror/video_stream_parser.h"

#include "core/error.h"

#include <QtEndian>

namespace vexmira::mirror {

namespace {
constexpr quint64 ConfigurationFlag = quint64(1) << 63;
constexpr quint64 KeyFrameFlag = quint64(1) << 62;
} // namespace

void VideoStreamParser::feed(QByteArrayView bytes)
{
    // Drop the consumed prefix before it grows beyond what is still pending, so the buffer
    // stays near one packet in size without moving bytes on every call.
    if (_offset > 0 && _offset >= _buffer.size() - _offset) {
        _buffer.remove(0, _offset);
        _offset = 0;
    }
    _buffer.append(bytes.data(), bytes.size());
}

const uchar *VideoStreamParser::at(qsizetype offset) const
{
    return reinterpret_cast<const uchar *>(_buffer.constData()) + _offset + offset;
}

void VideoStreamParser::consume(qsizetype count)
{
    _offset += count;
    if (_offset == _buffer.size()) {
        _buffer.clear();
        _offset = 0;
    }
}

std::optional<VideoStreamMetadata> VideoStreamParser::takeMetadata()
{
    if (_metadataTaken || bufferedBytes() < CodecHeaderSize)
        return std::nullopt;
    VideoStreamMetadata metadata;
    metadata.codec = qFromBigEndian<quint32>(at(0));
    metadata.width = qFromBigEndian<quint32>(at(4));
    metadata.height = qFromBigEndian<quint32>(at(8));
    consume(CodecHeaderSize);
    _metadataTaken = true;
    return metadata;
}

std::optional<VideoPacket> VideoStreamParser::nextPacket()
{
    if (_broken)
        throw Error(QStringLiteral("Invalid video packet size"), ErrorKind::StreamBroken);
    if (!_metadataTaken || bufferedBytes() < PacketHeaderSize)
        return std::nullopt;
    const quint64 ptsAndFlags = qFromBigEndian<quint64>(at(0));
    const quint32 size = qFromBigEndian<quint32>(at(8));
    if (size > MaxPacketSize) {
        _broken = true;
        throw Error(QStringLiteral("Invalid video packet size %1").arg(size), ErrorKind::StreamBroken);
    }
    if (bufferedBytes() < PacketHeaderSize + qsizetype(size))
        return std::nullopt;

    VideoPacket packet;
    if (ptsAndFlags == ConfigurationFlag) {
        packet.type = VideoPacket::Type::Configuration;
    } else {
        packet.type = VideoPacket::Type::Data;
        packet.pts = ptsAndFlags & ~KeyFrameFlag;
        if (ptsAndFlags & KeyFrameFlag)
            packet.keyframe = true;
    }
    packet.data = QByteArray(reinterpret_cast<const char *>(at(PacketHeaderSize)), size);
    consume(PacketHeaderSize + size);
    return packet;
}

void VideoStreamParser::finish() const
{
    if (bufferedBytes() > 0)
        throw Error(QStringLiteral("Video stream ended inside a packet"), ErrorKind::StreamBroken);
    if (!_metadataTaken)
        throw Error(QStringLiteral("Video stream ended before its codec header"), ErrorKind::StreamBroken);
}

} // namespace vexmira::mirror
