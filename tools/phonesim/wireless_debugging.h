#pragma once
// The phone's "Wireless debugging": a pairing port that takes a host's key for a six-digit
// code, and a TLS port on which only paired keys connect (A_STLS after the host's CNXN).

#include "core/async/scope.h"
#include "adb/adb_link.h"
#include "adb/adb_packet.h"
#include "adb/tls/tls_channel.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::phonesim {

class EventLog;
class MdnsResponder;
class TrustedKeys;

class WirelessDebugging : public QObject {
    Q_OBJECT
public:
    // `keys` and `events` outlive this. The GUID is "adb-DEVICE-" and six random letters.
    WirelessDebugging(QString device, TrustedKeys *keys, EventLog *events, QObject *parent = nullptr);
    ~WirelessDebugging() override;

    // Opens both ports on `address` (each on a free port). `code` empty: six random digits.
    bool listen(const QHostAddress &address, QString code);
    // Closes the TLS port and opens it again on another free port (a phone that turned
    // wireless debugging off and on). Connections already made go on.
    bool moveTlsPort();

    QString pairingAddress() const;
    QString tlsAddress() const;
    quint16 pairingPort() const { return _pairing.serverPort(); }
    quint16 tlsPort() const { return _tls.serverPort(); }
    const QString &code() const { return _code; }
    const QString &guid() const { return _guid; }
    // Pairing with a code chosen by the host: from now on that code pairs.
    void setCode(QString code) { _code = std::move(code); }
    // Advertises both ports over mDNS (the pairing port under the GUID) from now on.
    // False when the mDNS port cannot be bound.
    bool startMdns();
    // The phone scanned the host's QR code, "WIFI:T:ADB;S:NAME;P:PASSWORD;;": PASSWORD pairs
    // from now on and the pairing port is advertised as NAME. False when the text is not one.
    bool scanQrCode(const QString &text);

Q_SIGNALS:
    // A host finished the TLS handshake with a paired key; the link speaks ADB now.
    void tlsConnected(std::shared_ptr<vexmira::adb::AdbLink> link, vexmira::adb::AdbPacket hostConnect);
    void paired(QString keyName);

private:
    QCoro::Task<void> pair(QTcpSocket *socket);
    QCoro::Task<void> acceptTls(QTcpSocket *socket);

    QString _device;
    TrustedKeys *_keys;
    EventLog *_events;
    QString _code;
    QString _guid;
    QHostAddress _address;
    adb::TlsIdentity _identity;
    QTcpServer _pairing;
    QTcpServer _tls;
    MdnsResponder *_mdns = nullptr;
    QString _pairingName; // the pairing service's instance name
    async::Scope _scope; // the pairings and the TLS connections
};

} // namespace vexmira::phonesim
