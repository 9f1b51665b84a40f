#pragma once
// Reads an AdbStream as a byte stream: exact counts across chunk boundaries.

#include "adb/adb_stream.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::adb {

// A buffer in front of one AdbStream, for protocols that read fixed-size fields (the sync
// protocol, the video socket, the control socket). Holds at most one chunk of the stream
// beyond what was asked for. Main thread; one reader at a time.
class AdbStreamReader {
public:
    explicit AdbStreamReader(AdbStreamPtr stream);

    // Exactly `count` bytes. Fails with "Stream ended before N bytes could be read"
    // (NetworkError) when the stream ends first. count must be >= 0.
    QCoro::Task<QByteArray> readExactly(qsizetype count);

    // Exactly `count` bytes, or std::nullopt when the stream ends cleanly before the first
    // of them; ending in the middle fails as readExactly() does.
    QCoro::Task<std::optional<QByteArray>> tryReadExactly(qsizetype count);

    // The buffered bytes, or else the stream's next chunk; std::nullopt at the end.
    QCoro::Task<std::optional<QByteArray>> readChunk();

    // Like readChunk(), but at most `maxCount` bytes (> 0); the rest stays buffered. For
    // records whose length the phone announces: they are passed on as they arrive, so the
    // announced length never decides how much is held here.
    QCoro::Task<std::optional<QByteArray>> readSome(qsizetype maxCount);

    // Everything until the stream ends. Fails with "Stream data exceeds N bytes" when more
    // than `limit` bytes arrive (the rest is not read).
    QCoro::Task<QByteArray> readAll(qsizetype limit = 64 * 1024 * 1024);

    const AdbStreamPtr &stream() const { return _stream; }
    qsizetype buffered() const { return _buffer.size() - _offset; }

private:
    AdbStreamPtr _stream;
    QByteArray _buffer;
    qsizetype _offset = 0;
};

} // namespace vexmira::adb
