#include "socket_link.h"

#include "core/error.h"

namespace vexmira::phonesim {

SocketLink::SocketLink(QTcpSocket *socket, uint32_t payloadLimit)
    : _socket(socket), _payloadLimit(payloadLimit)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    _serial = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    connect(socket, &QTcpSocket::readyRead, this, [this] { _readable.wakeAll(); });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        _ended = true;
        _readable.wakeAll();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        _ended = true;
        _readable.wakeAll();
    });
}

SocketLink::~SocketLink()
{
    _closed = true;
    if (_socket) {
        // The link may die inside one of the socket's own signals: let the socket go later.
        _socket->disconnect(this);
        _socket->setParent(nullptr);
        _socket->deleteLater();
    }
    _readable.wakeAll();
}

QCoro::Task<bool> SocketLink::waitForBytes(qint64 count)
{
    while (!_closed && _socket && _socket->bytesAvailable() < count) {
        if (_ended || _socket->state() != QAbstractSocket::ConnectedState)
            co_return false;
        co_await _readable.wait();
    }
    co_return !_closed && _socket && _socket->bytesAvailable() >= count;
}

QCoro::Task<std::optional<adb::AdbPacket>> SocketLink::readPacket()
{
    if (!co_await waitForBytes(adb::AdbPacket::HeaderSize))
        co_return std::nullopt;
    auto packet = adb::AdbPacket::decodeHeader(_socket->read(adb::AdbPacket::HeaderSize));
    if (!packet)
        throw Error(QStringLiteral("Invalid packet header"), ErrorKind::NetworkError);
    if (packet->payloadLength > _payloadLimit)
        throw Error(QStringLiteral("Packet payload too large: %1").arg(packet->payloadLength),
                    ErrorKind::NetworkError);
    if (packet->payloadLength > 0) {
        if (!co_await waitForBytes(packet->payloadLength))
            co_return std::nullopt;
        packet->payload = _socket->read(packet->payloadLength);
    }
    co_return packet;
}

QCoro::Task<void> SocketLink::writePacket(adb::AdbPacket packet)
{
    if (_closed || !_socket)
        co_return;
    packet.payloadLength = static_cast<uint32_t>(packet.payload.size());
    _socket->write(packet.encodeHeader());
    if (!packet.payload.isEmpty())
        _socket->write(packet.payload);
    co_return;
}

void SocketLink::writeRaw(const QByteArray &bytes)
{
    if (!_closed && _socket)
        _socket->write(bytes);
}

void SocketLink::close()
{
    if (_closed)
        return;
    if (_socket) {
        _socket->flush();
        _socket->disconnectFromHost();
    }
    finish();
}

void SocketLink::dispose()
{
    if (_closed)
        return;
    finish();
}

void SocketLink::finish()
{
    _closed = true;
    _readable.wakeAll();
    Q_EMIT ended();
}

} // namespace vexmira::phonesim
