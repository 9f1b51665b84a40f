#pragma once
// The simulated phone's mDNS answers for its wireless-debugging services (DNS-SD: PTR, SRV,
// TXT and A records), as a phone's own responder gives them. Only switched on by --mdns:
// tests run it inside a network namespace of their own.

#include "adb/mdns/mdns_socket.h"

#include <QObject>

namespace vexmira::phonesim {

class EventLog;

class MdnsResponder : public QObject {
    Q_OBJECT
public:
    // Every question asked on the network is logged to `events` ("mdns-query": its name,
    // type and sender), answered or not: whether a host looks for the phone at all.
    MdnsResponder(QString hostName, EventLog *events, QObject *parent = nullptr);

    bool isOpen() const { return _socket.isOpen(); }
    // Advertises `instance` of `type` ("_adb-tls-connect._tcp") on `port`, or moves it, and
    // announces it. Port 0: withdraws it (a goodbye with TTL 0).
    void publish(const QString &type, const QString &instance, quint16 port);

private:
    struct Service {
        QByteArray type; // with ".local"
        QByteArray instance;
        quint16 port;
    };
    void answer(const adb::MdnsMessage &query, const QHostAddress &sender, quint16 senderPort);
    void addRecords(adb::MdnsMessage &m, const Service &s, quint32 ttl) const;
    void announce(const Service &s, quint32 ttl);

    adb::MdnsSocket _socket;
    EventLog *_events;
    QByteArray _hostName;
    QList<Service> _services;
};

} // namespace vexmira::phonesim
