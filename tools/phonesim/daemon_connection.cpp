#include "daemon_connection.h"

#include "daemon_stream.h"
#include "event_log.h"
#include "socket_link.h"
#include "trusted_keys.h"

#include "core/error.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QtEndian>

namespace vexmira::phonesim {

Q_LOGGING_CATEGORY(lcDaemon, "vexmira.phonesim")

namespace {

constexpr uint32_t AuthToken = 1;
constexpr uint32_t AuthSignature = 2;
constexpr uint32_t AuthPublicKey = 3;
constexpr uint32_t ReceiveWindow = 32 * 1024 * 1024;

QByteArray le32(uint32_t v)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(v, out.data());
    return out;
}

std::optional<uint32_t> ackBytes(const QByteArray &payload)
{
    if (payload.size() != 4)
        return std::nullopt;
    return qFromLittleEndian<uint32_t>(payload.constData());
}

// "host::features=a,b" -> [a, b]
QStringList parseHostFeatures(const QByteArray &banner)
{
    const QString text = QString::fromUtf8(banner);
    const qsizetype sep = text.indexOf(QStringLiteral("::"));
    if (sep < 0)
        return {};
    for (const QString &item : text.mid(sep + 2).split(u';', Qt::SkipEmptyParts)) {
        if (item.startsWith(QStringLiteral("features=")))
            return item.mid(9).split(u',', Qt::SkipEmptyParts);
    }
    return {};
}

} // namespace

DaemonConnection::DaemonConnection(std::shared_ptr<adb::AdbLink> link,
                                   const SimulatorOptions &options, ServiceRouter *router,
                                   TrustedKeys *keys, EventLog *events, QObject *parent)
    : QObject(parent), _link(std::move(link)), _options(options), _router(router), _keys(keys),
      _events(events)
{
}

DaemonConnection::~DaemonConnection()
{
    _finished = true;
    _openReplies.wakeAll();
    for (const auto &stream : std::as_const(_streams))
        stream->closedByPeer();
}

void DaemonConnection::start()
{
    if (_started)
        return;
    _started = true;
    _scope.spawn(readLoop(), "daemon reader");
}

void DaemonConnection::startAfterTls(const adb::AdbPacket &hostConnect)
{
    _keyCheckedByTls = true;
    start();
    handleConnect(hostConnect);
}

void DaemonConnection::close()
{
    const auto streams = _streams;
    for (const auto &stream : streams)
        stream->close();
    _link->close();
}

QCoro::Task<void> DaemonConnection::readLoop()
{
    const auto self = _scope.ref(this);
    auto link = _link;
    try {
        while (self && !self->_finished) {
            auto packet = co_await link->readPacket();
            if (!self || !packet)
                break;
            self->handle(*packet);
        }
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcDaemon).noquote() << "link failed:" << errorText(e);
    }
    if (self)
        self->finish();
}

void DaemonConnection::finish()
{
    if (_finished)
        return;
    _finished = true;
    _openReplies.wakeAll();
    const auto streams = _streams;
    for (const auto &stream : streams)
        stream->closedByPeer();
    _streams.clear();
    _listeners.clear();
    _link->close();
    Q_EMIT ended();
}

void DaemonConnection::send(adb::AdbCommand command, uint32_t arg0, uint32_t arg1,
                            QByteArray payload)
{
    if (_finished)
        return;
    const bool checksum = !_connected || _protocolVersion < 0x01000001;
    _outbox.push_back(adb::AdbPacket::make(command, arg0, arg1, std::move(payload), checksum));
    if (!_writing)
        _scope.spawn(writeLoop(), "daemon writer");
}

QCoro::Task<void> DaemonConnection::writeLoop()
{
    const auto self = _scope.ref(this);
    auto link = _link;
    _writing = true;
    try {
        while (self && !self->_outbox.empty()) {
            adb::AdbPacket packet = std::move(self->_outbox.front());
            self->_outbox.pop_front();
            co_await link->writePacket(std::move(packet));
            if (!self)
                co_return;
            const int limit = self->_options.faults.closeAfterPackets;
            if (limit > 0 && ++self->_packetsSent >= limit) {
                qCInfo(lcDaemon) << "closing the link after" << limit << "packets (fault)";
                self->_outbox.clear();
                link->close();
            }
        }
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcDaemon).noquote() << "write failed:" << errorText(e);
    }
    if (self)
        self->_writing = false;
}

void DaemonConnection::handle(const adb::AdbPacket &packet)
{
    switch (static_cast<adb::AdbCommand>(packet.command)) {
    case adb::AdbCommand::Connect: handleConnect(packet); return;
    case adb::AdbCommand::Auth: handleAuth(packet); return;
    case adb::AdbCommand::Open: handleOpen(packet); return;
    case adb::AdbCommand::Okay: handleOkay(packet); return;
    case adb::AdbCommand::Write: handleWrite(packet); return;
    case adb::AdbCommand::Close: handleClose(packet); return;
    case adb::AdbCommand::StartTls: break; // only the TLS port offers TLS, before this
    }
    qCWarning(lcDaemon) << "ignoring unknown command" << Qt::hex << packet.command;
}

void DaemonConnection::handleConnect(const adb::AdbPacket &packet)
{
    if (_connected) {
        // A host that starts over: drop what it had open.
        const auto streams = _streams;
        for (const auto &stream : streams)
            stream->closedByPeer();
        _streams.clear();
        _connected = false;
    }
    _protocolVersion = std::min(_options.protocolVersion, packet.arg0);
    _maxPayload = std::max<uint32_t>(256, std::min(_options.maxPayload, packet.arg1));
    _hostFeatures = parseHostFeatures(packet.payload);
    _delayedAck = _options.delayedAck && _hostFeatures.contains(QStringLiteral("delayed_ack"));
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("connect")},
                      {QStringLiteral("version"), qint64(packet.arg0)},
                      {QStringLiteral("maxPayload"), qint64(packet.arg1)},
                      {QStringLiteral("banner"), QString::fromUtf8(packet.payload)}};
    _events->log(event);
    if (_options.auth == AuthMode::None || _keyCheckedByTls)
        acceptHost();
    else
        sendToken();
}

void DaemonConnection::sendToken()
{
    _token.resize(20);
    QRandomGenerator::global()->generate(reinterpret_cast<quint32 *>(_token.data()),
                                         reinterpret_cast<quint32 *>(_token.data() + 20));
    send(adb::AdbCommand::Auth, AuthToken, 0, _token);
}

void DaemonConnection::acceptHost()
{
    const QString banner = QStringLiteral("device::ro.product.name=%1;ro.product.model=%2;"
                                          "ro.product.device=%3;features=%4")
                               .arg(_options.product, _options.model, _options.device,
                                    _options.bannerFeatures().join(u','));
    send(adb::AdbCommand::Connect, _options.protocolVersion, _options.maxPayload, banner.toUtf8());
    _connected = true;
    Q_EMIT connected();
}

void DaemonConnection::handleAuth(const adb::AdbPacket &packet)
{
    if (_connected || _options.auth == AuthMode::None || _token.isEmpty() || _authPending)
        return;
    auto record = [this](const QString &what) {
        _events->log({{QStringLiteral("event"), QStringLiteral("auth")},
                      {QStringLiteral("step"), what}});
    };
    if (packet.arg0 == AuthSignature) {
        const bool ok = _keys->verifies(_token, packet.payload);
        record(ok ? QStringLiteral("signature-accepted") : QStringLiteral("signature-rejected"));
        if (ok)
            acceptHost();
        else
            sendToken();
        return;
    }
    if (packet.arg0 != AuthPublicKey)
        return;
    auto key = AdbPublicKey::parse(packet.payload);
    if (!key || _options.auth == AuthMode::Reject) {
        record(key ? QStringLiteral("public-key-rejected") : QStringLiteral("public-key-invalid"));
        qCInfo(lcDaemon).noquote() << "rejected";
        sendToken();
        return;
    }
    record(QStringLiteral("public-key-prompt"));
    qCInfo(lcDaemon).noquote() << "Allow USB debugging? The computer's RSA key:" << key->name();
    _authPending = true;
    QPointer<DaemonConnection> self(this);
    QTimer::singleShot(_options.authApproveDelayMs, this, [self, k = *key] {
        if (!self || self->_finished)
            return;
        self->_authPending = false;
        if (!self->_keys->add(k))
            qCWarning(lcDaemon) << "could not save the trusted key";
        qCInfo(lcDaemon).noquote() << "approved";
        self->_events->log({{QStringLiteral("event"), QStringLiteral("auth")},
                            {QStringLiteral("step"), QStringLiteral("approved")}});
        self->acceptHost();
    });
}

void DaemonConnection::handleOpen(const adb::AdbPacket &packet)
{
    if (!_connected)
        return;
    QByteArray name = packet.payload;
    while (name.endsWith('\0'))
        name.chop(1);
    const QString service = QString::fromUtf8(name);
    const uint32_t hostId = packet.arg0;
    std::optional<uint32_t> window;
    if (_delayedAck)
        window = packet.arg1;
    StreamHandler handler;
    if (hostId != 0 && !(_delayedAck && packet.arg1 == 0)) {
        if (service.startsWith(QStringLiteral("localabstract:")))
            handler = _listeners.value(service.mid(14));
        else
            handler = _router->route(*this, service);
    }
    _events->log({{QStringLiteral("event"), QStringLiteral("service")},
                  {QStringLiteral("service"), service},
                  {QStringLiteral("accepted"), bool(handler)}});
    if (!handler) {
        send(adb::AdbCommand::Close, 0, hostId);
        return;
    }
    const uint32_t localId = _nextId++;
    auto stream = std::make_shared<DaemonStream>(this, localId, hostId, service, window);
    _streams.insert(localId, stream);
    send(adb::AdbCommand::Okay, localId, hostId, _delayedAck ? le32(ReceiveWindow) : QByteArray());
    injectFaults();
    handler(stream);
}

void DaemonConnection::injectFaults()
{
    if (_faultsInjected)
        return;
    _faultsInjected = true;
    const auto &faults = _options.faults;
    if (faults.badMagic) {
        auto *socketLink = dynamic_cast<SocketLink *>(_link.get());
        adb::AdbPacket bad = adb::AdbPacket::make(adb::AdbCommand::Okay, 0, 0, {}, true);
        bad.magic = 0x12345678;
        if (socketLink)
            socketLink->writeRaw(bad.encodeHeader());
        else
            _outbox.push_back(bad); // a packet link delivers it as is
    }
    if (faults.unknownCommand != 0)
        _outbox.push_back(adb::AdbPacket::make(faults.unknownCommand, 0, 0, {}, true));
    if (!_writing && !_outbox.empty())
        _scope.spawn(writeLoop(), "daemon writer");
}

void DaemonConnection::handleOkay(const adb::AdbPacket &packet)
{
    if (auto pending = _pendingOpens.value(packet.arg1)) {
        pending->done = true;
        pending->accepted = true;
        pending->remoteId = packet.arg0;
        if (_delayedAck)
            pending->window = ackBytes(packet.payload).value_or(0);
        _openReplies.wakeAll();
        return;
    }
    auto stream = _streams.value(packet.arg1);
    if (!stream || stream->remoteId() != packet.arg0)
        return;
    stream->acknowledge(_delayedAck ? ackBytes(packet.payload) : std::nullopt);
}

void DaemonConnection::handleWrite(const adb::AdbPacket &packet)
{
    auto stream = _streams.value(packet.arg1);
    if (!stream || stream->remoteId() != packet.arg0) {
        send(adb::AdbCommand::Close, 0, packet.arg0);
        return;
    }
    stream->receive(packet.payload);
}

void DaemonConnection::handleClose(const adb::AdbPacket &packet)
{
    if (auto pending = _pendingOpens.value(packet.arg1)) {
        pending->done = true;
        _openReplies.wakeAll();
        return;
    }
    auto stream = _streams.value(packet.arg1);
    if (stream && (packet.arg0 == 0 || stream->remoteId() == packet.arg0))
        stream->closedByPeer();
}

void DaemonConnection::acknowledgeData(DaemonStream *stream, uint32_t bytes)
{
    const uint32_t localId = stream->localId();
    const uint32_t remoteId = stream->remoteId();
    const QByteArray payload = _delayedAck ? le32(bytes) : QByteArray();
    if (_options.faults.ackDelayMs <= 0) {
        send(adb::AdbCommand::Okay, localId, remoteId, payload);
        return;
    }
    QPointer<DaemonConnection> self(this);
    QTimer::singleShot(_options.faults.ackDelayMs, this, [self, localId, remoteId, payload] {
        if (self && self->_streams.contains(localId))
            self->send(adb::AdbCommand::Okay, localId, remoteId, payload);
    });
}

void DaemonConnection::sendWrite(DaemonStream *stream, QByteArray data)
{
    send(adb::AdbCommand::Write, stream->localId(), stream->remoteId(), std::move(data));
}

void DaemonConnection::sendClose(DaemonStream *stream)
{
    send(adb::AdbCommand::Close, stream->localId(), stream->remoteId());
}

void DaemonConnection::forget(DaemonStream *stream)
{
    auto it = _streams.find(stream->localId());
    if (it != _streams.end() && it->get() == stream) {
        // Keep the object alive until the caller's frame unwinds.
        auto keep = *it;
        _streams.erase(it);
        QTimer::singleShot(0, this, [keep] {});
    }
}

QCoro::Task<std::shared_ptr<DaemonStream>> DaemonConnection::openToHost(QString service)
{
    if (_finished || !_connected)
        co_return std::shared_ptr<DaemonStream>();
    const auto self = _scope.ref(this);
    const uint32_t localId = _nextId++;
    auto pending = std::make_shared<PendingOpen>();
    _pendingOpens.insert(localId, pending);
    QByteArray name = service.toUtf8();
    if (_protocolVersion < 0x01000001)
        name.append('\0');
    send(adb::AdbCommand::Open, localId, _delayedAck ? ReceiveWindow : 0, name);
    while (self && !self->_finished && !pending->done)
        co_await _openReplies.wait();
    if (!self)
        co_return std::shared_ptr<DaemonStream>();
    _pendingOpens.remove(localId);
    if (!pending->accepted || _finished)
        co_return std::shared_ptr<DaemonStream>();
    auto stream = std::make_shared<DaemonStream>(this, localId, pending->remoteId, service,
                                                 pending->window);
    _streams.insert(localId, stream);
    co_return stream;
}

void DaemonConnection::listen(const QString &name, StreamHandler handler)
{
    _listeners.insert(name, std::move(handler));
}

void DaemonConnection::unlisten(const QString &name)
{
    _listeners.remove(name);
}

} // namespace vexmira::phonesim
