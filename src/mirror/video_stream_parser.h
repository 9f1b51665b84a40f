#pragma once
// Incremental parser of the video socket's bytes. See video_stream.md beside this file.

#include "mirror/packet_stream_parser.h"
#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"

#include <optional>

namespace vexmira::mirror {

// Turns the video socket's bytes, fed in whatever pieces they arrive, into the codec header
// and the packets that follow (PacketStreamParser). Not thread-safe; one parser per socket.
class VideoStreamParser : public PacketStreamParser {
public:
    static constexpr int CodecHeaderSize = 12;

    VideoStreamParser() : PacketStreamParser("video", CodecHeaderSize, MaxPacketSize) {}

    // The codec header once its 12 bytes are in, else nothing. Returns it only once.
    std::optional<VideoStreamMetadata> takeMetadata();
};

} // namespace vexmira::mirror
