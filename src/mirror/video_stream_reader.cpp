#include "mirror/video_stream_reader.h"

namespace vexmira::mirror {

QCoro::Task<std::optional<VideoStreamMetadata>> VideoStreamReader::readMetadata()
{
    while (!_metadata) {
        _metadata = _parser.takeMetadata();
        if (_metadata)
            break;
        if (_ended)
            co_return std::nullopt;
        auto chunk = co_await _stream->read();
        if (chunk)
            _parser.feed(*chunk);
        else
            _ended = true;
    }
    // A local copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the
    // member (every compiler; tests/core/coroutine_faults: return_member).
    std::optional<VideoStreamMetadata> metadata = _metadata;
    co_return metadata;
}

QCoro::Task<std::optional<VideoPacket>> VideoStreamReader::readPacket()
{
    std::optional<VideoStreamMetadata> metadata = co_await readMetadata();
    if (!metadata)
        co_return std::nullopt;
    for (;;) {
        std::optional<VideoPacket> packet = _parser.nextPacket();
        if (packet)
            co_return packet;
        if (_ended) {
            _parser.finish();
            co_return std::nullopt;
        }
        auto chunk = co_await _stream->read();
        if (chunk)
            _parser.feed(*chunk);
        else
            _ended = true;
    }
}

} // namespace vexmira::mirror
