#include "adb/adb_stream.h"

#include "adb/stream_mux.h"
#include "core/error.h"

#include <QtEndian>

#include <chrono>

namespace vexmira::adb {

namespace {

Error socketClosed()
{
    return Error(QStringLiteral("Socket closed"));
}

} // namespace

AdbStream::AdbStream(std::weak_ptr<StreamMux> mux, uint32_t localId, uint32_t remoteId,
                     bool localCreated, QString service, int64_t initialWindow)
    : _mux(std::move(mux)), _localId(localId), _remoteId(remoteId), _localCreated(localCreated),
      _service(std::move(service)), _availableWriteBytes(initialWindow)
{
}

AdbStream::~AdbStream() = default;

std::shared_ptr<StreamPipe> AdbStream::deliverToPipe(StreamPipe::Listener listener)
{
    Q_ASSERT(!_pipe);
    std::shared_ptr<StreamMux> mux = _mux.lock();
    StreamPipe::Acknowledge acknowledge;
    if (mux) {
        // Called on the consumer's thread: it reaches only what is thread-safe.
        acknowledge = [send = mux->_pump->detachedSender(), localId = _localId, remoteId = _remoteId,
                       delayed = mux->_options.initialDelayedAckBytes != 0,
                       checksum = mux->_options.calculateChecksum](qsizetype bytes) {
            QByteArray payload;
            if (delayed) {
                payload.resize(4);
                qToLittleEndian<uint32_t>(uint32_t(bytes), payload.data());
            }
            send(AdbPacket::make(AdbCommand::Okay, localId, remoteId, std::move(payload), checksum));
        };
    } else {
        acknowledge = [](qsizetype) {};
    }
    _pipe = std::make_shared<StreamPipe>(std::move(acknowledge), std::move(listener));
    const bool waiting = !_chunks.empty();
    _pipe->adopt(std::exchange(_chunks, {}), _unacknowledgedChunks, StreamPipe::nowUs());
    _unacknowledgedChunks = 0;
    _unacknowledgedBytes = 0;
    if (_closed && !_disposed)
        _pipe->dropFurther();
    if (_disposed || !mux || mux->isDisconnected()) {
        _pipe->end();
        return _pipe;
    }
    if (waiting)
        _pipe->notify();
    mux->_pump->route(_localId, _pipe, mux->_options.initialDelayedAckBytes);
    return _pipe;
}

QCoro::Task<std::optional<QByteArray>> AdbStream::read()
{
    auto self = shared_from_this();
    while (_chunks.empty() && !_closed)
        co_await _chunkChanged.wait();
    if (_chunks.empty())
        co_return std::nullopt;
    QByteArray chunk = std::move(_chunks.front());
    _chunks.pop_front();
    // The next chunk is now the read-ahead: its sender may go on.
    if (!_chunks.empty() && _unacknowledgedChunks > 0) {
        const qsizetype next = _chunks.front().size();
        _unacknowledgedBytes -= next;
        --_unacknowledgedChunks;
        if (!_closed)
            acknowledge(next);
    }
    co_return chunk;
}

bool AdbStream::queueChunk(QByteArray chunk, uint32_t receiveWindow)
{
    if (_pipe && !_disposed) {
        const StreamPipe::Pushed pushed = _pipe->push(std::move(chunk), StreamPipe::nowUs(), receiveWindow);
        if (pushed.acknowledgeBytes >= 0)
            _pipe->acknowledge(pushed.acknowledgeBytes);
        if (pushed.accepted)
            _pipe->notify();
        return pushed.accepted;
    }
    if (_closed) {
        acknowledge(chunk.size()); // nobody will read it: dropped, still acknowledged
        return true;
    }
    const qsizetype length = chunk.size();
    if (_chunks.empty()) {
        _chunks.push_back(std::move(chunk));
        acknowledge(length);
    } else {
        _unacknowledgedBytes += length;
        ++_unacknowledgedChunks;
        _chunks.push_back(std::move(chunk));
        if (receiveWindow == 0 ? _unacknowledgedChunks > 1 : _unacknowledgedBytes > receiveWindow)
            return false;
    }
    _chunkChanged.wakeAll();
    return true;
}

void AdbStream::acknowledge(qsizetype bytes)
{
    auto mux = _mux.lock();
    if (mux && !mux->isDisconnected())
        mux->sendDetached(AdbCommand::Okay, _localId, _remoteId, mux->ackPayload(uint32_t(bytes)));
}

QCoro::Task<void> AdbStream::write(QByteArray data)
{
    auto self = shared_from_this();
    while (_writing && !_closed)
        co_await _writerDone.wait();
    if (_closed)
        throw socketClosed();
    auto mux = _mux.lock();
    if (!mux)
        throw socketClosed();
    _writing = true;
    struct WriterTurn {
        AdbStream *s;
        ~WriterTurn()
        {
            s->_writing = false;
            s->_writerDone.wakeAll();
        }
    } turn{this};

    const qsizetype maxPiece = mux->options().maxPayloadSize;
    if (maxPiece <= 0 && !data.isEmpty())
        throw Error(QStringLiteral("payload too large"));
    for (qsizetype offset = 0; offset < data.size(); offset += maxPiece)
        co_await writePiece(mux, data.mid(offset, maxPiece));
}

QCoro::Task<void> AdbStream::writePiece(const std::shared_ptr<StreamMux> &mux, QByteArray piece)
{
    const int64_t length = piece.size();
    const auto mustWait = [this, length] {
        if (_availableWriteBytes != UnboundedWindow && _availableWriteBytes < length)
            return true;
        const int64_t unacknowledged = _writtenBytes - _acknowledgedBytes;
        return _writeAhead > 0 && unacknowledged > 0 && unacknowledged + length > _writeAhead;
    };
    while (!_closed && mustWait())
        co_await _windowChanged.wait();
    if (_closed)
        throw socketClosed();
    // Without delayed acknowledgement the window is unbounded only until the next piece:
    // each WRTE then waits for the OKAY of the one before.
    if (_availableWriteBytes == UnboundedWindow)
        _availableWriteBytes = -1;
    else
        _availableWriteBytes -= length;
    _writtenBytes += length;
    co_await mux->sendPacket(AdbCommand::Write, _localId, _remoteId, std::move(piece));
}

void AdbStream::addWindow(int64_t bytes)
{
    // Without delayed acknowledgement an OKAY answers the one WRTE in flight: everything
    // written so far is taken. With it, the OKAY counts the bytes taken.
    const int64_t acknowledged = bytes == UnboundedWindow
        ? _writtenBytes
        : qMin(_writtenBytes, _acknowledgedBytes + bytes);
    if (bytes == UnboundedWindow || _availableWriteBytes == UnboundedWindow)
        _availableWriteBytes = UnboundedWindow;
    else
        _availableWriteBytes += bytes;
    // The count first: a writer woken here looks at it at once.
    const bool grew = acknowledged > _acknowledgedBytes;
    if (grew)
        _acknowledgedBytes = acknowledged;
    _windowChanged.wakeAll();
    if (grew)
        Q_EMIT this->acknowledged(acknowledged);
}

void AdbStream::close()
{
    auto self = shared_from_this();
    const bool first = !_closed;
    _closed = true;
    if (_pipe)
        _pipe->dropFurther();
    // The CLSE leaves before woken waiters can send anything of their own.
    auto mux = _mux.lock();
    if (mux && !mux->isDisconnected())
        mux->sendDetached(AdbCommand::Close, _localId, _remoteId, {});
    if (first) {
        _windowChanged.wakeAll();
        _chunkChanged.wakeAll();
        _writerDone.wakeAll();
    }
}

void AdbStream::dispose()
{
    if (_disposed)
        return;
    auto self = shared_from_this();
    _disposed = true;
    _closed = true;
    if (_pipe) {
        if (auto mux = _mux.lock())
            mux->_pump->unroute(_localId);
        _pipe->end();
    }
    _windowChanged.wakeAll();
    _chunkChanged.wakeAll();
    _writerDone.wakeAll();
    _disposedQueue.wakeAll();
    Q_EMIT closed();
}

QCoro::Task<void> AdbStream::waitClosed()
{
    auto self = shared_from_this();
    while (!_disposed)
        co_await _disposedQueue.wait();
}

} // namespace vexmira::adb
