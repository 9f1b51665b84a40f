#pragma once
// The UDP side of mDNS: one socket on the IPv4 group, on every multicast interface that is up.
// The one place with network-interface code (Qt's, on every platform).

#include "adb/mdns/mdns_message.h"

#include <QNetworkInterface>
#include <QObject>
#include <QUdpSocket>

namespace vexmira::adb {

class MdnsSocket : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Responder, // port 5353, shared with other responders on the machine
        Querier,   // a free port: answers come back to it directly (RFC 6762 §6.7)
    };
    explicit MdnsSocket(Mode mode, QObject *parent = nullptr);
    ~MdnsSocket() override;

    // False when the socket could not be bound; it then sends and receives nothing.
    bool isOpen() const { return _open; }
    // To the group on every interface.
    void sendToGroup(const MdnsMessage &message);
    void sendTo(const MdnsMessage &message, const QHostAddress &address, quint16 port);
    // The first IPv4 address of an interface the group is joined on (a responder's A record).
    QHostAddress localAddress() const;

Q_SIGNALS:
    void received(const vexmira::adb::MdnsMessage &message, const QHostAddress &sender, quint16 senderPort);

private:
    void readPending();

    QUdpSocket _socket;
    QList<QNetworkInterface> _interfaces;
    bool _open = false;
};

} // namespace vexmira::adb
