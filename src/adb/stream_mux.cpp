#include "adb/stream_mux.h"

#include "core/async/one_shot.h"
#include "core/error.h"

#include <QtEndian>

namespace vexmira::adb {

// An OPEN sent and not yet answered: settled with the stream, or failed.
struct StreamMux::PendingOpen {
    QString service;
    async::OneShot<AdbStreamPtr> opened;
};

namespace {

Error protocolError(const QString &text)
{
    return Error(text, ErrorKind::NetworkError);
}

QCoro::Task<void> sendIgnoringFailure(std::shared_ptr<StreamMux> mux, AdbCommand command,
                                      uint32_t arg0, uint32_t arg1, QByteArray payload)
{
    try {
        co_await mux->sendPacket(command, arg0, arg1, std::move(payload));
    } catch (const std::exception &) {
    }
}

} // namespace

std::shared_ptr<StreamMux> StreamMux::create(std::shared_ptr<AdbLink> link, StreamMuxOptions options)
{
    std::shared_ptr<StreamMux> mux(new StreamMux(std::move(link), options));
    mux->_scope.spawn(mux->receiveLoop(), "ADB receive loop");
    return mux;
}

StreamMux::StreamMux(std::shared_ptr<AdbLink> link, StreamMuxOptions options)
    : _link(link), _pump(LinkPump::create(std::move(link))), _options(options)
{
}

StreamMux::~StreamMux() = default;

QCoro::Task<AdbStreamPtr> StreamMux::createSocket(QString service)
{
    auto self = shared_from_this();
    if (_disconnected || _closing) {
        throw Error(_disconnectError.isEmpty() ? QStringLiteral("Socket open failed")
                                               : _disconnectError,
                    ErrorKind::NetworkError);
    }
    QString name = service;
    if (_options.appendNullToServiceString)
        name.append(QChar(0));
    const uint32_t localId = takeLocalId();
    auto pending = std::make_shared<PendingOpen>();
    pending->service = name;
    _pending[localId] = pending;
    try {
        co_await sendPacket(AdbCommand::Open, localId, _options.initialDelayedAckBytes,
                            name.toUtf8());
    } catch (...) {
        _pending.erase(localId);
        throw;
    }
    co_return co_await pending->opened;
}

void StreamMux::addReverseTunnel(const QString &address, ReverseTunnelHandler handler)
{
    _reverseHandlers.insert(address, std::move(handler));
}

void StreamMux::removeReverseTunnel(const QString &address)
{
    _reverseHandlers.remove(address);
}

void StreamMux::clearReverseTunnels()
{
    _reverseHandlers.clear();
}

bool StreamMux::hasReverseTunnel(const QString &address) const
{
    return _reverseHandlers.contains(address);
}

QCoro::Task<void> StreamMux::sendPacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                                        QByteArray payload)
{
    if (payload.size() > qsizetype(_options.maxPayloadSize))
        throw Error(QStringLiteral("payload too large"));
    auto pump = _pump;
    co_await pump->writePacket(
        AdbPacket::make(command, arg0, arg1, std::move(payload), _options.calculateChecksum));
}

void StreamMux::sendDetached(AdbCommand command, uint32_t arg0, uint32_t arg1, QByteArray payload)
{
    _scope.spawn(sendIgnoringFailure(shared_from_this(), command, arg0, arg1, std::move(payload)), "ADB packet");
}

QByteArray StreamMux::ackPayload(uint32_t count) const
{
    if (_options.initialDelayedAckBytes == 0)
        return {};
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(count, out.data());
    return out;
}

void StreamMux::close()
{
    if (_closing)
        return;
    auto self = shared_from_this();
    std::vector<AdbStreamPtr> streams;
    for (auto &[id, s] : _streams)
        streams.push_back(s);
    for (auto &s : streams)
        s->close();
    _closing = true;
    _pump->close();
}

QCoro::Task<void> StreamMux::waitDisconnected()
{
    auto self = shared_from_this();
    while (!_disconnected)
        co_await _disconnectedQueue.wait();
    if (!_disconnectError.isEmpty())
        throw Error(_disconnectError, ErrorKind::NetworkError);
}

QCoro::Task<void> StreamMux::receiveLoop()
{
    auto self = shared_from_this();
    auto pump = _pump;
    QString error;
    try {
        while (!_closing) {
            auto packet = co_await pump->readPacket();
            if (!packet || _closing)
                break;
            co_await handlePacket(*packet);
        }
    } catch (const std::exception &e) {
        error = errorText(e);
        if (error.isEmpty())
            error = QStringLiteral("Connection failed");
    }
    finish(_closing ? QString() : error);
}

void StreamMux::finish(const QString &error)
{
    _disconnected = true;
    _disconnectError = error;
    auto streams = std::move(_streams);
    _streams.clear();
    for (auto &[id, s] : streams)
        s->dispose();
    // Opens still waiting would otherwise wait forever: fail them with the connection's end.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &[id, p] : pending)
        p->opened.fail(std::make_exception_ptr(
            Error(error.isEmpty() ? QStringLiteral("Socket open failed") : error,
                  ErrorKind::NetworkError)));
    _disconnectedQueue.wakeAll();
    Q_EMIT disconnected(error);
}

QCoro::Task<void> StreamMux::handlePacket(const AdbPacket &packet)
{
    switch (static_cast<AdbCommand>(packet.command)) {
    case AdbCommand::Close: co_await handleClose(packet); break;
    case AdbCommand::Okay: co_await handleOkay(packet); break;
    case AdbCommand::Open: co_await handleOpen(packet); break;
    case AdbCommand::Write: co_await handleWrite(packet); break;
    default:
        // An AUTH after the handshake: the phone wants the computer allowed again.
        throw Error(QStringLiteral("Unknown command: %1").arg(packet.command, 0, 16),
                    packet.command == uint32_t(AdbCommand::Auth) ? ErrorKind::UnknownCommand
                                                                 : ErrorKind::NetworkError);
    }
}

QCoro::Task<void> StreamMux::handleClose(const AdbPacket &packet)
{
    if (packet.arg0 == 0) {
        auto it = _pending.find(packet.arg1);
        if (it != _pending.end()) {
            auto pending = it->second;
            _pending.erase(it);
            pending->opened.fail(std::make_exception_ptr(Error(QStringLiteral("Socket open failed"))));
            co_return;
        }
    }
    auto it = _streams.find(packet.arg1);
    if (it == _streams.end())
        co_return;
    AdbStreamPtr stream = it->second;
    _streams.erase(it);
    // Not answered: the phone's end of the stream is already gone.
    stream->dispose();
}

QCoro::Task<void> StreamMux::handleOkay(const AdbPacket &packet)
{
    int64_t count = AdbStream::UnboundedWindow;
    if (_options.initialDelayedAckBytes != 0) {
        if (packet.payload.size() != 4)
            throw protocolError(QStringLiteral("Invalid OKAY packet. Payload size should be 4"));
        count = qFromLittleEndian<uint32_t>(packet.payload.constData());
    } else if (!packet.payload.isEmpty()) {
        throw protocolError(QStringLiteral("Invalid OKAY packet. Payload size should be 0"));
    }

    if (auto it = _pending.find(packet.arg1); it != _pending.end()) {
        auto pending = it->second;
        _pending.erase(it);
        auto stream = AdbStreamPtr(new AdbStream(weak_from_this(), packet.arg1, packet.arg0,
                                                 true, pending->service, count));
        _streams[packet.arg1] = stream;
        pending->opened.set(stream);
        co_return;
    }
    if (auto it = _streams.find(packet.arg1); it != _streams.end()) {
        AdbStreamPtr stream = it->second;
        stream->addWindow(count);
    }
    // An OKAY for a stream that is gone (closed while the OKAY was on its way) is ignored.
    co_return;
}

QCoro::Task<void> StreamMux::handleOpen(const AdbPacket &packet)
{
    const uint32_t remoteId = packet.arg0;
    const uint32_t localId = takeLocalId();
    QString service = QString::fromUtf8(packet.payload);
    if (service.endsWith(QChar(0)))
        service.chop(1);
    int64_t window = AdbStream::UnboundedWindow;
    if (_options.initialDelayedAckBytes == 0) {
        if (packet.arg1 != 0)
            throw protocolError(QStringLiteral("Invalid OPEN packet. arg1 should be 0"));
    } else {
        if (packet.arg1 == 0)
            throw protocolError(QStringLiteral("Invalid OPEN packet. arg1 should be greater than 0"));
        window = packet.arg1;
    }

    auto handler = _reverseHandlers.value(service);
    const QByteArray noPayload;
    if (!handler) {
        co_await sendPacket(AdbCommand::Close, 0, remoteId, noPayload);
        co_return;
    }
    auto stream = AdbStreamPtr(new AdbStream(weak_from_this(), localId, remoteId, false,
                                             service, window));
    bool accepted = true;
    try {
        co_await handler(stream);
    } catch (const std::exception &) {
        accepted = false;
    }
    if (_closing) {
        stream->dispose();
        co_return;
    }
    if (!accepted) {
        stream->dispose();
        co_await sendPacket(AdbCommand::Close, 0, remoteId, noPayload);
        co_return;
    }
    _streams[localId] = stream;
    co_await sendPacket(AdbCommand::Okay, localId, remoteId,
                        ackPayload(_options.initialDelayedAckBytes));
}

QCoro::Task<void> StreamMux::handleWrite(const AdbPacket &packet)
{
    // A WRTE for a stream that is gone (closed here while the WRTE was on its way) is ignored.
    auto it = _streams.find(packet.arg1);
    if (it == _streams.end())
        co_return;
    AdbStreamPtr stream = it->second;
    if (!stream->queueChunk(packet.payload, _options.initialDelayedAckBytes))
        throw protocolError(QStringLiteral("WRTE beyond the flow-control window on local socket id: %1")
                                .arg(packet.arg1));
    co_return;
}

} // namespace vexmira::adb
