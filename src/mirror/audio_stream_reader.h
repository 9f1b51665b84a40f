#pragma once

#include "adb/adb_stream.h"
#include "mirror/audio_stream_parser.h"
#include "mirror/video_packet.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::mirror {

// Reads the audio socket: the codec header, then packets. Main thread; one reader.
class AudioStreamReader {
public:
    explicit AudioStreamReader(adb::AdbStreamPtr stream) : _stream(std::move(stream)) {}

    // The codec header; std::nullopt when the socket ends before its 4 bytes.
    QCoro::Task<std::optional<AudioCodecHeader>> readCodecHeader();
    // The next packet; std::nullopt when the socket ends between packets. Call only after a
    // header that streams(). Fails with vexmira::Error when it ends inside a packet or a
    // header announces an oversized payload.
    QCoro::Task<std::optional<VideoPacket>> readPacket();
    // Reads and drops everything until the socket ends (after a header that does not stream,
    // or once the player gave up): an unread stream would hold back the phone's other ones.
    QCoro::Task<void> drain();

    const adb::AdbStreamPtr &stream() const { return _stream; }

private:
    // Feeds the next chunk; false at the end of the socket.
    QCoro::Task<bool> readChunk();

    adb::AdbStreamPtr _stream;
    AudioStreamParser _parser;
    bool _ended = false;
};

} // namespace vexmira::mirror
