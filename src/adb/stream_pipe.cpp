#include "adb/stream_pipe.h"

namespace vexmira::adb {

StreamPipe::StreamPipe(Acknowledge acknowledge, Listener listener)
    : _acknowledge(std::move(acknowledge)), _listener(std::move(listener))
{
}

StreamPipe::Pushed StreamPipe::push(QByteArray chunk, qint64 arrivedUs, uint32_t receiveWindow)
{
    const qsizetype length = chunk.size();
    std::lock_guard lock(_mutex);
    if (_dropping || _ended)
        return {true, length};
    if (_chunks.empty()) {
        _chunks.push_back({std::move(chunk), arrivedUs});
        return {true, length};
    }
    const bool beyond = receiveWindow == 0 ? _unacknowledgedChunks + 1 > 1
                                           : _unacknowledgedBytes + length > int64_t(receiveWindow);
    if (beyond)
        return {false, -1};
    _unacknowledgedBytes += length;
    ++_unacknowledgedChunks;
    _chunks.push_back({std::move(chunk), arrivedUs});
    return {true, -1};
}

void StreamPipe::adopt(std::deque<QByteArray> chunks, qsizetype unacknowledged, qint64 arrivedUs)
{
    std::lock_guard lock(_mutex);
    for (QByteArray &c : chunks) {
        if (!_chunks.empty() && unacknowledged > 0) {
            _unacknowledgedBytes += c.size();
            ++_unacknowledgedChunks;
            --unacknowledged;
        }
        _chunks.push_back({std::move(c), arrivedUs});
    }
}

void StreamPipe::end()
{
    {
        std::lock_guard lock(_mutex);
        if (_ended)
            return;
        _ended = true;
    }
    notify();
}

void StreamPipe::dropFurther()
{
    std::lock_guard lock(_mutex);
    _dropping = true;
}

void StreamPipe::notify()
{
    if (_listener)
        _listener();
}

std::optional<StreamPipe::Chunk> StreamPipe::take()
{
    std::optional<Chunk> out;
    qsizetype acknowledgeBytes = -1;
    {
        std::lock_guard lock(_mutex);
        if (_chunks.empty())
            return std::nullopt;
        out = std::move(_chunks.front());
        _chunks.pop_front();
        // The next chunk is now the read-ahead: its sender may go on.
        if (!_chunks.empty() && _unacknowledgedChunks > 0) {
            acknowledgeBytes = _chunks.front().data.size();
            _unacknowledgedBytes -= acknowledgeBytes;
            --_unacknowledgedChunks;
            if (_dropping || _ended)
                acknowledgeBytes = -1;
        }
    }
    if (acknowledgeBytes >= 0)
        _acknowledge(acknowledgeBytes);
    return out;
}

bool StreamPipe::ended() const
{
    std::lock_guard lock(_mutex);
    return _ended && _chunks.empty();
}

} // namespace vexmira::adb
