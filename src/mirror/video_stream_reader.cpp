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
    co_return _metadata;
}

QCoro::Task<std::optional<VideoPacket>> VideoStreamReader::readPacket()
{
    if (!co_await readMetadata())
        co_return std::nullopt;
    for (;;) {
        if (auto packet = _parser.nextPacket())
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
