#include "mirror/audio_stream_parser.h"

#include <QtEndian>

namespace vexmira::mirror {

std::optional<AudioCodecHeader> AudioStreamParser::takeCodecHeader()
{
    const uchar *header = pendingHeader();
    if (!header)
        return std::nullopt;
    AudioCodecHeader codec{qFromBigEndian<quint32>(header)};
    headerTaken();
    return codec;
}

} // namespace vexmira::mirror
