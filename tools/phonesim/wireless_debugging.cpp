#include "wireless_debugging.h"

#include "adb_public_key.h"
#include "event_log.h"
#include "mdns_responder.h"
#include "trusted_keys.h"

#include "adb/adb_packet.h"
#include "adb/mdns/mdns_browser.h"
#include "adb/pairing/pairing_session.h"
#include "adb/tls/tls_link.h"
#include "core/error.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vexmira::phonesim {

Q_DECLARE_LOGGING_CATEGORY(lcDaemon)

namespace {

// How long a host may take to say CNXN and A_STLS on the TLS port.
constexpr int PlainStepTimeoutMs = 10000;
constexpr uint32_t CnxnPayloadLimit = 256 * 1024;

QString randomText(const char *alphabet, int length)
{
    const int size = int(qstrlen(alphabet));
    QString out;
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(size)]);
    return out;
}

// The plain steps before TLS: whole packets read from the socket, each within a time limit.
class PlainReader {
public:
    explicit PlainReader(QTcpSocket *socket) : _socket(socket)
    {
        auto wake = [this] { _changed.wakeAll(); };
        _connections = {QObject::connect(socket, &QTcpSocket::readyRead, wake),
                        QObject::connect(socket, &QTcpSocket::disconnected, wake),
                        QObject::connect(socket, &QTcpSocket::errorOccurred, wake),
                        QObject::connect(&_timer, &QTimer::timeout, &_timer, wake, Qt::QueuedConnection)};
        _timer.setSingleShot(true);
    }
    ~PlainReader()
    {
        for (const auto &c : _connections)
            QObject::disconnect(c);
        _changed.wakeAll();
    }

    // The next packet (CNXN payload at most CnxnPayloadLimit); nothing when the host left,
    // sent something else or took longer than PlainStepTimeoutMs.
    QCoro::Task<std::optional<adb::AdbPacket>> next()
    {
        _timer.start(PlainStepTimeoutMs);
        const QByteArray header = co_await readExactly(adb::AdbPacket::HeaderSize);
        auto packet = adb::AdbPacket::decodeHeader(header);
        if (!packet || packet->payloadLength > CnxnPayloadLimit)
            co_return std::nullopt;
        if (packet->payloadLength > 0) {
            packet->payload = co_await readExactly(packet->payloadLength);
            if (packet->payload.size() != qsizetype(packet->payloadLength))
                co_return std::nullopt;
        }
        co_return packet;
    }

private:
    QCoro::Task<QByteArray> readExactly(qint64 count)
    {
        while (_socket && _socket->bytesAvailable() < count) {
            if (_socket->state() != QAbstractSocket::ConnectedState || !_timer.isActive())
                co_return {};
            co_await _changed.wait();
        }
        co_return _socket ? _socket->read(count) : QByteArray();
    }

    QPointer<QTcpSocket> _socket;
    QTimer _timer;
    async::WaitQueue _changed;
    std::vector<QMetaObject::Connection> _connections;
};

// The RSA modulus and exponent of a certificate's key.
bool rsaOf(const QByteArray &publicKeyDer, QByteArray &modulus, uint32_t &exponent)
{
    const auto *p = reinterpret_cast<const unsigned char *>(publicKeyDer.constData());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, long(publicKeyDer.size())),
                                                            EVP_PKEY_free);
    BIGNUM *n = nullptr, *e = nullptr;
    const bool ok = key && EVP_PKEY_is_a(key.get(), "RSA")
                    && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n)
                    && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) && BN_num_bytes(e) <= 4;
    if (ok) {
        modulus.resize(BN_num_bytes(n));
        BN_bn2bin(n, reinterpret_cast<unsigned char *>(modulus.data()));
        exponent = uint32_t(BN_get_word(e));
    }
    BN_free(n);
    BN_free(e);
    return ok;
}

} // namespace

WirelessDebugging::WirelessDebugging(QString device, TrustedKeys *keys, EventLog *events, QObject *parent)
    : QObject(parent), _device(std::move(device)), _keys(keys), _events(events),
      _identity(adb::TlsIdentity::generateEc())
{
    _guid = QStringLiteral("adb-%1-%2").arg(_device, randomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 6));
    connect(&_pairing, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _pairing.nextPendingConnection())
            _scope.spawn(pair(socket), "pairing");
    });
    connect(&_tls, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _tls.nextPendingConnection())
            _scope.spawn(acceptTls(socket), "TLS connection");
    });
}

WirelessDebugging::~WirelessDebugging() = default;

bool WirelessDebugging::listen(const QHostAddress &address, QString code)
{
    _address = address;
    _code = code.isEmpty() ? randomText("0123456789", 6) : std::move(code);
    return _pairing.listen(address, 0) && _tls.listen(address, 0);
}

bool WirelessDebugging::moveTlsPort()
{
    const quint16 old = _tls.serverPort();
    _tls.close();
    // Listening again at once could get the same port back: hold it until the new one is bound.
    QTcpServer holder;
    holder.listen(_address, old);
    const bool ok = _tls.listen(_address, 0);
    if (_mdns)
        _mdns->publish(adb::AdbConnectServiceType, _guid, _tls.serverPort());
    _events->log({{QStringLiteral("event"), QStringLiteral("tls-port")},
                  {QStringLiteral("port"), int(_tls.serverPort())}});
    return ok;
}

bool WirelessDebugging::startMdns()
{
    if (_mdns)
        return true;
    auto *responder = new MdnsResponder(_guid, _events, this);
    if (!responder->isOpen()) {
        delete responder;
        return false;
    }
    _mdns = responder;
    _pairingName = _guid;
    _mdns->publish(adb::AdbPairingServiceType, _pairingName, _pairing.serverPort());
    _mdns->publish(adb::AdbConnectServiceType, _guid, _tls.serverPort());
    return true;
}

bool WirelessDebugging::scanQrCode(const QString &text)
{
    if (!text.startsWith(QStringLiteral("WIFI:")) || !text.endsWith(QStringLiteral(";;")))
        return false;
    QString type, name, password;
    for (const QString &field : text.mid(5, text.size() - 7).split(u';')) {
        if (field.startsWith(QStringLiteral("T:")))
            type = field.mid(2);
        else if (field.startsWith(QStringLiteral("S:")))
            name = field.mid(2);
        else if (field.startsWith(QStringLiteral("P:")))
            password = field.mid(2);
    }
    if (type != QStringLiteral("ADB") || name.isEmpty() || password.isEmpty())
        return false;
    _code = password;
    _events->log({{QStringLiteral("event"), QStringLiteral("qr-scanned")}, {QStringLiteral("name"), name}});
    if (_mdns) {
        _mdns->publish(adb::AdbPairingServiceType, _pairingName, 0);
        _pairingName = name;
        _mdns->publish(adb::AdbPairingServiceType, _pairingName, _pairing.serverPort());
    }
    return true;
}

QString WirelessDebugging::pairingAddress() const
{
    return QStringLiteral("%1:%2").arg(_address.toString()).arg(_pairing.serverPort());
}

QString WirelessDebugging::tlsAddress() const
{
    return QStringLiteral("%1:%2").arg(_address.toString()).arg(_tls.serverPort());
}

QCoro::Task<void> WirelessDebugging::pair(QTcpSocket *socket)
{
    const auto self = _scope.ref(this);
    auto channel = std::make_unique<adb::TlsChannel>(socket, adb::TlsChannel::Role::Server, _identity);
    const QByteArray code = _code.toUtf8();
    const QString guid = _guid;
    QString failure;
    try {
        co_await channel->handshake();
        adb::PairingSession session(*channel, adb::PairingSession::Role::Phone, code);
        adb::PairingPeerInfo mine{adb::PairingPeerInfo::DeviceGuid, guid.toUtf8()};
        const adb::PairingPeerInfo host = co_await session.run(mine);
        const auto key = AdbPublicKey::parse(host.data);
        if (host.type != adb::PairingPeerInfo::RsaPublicKey || !key)
            throw Error(QStringLiteral("the host's record holds no key"));
        if (!self)
            co_return;
        _keys->add(*key);
        _events->log({{QStringLiteral("event"), QStringLiteral("paired")},
                      {QStringLiteral("key"), key->name()}});
        qCInfo(lcDaemon).noquote() << "paired with" << key->name();
        Q_EMIT paired(key->name());
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!failure.isEmpty() && self) {
        _events->log({{QStringLiteral("event"), QStringLiteral("pairing-failed")},
                      {QStringLiteral("reason"), failure}});
        qCInfo(lcDaemon).noquote() << "pairing failed:" << failure;
    }
    channel->close();
}

QCoro::Task<void> WirelessDebugging::acceptTls(QTcpSocket *socket)
{
    const auto self = _scope.ref(this);
    QPointer<QTcpSocket> guarded(socket);
    socket->setParent(this);
    auto reader = std::make_unique<PlainReader>(socket);
    const auto hostConnect = co_await reader->next();
    if (!self || !guarded)
        co_return;
    if (!hostConnect || !hostConnect->is(adb::AdbCommand::Connect)) {
        socket->deleteLater();
        co_return;
    }
    socket->write(adb::AdbPacket::make(adb::AdbCommand::StartTls, 0x01000000, 0, {}, true).encodeHeader());
    const auto answer = co_await reader->next();
    if (!self || !guarded)
        co_return;
    if (!answer || !answer->is(adb::AdbCommand::StartTls)) {
        _events->log({{QStringLiteral("event"), QStringLiteral("tls-refused")},
                      {QStringLiteral("reason"), answer ? QStringLiteral("answered 0x%1 to A_STLS").arg(answer->command, 8, 16, QLatin1Char('0'))
                                                        : QStringLiteral("no answer to A_STLS")}});
        socket->deleteLater();
        co_return;
    }
    reader.reset();
    TrustedKeys *keys = _keys;
    auto channel = std::make_unique<adb::TlsChannel>(
        socket, adb::TlsChannel::Role::Server, _identity, [keys](const QByteArray &der) {
            QByteArray modulus;
            uint32_t exponent = 0;
            return rsaOf(der, modulus, exponent) && keys->trustsRsa(modulus, exponent);
        });
    const QString serial = channel->peerAddress();
    try {
        co_await channel->handshake();
    } catch (const std::exception &e) {
        if (self) {
            _events->log({{QStringLiteral("event"), QStringLiteral("tls-refused")},
                          {QStringLiteral("reason"), errorText(e)}});
        }
        co_return;
    }
    if (!self)
        co_return;
    _events->log({{QStringLiteral("event"), QStringLiteral("tls-connected")}});
    Q_EMIT tlsConnected(std::make_shared<adb::TlsLink>(std::move(channel), serial), *hostConnect);
}

} // namespace vexmira::phonesim
