#include "mirror/video_stream_parser.h"

#include <QtEndian>

namespace vexmira::mirror {

std::optional<VideoStreamMetadata> VideoStreamParser::takeMetadata()
{
    const uchar *header = pendingHeader();
    if (!header)
        return std::nullopt;
    VideoStreamMetadata metadata;
    metadata.codec = qFromBigEndian<quint32>(header);
    metadata.width = qFromBigEndian<quint32>(header + 4);
    metadata.height = qFromBigEndian<quint32>(header + 8);
    headerTaken();
    return metadata;
}

} // namespace vexmira::mirror
