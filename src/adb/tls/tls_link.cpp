#include "adb/tls/tls_link.h"

#include "core/error.h"

#include <QPointer>

namespace vexmira::adb {

TlsLink::TlsLink(std::unique_ptr<TlsChannel> channel, QString serial)
    : _channel(std::move(channel)), _serial(std::move(serial))
{
    _channel->setParent(nullptr);
}

void TlsLink::moveTransportToThread(QThread *thread)
{
    moveToThread(thread);
    _channel->moveToThread(thread);
}

TlsLink::~TlsLink()
{
    _scope.end();
    _ended = true;
    _channel->close(); // a read still waiting returns std::nullopt
}

QCoro::Task<std::optional<AdbPacket>> TlsLink::readPacket()
{
    if (_ended)
        co_return std::nullopt;
    const auto self = _scope.ref(this);
    if (!co_await _channel->waitForBytes(AdbPacket::HeaderSize) || !self || _ended)
        co_return std::nullopt;
    auto header = AdbPacket::decodeHeader(_channel->read(AdbPacket::HeaderSize));
    if (!header)
        throw Error(QStringLiteral("Invalid packet header"), ErrorKind::NetworkError);
    checkPayloadLength(*header);
    if (header->payloadLength > 0) {
        std::optional<QByteArray> payload = co_await _channel->readExactly(header->payloadLength);
        if (!self || _ended)
            co_return std::nullopt;
        if (!payload)
            throw Error(QStringLiteral("Connection closed"), ErrorKind::DeviceGone);
        header->payload = std::move(*payload);
    }
    co_return header;
}

QCoro::Task<void> TlsLink::writePacket(AdbPacket packet)
{
    if (_closed)
        co_return;
    if (_channel->isEnded())
        throw Error(QStringLiteral("Connection closed"), ErrorKind::DeviceGone);
    packet.payloadLength = static_cast<uint32_t>(packet.payload.size());
    QByteArray header = packet.encodeHeader();
    // A small packet goes in one TLS record with its header; a large one is not copied (its
    // header is a record of its own, sent with the payload's records).
    if (packet.payload.size() <= 16384)
        _channel->write(header.append(packet.payload));
    else
        _channel->write(header, packet.payload);
    if (!packet.is(AdbCommand::Write))
        co_return;
    const auto self = _scope.ref(this);
    while (self && !_ended && !_channel->isEnded() && _channel->bytesToWrite() > WriteBacklogBytes)
        co_await _channel->waitWritten();
}

void TlsLink::close()
{
    if (_closed)
        return;
    _closed = true;
    // Closing wakes the reader, whose end may let go of this link: nothing after it here.
    const QPointer<TlsLink> self(this);
    _ended = true;
    Q_EMIT ended();
    if (self)
        _channel->close();
}

void TlsLink::dispose()
{
    if (_ended)
        return;
    _ended = true;
    const QPointer<TlsLink> self(this);
    Q_EMIT ended();
    // Wakes a read still waiting, which then sees the end.
    if (self)
        _channel->close();
}

} // namespace vexmira::adb
