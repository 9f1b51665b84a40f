#include "daemon_stream.h"

#include "daemon_connection.h"

namespace vexmira::phonesim {

DaemonStream::DaemonStream(DaemonConnection *connection, uint32_t localId, uint32_t remoteId,
                           QString service, std::optional<uint32_t> window)
    : _connection(connection), _localId(localId), _remoteId(remoteId),
      _service(std::move(service)), _delayedAck(window.has_value()), _window(window.value_or(0))
{
}

DaemonStream::~DaemonStream()
{
    _closed = true;
    _readers.wakeAll();
    _writers.wakeAll();
}

std::optional<QByteArray> DaemonStream::takeChunk()
{
    if (_chunks.empty())
        return std::nullopt;
    QByteArray chunk = std::move(_chunks.front());
    _chunks.pop_front();
    if (_connection && !_closed)
        _connection->acknowledgeData(this, static_cast<uint32_t>(chunk.size()));
    return chunk;
}

QCoro::Task<std::optional<QByteArray>> DaemonStream::read()
{
    if (!_partial.isEmpty()) {
        QByteArray rest = _partial.mid(_partialPos);
        _partial.clear();
        _partialPos = 0;
        co_return rest;
    }
    while (_chunks.empty() && !_closed)
        co_await _readers.wait();
    co_return takeChunk();
}

QCoro::Task<std::optional<QByteArray>> DaemonStream::readExactly(qint64 count)
{
    QByteArray out;
    while (out.size() < count) {
        if (_partial.isEmpty()) {
            while (_chunks.empty() && !_closed)
                co_await _readers.wait();
            auto chunk = takeChunk();
            if (!chunk)
                co_return std::nullopt;
            _partial = std::move(*chunk);
        }
        const qint64 need = count - out.size();
        const qint64 left = _partial.size() - _partialPos;
        if (out.isEmpty() && _partialPos == 0 && left == need) {
            out = std::exchange(_partial, {});
        } else {
            // Reading many small records from one large chunk: move an offset, not bytes.
            const qint64 n = std::min<qint64>(need, left);
            if (out.isEmpty())
                out.reserve(count);
            out.append(_partial.constData() + _partialPos, n);
            _partialPos += n;
            if (_partialPos == _partial.size()) {
                _partial.clear();
                _partialPos = 0;
            }
        }
    }
    co_return out;
}

QCoro::Task<bool> DaemonStream::write(QByteArray data)
{
    qint64 offset = 0;
    while (offset < data.size() && !_closed) {
        const qint64 limit = _connection ? _connection->maxPayload() : 4096;
        const qint64 n = std::min<qint64>(limit, data.size() - offset);
        if (_delayedAck) {
            while (!_closed && _window < n)
                co_await _writers.wait();
        } else {
            while (!_closed && _inFlight)
                co_await _writers.wait();
        }
        if (_closed || !_connection)
            break;
        if (_delayedAck)
            _window -= n;
        else
            _inFlight = true;
        QByteArray piece = (offset == 0 && n == data.size()) ? data : data.mid(offset, n);
        _connection->sendWrite(this, std::move(piece));
        offset += n;
    }
    co_return offset >= data.size();
}

void DaemonStream::close()
{
    if (_closed)
        return;
    if (_connection)
        _connection->sendClose(this);
    finish();
}

void DaemonStream::receive(QByteArray chunk)
{
    if (_closed)
        return;
    _chunks.push_back(std::move(chunk));
    _readers.wakeAll();
}

void DaemonStream::acknowledge(std::optional<uint32_t> bytes)
{
    if (_delayedAck)
        _window += bytes.value_or(0);
    else
        _inFlight = false;
    _writers.wakeAll();
}

void DaemonStream::closedByPeer()
{
    finish();
}

void DaemonStream::finish()
{
    if (_closed)
        return;
    _closed = true;
    if (_connection)
        _connection->forget(this);
    _readers.wakeAll();
    _writers.wakeAll();
    Q_EMIT closed();
}

} // namespace vexmira::phonesim
