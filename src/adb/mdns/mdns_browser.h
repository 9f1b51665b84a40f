#pragma once
// Finding wireless-debugging phones on the local network by DNS-SD over mDNS.

#include "adb/mdns/mdns_socket.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::adb {

// A phone's pairing port ("Pair device with pairing code", or the name a QR code gave it).
inline const QString AdbPairingServiceType = QStringLiteral("_adb-tls-pairing._tcp");
// A paired phone's TLS port; the instance name is the phone's GUID.
inline const QString AdbConnectServiceType = QStringLiteral("_adb-tls-connect._tcp");

struct MdnsService {
    QString instance; // "adb-SERIAL-xxxxxx", or the QR code's name
    QString type;     // AdbPairingServiceType or AdbConnectServiceType
    QHostAddress address;
    quint16 port = 0;

    QString hostAndPort() const { return QStringLiteral("%1:%2").arg(address.toString()).arg(port); }
    bool operator==(const MdnsService &) const = default;
};

// Asks the network for one service type and keeps the answers, while it exists: a query at
// once, then after 1, 2, 4 ... up to 60 seconds; answers that other hosts' queries drew are
// taken too. Main thread.
class MdnsBrowser : public QObject {
    Q_OBJECT
public:
    explicit MdnsBrowser(QString serviceType, QObject *parent = nullptr);

    QList<MdnsService> services() const;
    std::optional<MdnsService> find(const QString &instance) const;
    // Asks again at once (the list stays).
    void refresh();

    // Waits up to `timeoutMs` for `instance` of `serviceType`.
    static QCoro::Task<std::optional<MdnsService>> resolve(QString serviceType, QString instance, int timeoutMs);

Q_SIGNALS:
    void servicesChanged();

private:
    void query();
    void take(const MdnsMessage &message, const QHostAddress &sender);

    QString _type;
    QByteArray _fullType; // "_adb-tls-connect._tcp.local"
    MdnsSocket _socket;
    QTimer _timer;
    int _intervalMs = 1000;
    struct Pending {
        quint16 port = 0;
        QByteArray host;
        QHostAddress sender;
    };
    QHash<QByteArray, Pending> _instances; // full instance name -> what is known
    QHash<QByteArray, QHostAddress> _hosts;  // host name -> A record
    QList<MdnsService> _services;
};

} // namespace vexmira::adb
