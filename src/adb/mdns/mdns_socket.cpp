#include "adb/mdns/mdns_socket.h"

#include <QPointer>
#include <QVariant>

namespace vexmira::adb {

namespace {

// mDNS datagrams are at most 9000 bytes (RFC 6762 §17); larger ones are not read.
constexpr qint64 MaxDatagram = 9000;

QList<QNetworkInterface> multicastInterfaces()
{
    QList<QNetworkInterface> out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::CanMulticast))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                out.append(i);
                break;
            }
        }
    }
    return out;
}

} // namespace

MdnsSocket::MdnsSocket(Mode mode, QObject *parent) : QObject(parent), _interfaces(multicastInterfaces())
{
    const quint16 port = mode == Mode::Responder ? MdnsPort : 0;
    _open = _socket.bind(QHostAddress::AnyIPv4, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    if (_open && mode == Mode::Responder) {
        for (const QNetworkInterface &i : std::as_const(_interfaces))
            _socket.joinMulticastGroup(mdnsGroup(), i);
    }
    _socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(255));
    _socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
    connect(&_socket, &QUdpSocket::readyRead, this, &MdnsSocket::readPending);
}

MdnsSocket::~MdnsSocket()
{
    _socket.disconnect(this);
    _socket.close();
}

void MdnsSocket::sendToGroup(const MdnsMessage &message)
{
    if (!_open)
        return;
    const QByteArray bytes = message.encode();
    for (const QNetworkInterface &i : std::as_const(_interfaces)) {
        _socket.setMulticastInterface(i);
        _socket.writeDatagram(bytes, mdnsGroup(), MdnsPort);
    }
}

void MdnsSocket::sendTo(const MdnsMessage &message, const QHostAddress &address, quint16 port)
{
    if (_open)
        _socket.writeDatagram(message.encode(), address, port);
}

QHostAddress MdnsSocket::localAddress() const
{
    for (const QNetworkInterface &i : _interfaces) {
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip();
        }
    }
    return QHostAddress(QHostAddress::LocalHost);
}

void MdnsSocket::readPending()
{
    // A receiver may let go of this socket while it handles a message (a lookup that found
    // what it wanted): nothing here touches it after that.
    const QPointer<MdnsSocket> self(this);
    while (self && _socket.hasPendingDatagrams()) {
        const qint64 size = _socket.pendingDatagramSize();
        QHostAddress sender;
        quint16 senderPort = 0;
        QByteArray data(size > 0 && size <= MaxDatagram ? size : 0, Qt::Uninitialized);
        _socket.readDatagram(data.data(), data.size(), &sender, &senderPort);
        if (data.isEmpty())
            continue;
        if (auto message = MdnsMessage::decode(data))
            Q_EMIT received(*message, sender, senderPort);
    }
}

} // namespace vexmira::adb
