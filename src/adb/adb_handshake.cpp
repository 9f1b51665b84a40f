// The CNXN/AUTH handshake that turns a packet link into an AdbConnection.
#include "adb/adb_connection.h"
#include "adb/adb_key_store.h"
#include "adb/auth_sequence.h"
#include "adb/tls/tls_upgrade.h"
#include "core/error.h"

#include <QLoggingCategory>

#include <algorithm>

namespace vexmira::adb {

namespace {

Q_LOGGING_CATEGORY(lcAdb, "vexmira.adb")

const QString DelayedAck = QStringLiteral("delayed_ack");

// What both sides can do, not the phone's raw values: exchange() has already lowered the two
// numbers to this program's limits.
struct PeerHello {
    uint32_t version = 0;
    uint32_t maxPayload = 0;
    QString banner;
};

// `link` becomes the TLS link when the phone asks for TLS (A_STLS): the phone then sends its
// CNXN inside TLS, and the key it checked stands for AUTH.
QCoro::Task<PeerHello> exchange(std::shared_ptr<AdbLink> &link, AuthSequence &auth, AdbKeyStore &keys,
                                const QStringList &features, std::function<void()> onWaitingForUser)
{
    const QByteArray hello = "host::features=" + features.join(QLatin1Char(',')).toUtf8();
    co_await link->writePacket(AdbPacket::make(AdbCommand::Connect, AdbProtocolVersion,
                                               AdbMaxPayloadSize, hello, true));
    for (;;) {
        auto packet = co_await link->readPacket();
        if (!packet)
            throw Error(QStringLiteral("Connection closed unexpectedly"), ErrorKind::NetworkError);
        if (packet->is(AdbCommand::Connect)) {
            co_return PeerHello{std::min(packet->arg0, AdbProtocolVersion),
                                std::min(packet->arg1, AdbMaxPayloadSize),
                                QString::fromUtf8(packet->payload)};
        }
        if (packet->is(AdbCommand::StartTls)) {
            std::vector<AdbPrivateKey> stored = co_await keys.iterateKeys();
            link = co_await upgradeToTls(link, std::move(stored));
            continue;
        }
        if (packet->is(AdbCommand::Auth)) {
            AdbPacket reply = co_await auth.process(*packet);
            const bool offersKey = reply.arg0 == static_cast<uint32_t>(AdbAuthType::PublicKey);
            co_await link->writePacket(std::move(reply));
            if (offersKey && onWaitingForUser)
                onWaitingForUser();
        }
    }
}

} // namespace

QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(std::shared_ptr<AdbLink> link,
                                                         AdbKeyStore &credentialStore,
                                                         AuthenticateOptions options)
{
    QStringList features = options.features.value_or(defaultClientFeatures());
    if (options.initialDelayedAckBytes <= 0)
        features.removeAll(DelayedAck);
    if (features.contains(DelayedAck)
        && (options.initialDelayedAckBytes <= 0 || options.initialDelayedAckBytes > UINT32_MAX))
        throw Error(QStringLiteral("`initialDelayedAckBytes` must be greater than 0 when DelayedAck feature is enabled."));

    AuthSequence auth(credentialStore, std::move(options.authenticators));
    const PeerHello peer = co_await exchange(link, auth, credentialStore, features,
                                             std::move(options.onWaitingForUser));

    DeviceBanner banner = DeviceBanner::parse(peer.banner);
    StreamMuxOptions mux;
    mux.calculateChecksum = peer.version < AdbProtocolVersion;
    mux.appendNullToServiceString = peer.version < AdbProtocolVersion;
    const bool delayedAck = features.contains(DelayedAck) && banner.features.contains(DelayedAck);
    mux.initialDelayedAckBytes = delayedAck ? uint32_t(options.initialDelayedAckBytes) : 0;
    mux.maxPayloadSize = peer.maxPayload;
    link->setMaxPayloadLimit(peer.maxPayload);

    qCDebug(lcAdb) << "connected to" << link->serial() << "version" << Qt::hex << peer.version
                   << Qt::dec << "max payload" << peer.maxPayload;
    const QString serial = link->serial();
    co_return std::make_unique<AdbConnection>(serial, std::move(link), peer.version, peer.maxPayload,
                                              std::move(banner), features, mux);
}

QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(AdbLink &link, AdbKeyStore &credentialStore,
                                                         AuthenticateOptions options)
{
    // The caller keeps the link alive; the connection only borrows it.
    std::shared_ptr<AdbLink> borrowed(&link, [](AdbLink *) {});
    // Not a coroutine itself: the borrowed pointer moves into the other overload's frame, so
    // nothing here has to outlive the return. The key store is still held by reference and must
    // live until the task ends.
    return authenticate(std::move(borrowed), credentialStore, std::move(options));
}

QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(std::shared_ptr<AdbLink> link,
                                                         AdbKeyStore &credentialStore)
{
    return authenticate(std::move(link), credentialStore, AuthenticateOptions());
}

QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(AdbLink &link, AdbKeyStore &credentialStore)
{
    return authenticate(link, credentialStore, AuthenticateOptions());
}

} // namespace vexmira::adb
