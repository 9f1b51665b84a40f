#include "mdns_responder.h"

#include "event_log.h"

#include <QJsonObject>
#include <QTimer>

namespace vexmira::phonesim {

using adb::MdnsMessage;
using adb::MdnsRecord;

namespace {
const QByteArray ServiceList("_services._dns-sd._udp.local");
}

MdnsResponder::MdnsResponder(QString hostName, EventLog *events, QObject *parent)
    : QObject(parent), _socket(adb::MdnsSocket::Mode::Responder), _events(events),
      _hostName(hostName.toUtf8() + ".local")
{
    connect(&_socket, &adb::MdnsSocket::received, this,
            [this](const MdnsMessage &m, const QHostAddress &sender, quint16 port) {
                if (m.response)
                    return;
                for (const auto &[name, type] : m.questions) {
                    _events->log({{QStringLiteral("event"), QStringLiteral("mdns-query")},
                                  {QStringLiteral("name"), QString::fromUtf8(name)},
                                  {QStringLiteral("type"), int(type)},
                                  {QStringLiteral("from"), QStringLiteral("%1:%2").arg(sender.toString()).arg(port)}});
                }
                answer(m, sender, port);
            });
}

void MdnsResponder::addRecords(MdnsMessage &m, const Service &s, quint32 ttl) const
{
    const QByteArray full = s.instance + "." + s.type;
    MdnsRecord ptr;
    ptr.name = s.type;
    ptr.type = MdnsRecord::Ptr;
    ptr.target = full;
    ptr.ttl = ttl;
    MdnsRecord srv;
    srv.name = full;
    srv.type = MdnsRecord::Srv;
    srv.port = s.port;
    srv.target = _hostName;
    srv.ttl = ttl;
    MdnsRecord txt;
    txt.name = full;
    txt.type = MdnsRecord::Txt;
    txt.texts = {QByteArrayLiteral("v=ADB_SECURE_SERVICE_VERSION=1")};
    txt.ttl = ttl;
    MdnsRecord a;
    a.name = _hostName;
    a.type = MdnsRecord::A;
    a.address = _socket.localAddress();
    a.ttl = ttl;
    m.records.append({ptr, srv, txt, a});
}

void MdnsResponder::answer(const MdnsMessage &query, const QHostAddress &sender, quint16 senderPort)
{
    MdnsMessage reply;
    reply.response = true;
    for (const auto &[name, type] : query.questions) {
        for (const Service &s : std::as_const(_services)) {
            const QByteArray full = s.instance + "." + s.type;
            if (name.compare(ServiceList, Qt::CaseInsensitive) == 0) {
                MdnsRecord r;
                r.name = ServiceList;
                r.type = MdnsRecord::Ptr;
                r.target = s.type;
                reply.records.append(r);
            } else if (name.compare(s.type, Qt::CaseInsensitive) == 0
                       || name.compare(full, Qt::CaseInsensitive) == 0) {
                addRecords(reply, s, 120);
            }
        }
    }
    if (reply.records.isEmpty())
        return;
    if (senderPort == adb::MdnsPort) {
        _socket.sendToGroup(reply);
    } else {
        // A one-shot query from another port gets its answer directly, with its id and
        // questions (RFC 6762 §6.7).
        reply.id = query.id;
        reply.questions = query.questions;
        _socket.sendTo(reply, sender, senderPort);
    }
}

void MdnsResponder::announce(const Service &s, quint32 ttl)
{
    MdnsMessage m;
    m.response = true;
    addRecords(m, s, ttl);
    _socket.sendToGroup(m);
}

void MdnsResponder::publish(const QString &type, const QString &instance, quint16 port)
{
    const QByteArray fullType = type.toUtf8() + ".local";
    const QByteArray name = instance.toUtf8();
    for (qsizetype i = 0; i < _services.size(); ++i) {
        if (_services[i].type == fullType && _services[i].instance == name) {
            announce(_services[i], 0);
            _services.removeAt(i);
            break;
        }
    }
    if (port == 0)
        return;
    const Service s{fullType, name, port};
    _services.append(s);
    announce(s, 120);
    // A second announcement a second later (RFC 6762 §8.3), in case the first was lost.
    QTimer::singleShot(1000, this, [this, s] {
        for (const Service &known : std::as_const(_services)) {
            if (known.type == s.type && known.instance == s.instance && known.port == s.port)
                announce(s, 120);
        }
    });
}

} // namespace vexmira::phonesim
