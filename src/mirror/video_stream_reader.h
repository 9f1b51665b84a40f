#pragma once

#include "adb/adb_stream.h"
#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"
#include "mirror/video_stream_parser.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::mirror {

// Reads the video socket: the codec header, then packets. Main thread; one reader.
//
// The socket's bytes come off the link on the connection's link thread (the link is never
// left unread while this thread is busy), and are parsed here, on the main thread, because
// the decoder takes its packets here (VideoStreamDecoder::write) and its back-pressure
// (hasRoom(), waitForRoom()) is what holds the phone's encoder back through this stream's
// flow control: a packet is taken from the stream only once the decoder has room.
class VideoStreamReader {
public:
    explicit VideoStreamReader(adb::AdbStreamPtr stream) : _stream(std::move(stream)) {}

    // The codec header; std::nullopt when the socket ends before it is complete. Read once;
    // later calls return the same header.
    QCoro::Task<std::optional<VideoStreamMetadata>> readMetadata();
    // The next packet; std::nullopt when the socket ends between packets. Fails with
    // vexmira::Error when it ends inside a packet or a header announces an oversized payload.
    QCoro::Task<std::optional<VideoPacket>> readPacket();

    const adb::AdbStreamPtr &stream() const { return _stream; }

private:
    adb::AdbStreamPtr _stream;
    VideoStreamParser _parser;
    std::optional<VideoStreamMetadata> _metadata;
    bool _ended = false;
};

} // namespace vexmira::mirror
