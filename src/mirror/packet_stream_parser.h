#pragma once
// The framing the server's video and audio sockets share: a codec header, then packets of a
// 12-byte header and a payload. See video_stream.md and audio_stream.md beside this file.

#include "mirror/video_packet.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vexmira::mirror {

// Turns a socket's bytes, fed in whatever pieces they arrive, into the codec header (read by
// the derived parser) and the packets that follow. Not thread-safe; one parser per socket.
class PacketStreamParser {
public:
    // Largest payload accepted. A phone's key frame at 1920 pixels and 8 Mbit/s is well under
    // a megabyte; a larger size means a corrupt stream, refused before any memory is reserved.
    static constexpr quint32 MaxPacketSize = 32 * 1024 * 1024;
    static constexpr int PacketHeaderSize = 12;

    // Appends received bytes.
    void feed(QByteArrayView bytes);

    // The next complete packet, or nothing while its bytes are still missing. Packets come
    // only after the codec header was taken. Fails with vexmira::Error (StreamBroken) when a
    // header announces a payload above the limit; the parser is then unusable.
    std::optional<VideoPacket> nextPacket();

    // To be called when the socket ended: fails with vexmira::Error if a header or packet
    // was cut short.
    void finish() const;

    // Bytes received but not yet returned.
    qsizetype bufferedBytes() const { return _buffer.size() - _offset; }

protected:
    // `name` ("video", "audio") goes into the error messages; `maxPacketSize` <= MaxPacketSize.
    PacketStreamParser(const char *name, int codecHeaderSize, quint32 maxPacketSize)
        : _name(name), _codecHeaderSize(codecHeaderSize), _maxPacketSize(maxPacketSize) {}

    // The codec header's bytes once all are in and it was not taken yet, else nullptr. The
    // caller reads them, then calls headerTaken().
    const uchar *pendingHeader() const;
    void headerTaken();
    bool hasHeader() const { return _headerTaken; }

private:
    const uchar *at(qsizetype offset) const;
    void consume(qsizetype count);

    const char *_name;
    int _codecHeaderSize;
    quint32 _maxPacketSize;
    QByteArray _buffer;
    qsizetype _offset = 0;
    bool _headerTaken = false;
    bool _broken = false;
};

} // namespace vexmira::mirror
