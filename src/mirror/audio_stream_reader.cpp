#include "mirror/audio_stream_reader.h"

namespace vexmira::mirror {

QCoro::Task<bool> AudioStreamReader::readChunk()
{
    if (_ended)
        co_return false;
    auto chunk = co_await _stream->read();
    if (!chunk) {
        _ended = true;
        co_return false;
    }
    _parser.feed(*chunk);
    co_return true;
}

QCoro::Task<std::optional<AudioCodecHeader>> AudioStreamReader::readCodecHeader()
{
    for (;;) {
        std::optional<AudioCodecHeader> header = _parser.takeCodecHeader();
        if (header)
            co_return header;
        if (!co_await readChunk())
            co_return std::nullopt;
    }
}

QCoro::Task<std::optional<VideoPacket>> AudioStreamReader::readPacket()
{
    for (;;) {
        std::optional<VideoPacket> packet = _parser.nextPacket();
        if (packet)
            co_return packet;
        if (!co_await readChunk()) {
            _parser.finish();
            co_return std::nullopt;
        }
    }
}

QCoro::Task<void> AudioStreamReader::drain()
{
    while (!_ended) {
        auto chunk = co_await _stream->read();
        if (!chunk)
            _ended = true;
    }
}

} // namespace vexmira::mirror
