#pragma once
// One ADB stream: a numbered, flow-controlled byte channel on an ADB connection.

#include <QByteArray>
#include <QObject>

#include "adb/stream_pipe.h"
#include "core/async/wait_queue.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace vexmira::adb {

class StreamMux;

// Coroutine operations in this folder take the texts they keep using after a suspension
// by value, so callers may pass temporaries.
//
// Streams are created by StreamMux (createSocket, or an OPEN from the phone for a reverse
// tunnel) and shared: the multiplexer keeps each live stream in its table, users keep
// the AdbStreamPtr they were given. Everything runs on the main thread, except what a stream
// delivered to a pipe hands to it (deliverToPipe()).
//
// Reading: one chunk per WRTE payload, queued here until read() takes it; the receive loop
// never waits for a reader. The chunk at the head of the queue is acknowledged (OKAY) as it
// gets there, every later one only once the chunk before it was taken: one chunk of
// read-ahead, as before, and a reader that stops reading holds back only its own stream's
// sender. The phone may not send more than the flow-control window this side offered
// ahead of its OKAYs (one WRTE without delayed acknowledgement, the window's bytes with
// it), so the queue holds at most one chunk more than that.
// Writing: write() splits its bytes into pieces of at most maxPayloadSize, each sent as a
// WRTE once the flow-control window has room. Concurrent write() calls are sent one after
// another, never interleaved.
class AdbStream : public QObject, public std::enable_shared_from_this<AdbStream> {
    Q_OBJECT
public:
    // A window without delayed acknowledgement: one WRTE in flight at a time.
    static constexpr int64_t UnboundedWindow = INT64_MAX;

    ~AdbStream() override;

    uint32_t localId() const { return _localId; }
    uint32_t remoteId() const { return _remoteId; }
    // True when this program opened the stream; false for streams the phone opened.
    bool localCreated() const { return _localCreated; }
    // The service name as sent (with the appended zero byte on old protocol versions), or,
    // for streams the phone opened, as received without its trailing zero byte.
    const QString &service() const { return _service; }

    // The next chunk; std::nullopt once the stream has ended (the phone closed it, the
    // connection ended, or this side called close()). A chunk that had already arrived when
    // the phone closed the stream is still delivered. Never fails. One reader at a time.
    QCoro::Task<std::optional<QByteArray>> read();

    // From now on the stream's chunks go to the returned pipe, on the link's thread, without
    // passing the main thread (the chunks already queued here go first); read() then gets no
    // chunk (it returns std::nullopt once the stream ends). `listener` is called whenever the pipe has news: on the link's thread,
    // and once on this one from inside this call when chunks were waiting. The pipe ends when
    // the stream is disposed. Call it once, before any read() is outstanding; on a stream that
    // is already disposed the pipe is ended at once. Main thread.
    std::shared_ptr<StreamPipe> deliverToPipe(StreamPipe::Listener listener);

    // Sends the bytes (an empty array sends nothing). Completes when the last piece was
    // handed to the link. Fails with "Socket closed" when the stream is or becomes closed
    // before every piece went out, and with the link's error when a send fails.
    QCoro::Task<void> write(QByteArray data);

    // Closes the stream: a writer waiting for room fails with "Socket closed", chunks that
    // arrive from now on are dropped (their OKAY is still sent), and CLSE goes to the phone.
    // The CLSE is sent on every call. The stream stays until the phone's CLSE (or the end of
    // the connection) disposes it.
    void close();

    // True after close() or once disposed.
    bool isClosed() const { return _closed; }
    // True once the stream was disposed: the phone closed it or the connection ended.
    bool isDisposed() const { return _disposed; }
    // Completes once the stream is disposed (at once when it already is). Never fails.
    QCoro::Task<void> waitClosed();

    // The flow-control window: bytes that may be sent before the next OKAY.
    int64_t availableWriteBytes() const { return _availableWriteBytes; }
    // At most this many bytes sent and not yet acknowledged, even where the window allows
    // more (a piece larger than the limit still goes out alone); 0, the default: no limit
    // beyond the window. Only phones with delayed acknowledgement take more than one piece
    // at a time anyway.
    void setWriteAhead(int64_t bytes) { _writeAhead = bytes; }
    // Bytes written on this stream that the phone has acknowledged (taken) so far.
    int64_t acknowledgedBytes() const { return _acknowledgedBytes; }

Q_SIGNALS:
    // Emitted once, when the stream is disposed.
    void closed();
    // An OKAY raised acknowledgedBytes().
    void acknowledged(qint64 acknowledgedBytes);

private:
    friend class StreamMux;
    AdbStream(std::weak_ptr<StreamMux> mux, uint32_t localId, uint32_t remoteId,
              bool localCreated, QString service, int64_t initialWindow);

    // Used by StreamMux's receive loop.
    // Queues a chunk (or drops it, acknowledged, once the stream is closed). False when the
    // phone sent beyond the window this side offered, `receiveWindow` bytes (0: one WRTE).
    bool queueChunk(QByteArray chunk, uint32_t receiveWindow);
    void addWindow(int64_t bytes);                 // an OKAY arrived
    void dispose();                                // phone closed it, or connection ended

    QCoro::Task<void> writePiece(const std::shared_ptr<StreamMux> &mux, QByteArray piece);
    void acknowledge(qsizetype bytes); // sends the OKAY for a chunk of that many bytes

    std::weak_ptr<StreamMux> _mux;
    uint32_t _localId;
    uint32_t _remoteId;
    bool _localCreated;
    QString _service;
    int64_t _availableWriteBytes;
    int64_t _writtenBytes = 0;      // handed to the link as WRTE payloads
    int64_t _acknowledgedBytes = 0; // of those, acknowledged by an OKAY
    int64_t _writeAhead = 0;

    bool _closed = false;
    bool _disposed = false;
    bool _writing = false;
    std::deque<QByteArray> _chunks;  // arrived, not yet read; the head is acknowledged
    int64_t _unacknowledgedBytes = 0; // in the queue behind its head, OKAY held back
    qsizetype _unacknowledgedChunks = 0;
    async::WaitQueue _chunkChanged;  // a chunk arrived, or the stream ended
    async::WaitQueue _windowChanged; // an OKAY arrived, or the stream closed
    async::WaitQueue _writerDone;    // a write() finished: the next may start
    async::WaitQueue _disposedQueue;
    std::shared_ptr<StreamPipe> _pipe; // once the chunks go there
};

using AdbStreamPtr = std::shared_ptr<AdbStream>;

} // namespace vexmira::adb
