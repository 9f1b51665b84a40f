#pragma once

#include <QtGlobal>

namespace vexmira::mirror {

// The video socket's codec header.
struct VideoStreamMetadata {
    static constexpr quint32 H264 = 0x68323634; // "h264"
    static constexpr quint32 H265 = 0x68323635; // "h265"
    static constexpr quint32 AV1 = 0x00617631;  // "\0av1"

    quint32 codec = 0;
    quint32 width = 0;  // pixels, as encoded by the phone
    quint32 height = 0;

    friend bool operator==(const VideoStreamMetadata &, const VideoStreamMetadata &) = default;
};

} // namespace vexmira::mirror
