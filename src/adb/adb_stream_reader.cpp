/*
 * Re-cuts the chunks of an AdbStream into the sizes a caller asks for. The unread bytes are those
 * of _buffer from _offset on, and the read methods hand these out before they touch the stream, so
 * calls to different methods can be mixed without losing or reordering data. Once the buffer is
 * used up it is cleared and _offset goes back to 0.
 */
#include "adb/adb_stream_reader.h"

#include "core/error.h"

namespace vexmira::adb {

AdbStreamReader::AdbStreamReader(AdbStreamPtr stream) : _stream(std::move(stream)) {}

QCoro::Task<std::optional<QByteArray>> AdbStreamReader::readChunk()
{
    if (buffered() > 0) {
        QByteArray out = _buffer.mid(_offset);
        _buffer.clear();
        _offset = 0;
        co_return out;
    }
    co_return co_await _stream->read();
}

QCoro::Task<std::optional<QByteArray>> AdbStreamReader::readSome(qsizetype maxCount)
{
    Q_ASSERT(maxCount > 0);
    if (buffered() == 0) {
        auto chunk = co_await _stream->read();
        if (!chunk)
            co_return std::nullopt;
        _buffer = std::move(*chunk);
        _offset = 0;
    }
    QByteArray out;
    // The move needs an untouched buffer that fits whole. Otherwise a slice is cut: 10 buffered
    // bytes with maxCount 4 come out as 4, 4 and 2 over three calls.
    if (_offset == 0 && _buffer.size() <= maxCount) {
        out = std::move(_buffer); // the whole chunk, shared rather than copied
        _buffer = QByteArray();
    } else {
        out = _buffer.mid(_offset, maxCount);
        _offset += out.size();
        if (_offset == _buffer.size()) {
            _buffer.clear();
            _offset = 0;
        }
    }
    co_return out;
}

QCoro::Task<std::optional<QByteArray>> AdbStreamReader::tryReadExactly(qsizetype count)
{
    Q_ASSERT(count >= 0);
    // The buffer grows only by what arrived: a large count from the phone reserves nothing.
    while (buffered() < count) {
        auto chunk = co_await _stream->read();
        if (!chunk) {
            if (buffered() == 0)
                co_return std::nullopt;
            throw Error(QStringLiteral("Stream ended before %1 bytes could be read").arg(count),
                        ErrorKind::NetworkError);
        }
        // Dropping the consumed front first keeps the buffer from growing with bytes already
        // returned. With count 4, 1 byte unread and a chunk of 5, the buffer becomes 6 bytes; 4
        // are returned and 2 stay.
        if (_offset > 0) {
            _buffer.remove(0, _offset);
            _offset = 0;
        }
        _buffer.append(*chunk);
    }
    QByteArray out = _buffer.mid(_offset, count);
    _offset += count;
    if (_offset == _buffer.size()) {
        _buffer.clear();
        _offset = 0;
    }
    co_return out;
}

QCoro::Task<QByteArray> AdbStreamReader::readExactly(qsizetype count)
{
    if (count == 0)
        co_return QByteArray();
    auto out = co_await tryReadExactly(count);
    if (!out)
        throw Error(QStringLiteral("Stream ended before %1 bytes could be read").arg(count),
                    ErrorKind::NetworkError);
    co_return *out;
}

QCoro::Task<QByteArray> AdbStreamReader::readAll(qsizetype limit)
{
    QByteArray out;
    for (;;) {
        auto chunk = co_await readChunk();
        if (!chunk)
            co_return out;
        // Tested before the append, so out never grows past limit; exactly limit bytes still pass.
        if (out.size() + chunk->size() > limit)
            throw Error(QStringLiteral("Stream data exceeds %1 bytes").arg(limit));
        out.append(*chunk);
    }
}

} // namespace vexmira::adb
