#pragma once
// Incremental parser of the video socket's bytes. See video_stream.md beside this file.

#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vexmira::mirror {

// Turns the video socket's bytes, fed in whatever pieces they arrive, into the codec header
// and the packets that follow. Not thread-safe; one parser per socket.
class VideoStreamParser {
public:
    // Largest payload accepted. A phone's key frame at 1920 pixels and 8 Mbit/s is well under
    // a megabyte; a larger size means a corrupt stream, refused before any memory is reserved.
    static constexpr quint32 MaxPacketSize = 32 * 1024 * 1024;
    static constexpr int CodecHeaderSize = 12;
    static constexpr int PacketHeaderSize = 12;

    // Appends received bytes.
    void feed(QByteArrayView bytes);

    // The codec header once its 12 bytes are in, else nothing. Returns it only once.
    std::optional<VideoStreamMetadata> takeMetadata();

    // The next complete packet, or nothing while its bytes are still missing. Packets come
    // only after the codec header was taken. Fails with vexmira::Error when a header announces
    // a payload above MaxPacketSize; the parser is then unusable.
    std::optional<VideoPacket> nextPacket();

    // To be called when the socket ended: fails with vexmira::Error if a header or packet
    // was cut short.
    void finish() const;

    // Bytes received but not yet returned.
    qsizetype bufferedBytes() const { return _buffer.size() - _offset; }

private:
    const uchar *at(qsizetype offset) const;
    void consume(qsizetype count);

    QByteArray _buffer;
    qsizetype _offset = 0;
    bool _metadataTaken = false;
    bool _broken = false;
};

} // namespace vexmira::mirror
