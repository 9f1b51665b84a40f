#pragma once

#include "adb/adb_stream.h"
#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"
#include "mirror/video_stream_parser.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::mirror {

// Reads the video socket: the codec header, then packets. Main thread; one reader.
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
