#pragma once

#include <QByteArray>

#include <optional>

namespace vexmira::mirror {

// One unit of the video socket: a configuration packet (parameter sets) or a data packet
// (one encoded frame). `data` is H.264 Annex B either way.
struct VideoPacket {
    enum class Type { Configuration, Data };

    Type type = Type::Data;
    quint64 pts = 0;               // microseconds; data packets only
    std::optional<bool> keyframe;  // true when the key-frame bit was set, else absent
    QByteArray data;

    bool isConfiguration() const { return type == Type::Configuration; }

    friend bool operator==(const VideoPacket &, const VideoPacket &) = default;
};

} // namespace vexmira::mirror
