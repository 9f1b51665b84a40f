#include "adb/tcp/tcp_link.h"

#include "adb/tcp/socket_write.h"

#include "core/error.h"

#include <QHostAddress>

#include <algorithm>

namespace vexmira::adb {

namespace {

// Enough for the largest packet and one behind it; beyond this TCP holds the phone back.
constexpr qint64 ReadBufferBytes = 4 * 1024 * 1024;

Error connectionError(const QString &text)
{
    return Error(text, ErrorKind::NetworkError);
}

// The established connection ended under a read or write: the phone went away.
Error connectionGone(const QString &socketError)
{
    return Error(socketError.isEmpty() ? QStringLiteral("Connection closed") : socketError,
                 ErrorKind::DeviceGone);
}

} // namespace

QCoro::Task<std::shared_ptr<TcpLink>> TcpLink::connectTo(QString hostAndPort)
{
    const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const uint port = colon > 0 ? hostAndPort.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port == 0 || port > 65535)
        throw Error(QStringLiteral("Invalid address: %1").arg(hostAndPort));
    QString host = hostAndPort.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);

    auto *socket = new QTcpSocket;
    // Waits for either outcome itself: a refused connection must end the wait at once.
    auto settled = std::make_shared<async::WaitQueue>();
    QObject::connect(socket, &QTcpSocket::connected, socket, [settled] { settled->wakeAll(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [settled] { settled->wakeAll(); });
    socket->connectToHost(host, quint16(port));
    while (socket->state() == QAbstractSocket::HostLookupState
           || socket->state() == QAbstractSocket::ConnectingState)
        co_await settled->wait();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const QString text = socket->errorString();
        delete socket;
        throw connectionError(text);
    }
    co_return std::make_shared<TcpLink>(socket, hostAndPort);
}

TcpLink::TcpLink(QTcpSocket *socket, QString serial) : _socket(socket), _serial(std::move(serial))
{
    _socket->setParent(this);
    _socket->setReadBufferSize(ReadBufferBytes);
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (_serial.isEmpty()) {
        _serial = QStringLiteral("%1:%2").arg(_socket->peerAddress().toString()).arg(_socket->peerPort());
    }
    // The socket's signals may reach a link that is already gone (a connection cut during
    // the authentication wait showed it under UBSan): each handler checks first, and a
    // waiter it wakes may drop the link, so nothing follows a wake without a new check.
    const QPointer<TcpLink> self = this;
    QObject::connect(_socket, &QTcpSocket::readyRead, this, [self] {
        if (self)
            self->_readable.wakeAll();
    });
    QObject::connect(_socket, &QTcpSocket::bytesWritten, this, [self] {
        if (self)
            self->_writable.wakeAll();
    });
    QObject::connect(_socket, &QTcpSocket::disconnected, this, [self] { wakeAllWaiters(self); });
    QObject::connect(_socket, &QTcpSocket::errorOccurred, this, [self](QAbstractSocket::SocketError e) {
        if (self && self->_socket && e != QAbstractSocket::RemoteHostClosedError)
            self->_socketError = self->_socket->errorString();
        wakeAllWaiters(self);
    });
}

TcpLink::~TcpLink()
{
    if (_socket) {
        _socket->disconnect(this);
        // The last owner may let go of the link from inside one of the socket's own signals
        // (readyRead wakes the receive loop, which ends and drops the link): the socket is
        // deleted once that emission has returned, not under its feet.
        _socket->setParent(nullptr);
        _socket->deleteLater();
    }
    finish();
}

QCoro::Task<bool> TcpLink::waitForBytes(qint64 count)
{
    while (!_ended && _socket && _socket->bytesAvailable() < count) {
        if (_socket->state() != QAbstractSocket::ConnectedState || !_socketError.isEmpty())
            co_return false;
        co_await _readable.wait();
    }
    co_return !_ended && _socket;
}

QCoro::Task<std::optional<AdbPacket>> TcpLink::readPacket()
{
    if (_ended)
        co_return std::nullopt;
    if (!co_await waitForBytes(AdbPacket::HeaderSize)) {
        if (_ended || (_socketError.isEmpty() && _socket && _socket->bytesAvailable() == 0))
            co_return std::nullopt; // closed here, or by the peer between packets
        throw connectionGone(_socketError);
    }
    auto header = AdbPacket::decodeHeader(_socket->read(AdbPacket::HeaderSize));
    if (!header)
        throw connectionError(QStringLiteral("Invalid packet header"));
    checkPayloadLength(*header);
    if (header->payloadLength > 0) {
        if (!co_await waitForBytes(header->payloadLength)) {
            if (_ended)
                co_return std::nullopt;
            throw connectionGone(_socketError);
        }
        header->payload = _socket->read(header->payloadLength);
    }
    co_return header;
}

QCoro::Task<void> TcpLink::writePacket(AdbPacket packet)
{
    if (_closed)
        co_return;
    if (!_socket || _socket->state() != QAbstractSocket::ConnectedState)
        throw connectionGone({});
    packet.payloadLength = static_cast<uint32_t>(packet.payload.size());
    // One call for header and payload: with TCP_NODELAY the header would otherwise leave as a
    // segment of its own and wake the phone by itself, once for every packet.
    writeThrough(_socket, packet.encodeHeader(), packet.payload);
    // Only stream data waits for the backlog to drain: the receive loop's OKAY and CLSE never
    // wait, so it keeps reading whatever the phone does.
    if (!packet.is(AdbCommand::Write))
        co_return;
    QPointer<QTcpSocket> socket = _socket;
    while (!_ended && socket && socket->state() == QAbstractSocket::ConnectedState
           && socket->bytesToWrite() > WriteBacklogBytes)
        co_await _writable.wait();
}

void TcpLink::close()
{
    if (_closed)
        return;
    _closed = true;
    if (_socket)
        _socket->disconnectFromHost(); // what was written still goes out
    dispose();
}

void TcpLink::dispose()
{
    if (_ended)
        return;
    finish();
    Q_EMIT ended();
}

QTcpSocket *TcpLink::releaseSocket()
{
    QTcpSocket *socket = _socket;
    if (socket) {
        socket->disconnect(this);
        socket->setParent(nullptr);
        _socket = nullptr;
    }
    _closed = true;
    dispose();
    return socket;
}

void TcpLink::wakeAllWaiters(const QPointer<TcpLink> &self)
{
    if (self)
        self->_readable.wakeAll();
    if (self)
        self->_writable.wakeAll();
}

void TcpLink::finish()
{
    _ended = true;
    _readable.wakeAll();
    _writable.wakeAll();
}

} // namespace vexmira::adb
