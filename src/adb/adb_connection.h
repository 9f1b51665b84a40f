#pragma once
// An authenticated ADB connection, and the handshake that makes one.

#include "adb/adb_link.h"
#include "adb/device_banner.h"
#include "adb/stream_mux.h"

#include <QObject>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexmira::adb {

class AdbAuthenticator;
class AdbKeyStore;

// The result of a successful handshake: the negotiated parameters and the stream
// multiplexer that now reads the link. Owns (shares) the link. Destroying it closes the
// connection. Main thread only.
class AdbConnection : public QObject {
    Q_OBJECT
public:
    AdbConnection(QString serial, std::shared_ptr<AdbLink> link, uint32_t protocolVersion,
                  uint32_t maxPayloadSize, DeviceBanner banner, QStringList clientFeatures,
                  StreamMuxOptions muxOptions);
    ~AdbConnection() override;

    const QString &serial() const { return _serial; }
    uint32_t protocolVersion() const { return _protocolVersion; }
    uint32_t maxPayloadSize() const { return _maxPayloadSize; }
    const DeviceBanner &banner() const { return _banner; }
    const QStringList &clientFeatures() const { return _clientFeatures; }

    // Opens a stream to a service name (StreamMux::createSocket).
    QCoro::Task<AdbStreamPtr> connect(const QString &service);
    void addReverseTunnel(const QString &address, ReverseTunnelHandler handler);
    void removeReverseTunnel(const QString &address);
    void clearReverseTunnels();
    // Closes every stream and the link. Idempotent.
    void close();

    bool isDisconnected() const;
    // Completes when the link ends; fails with the receive loop's error (see StreamMux).
    QCoro::Task<void> waitDisconnected();

    StreamMux &mux() const { return *_mux; }
    const std::shared_ptr<AdbLink> &link() const { return _link; }

Q_SIGNALS:
    // Emitted once when the link ends; `error` is empty for a normal end or close().
    void disconnected(const QString &error);

private:
    QString _serial;
    std::shared_ptr<AdbLink> _link;
    uint32_t _protocolVersion;
    uint32_t _maxPayloadSize;
    DeviceBanner _banner;
    QStringList _clientFeatures;
    std::shared_ptr<StreamMux> _mux;
};

// The protocol constants this program announces.
inline constexpr uint32_t AdbProtocolVersion = 0x01000001;
inline constexpr uint32_t AdbMaxPayloadSize = 1048576;
inline constexpr int64_t AdbDefaultDelayedAckBytes = 33554432;

// "shell_v2", "cmd", ..., "delayed_ack", in the order they are announced.
QStringList defaultClientFeatures();

struct AuthenticateOptions {
    // Empty: TokenSigner, then KeyOffer.
    std::vector<std::shared_ptr<AdbAuthenticator>> authenticators;
    // Unset: defaultClientFeatures().
    std::optional<QStringList> features;
    int64_t initialDelayedAckBytes = AdbDefaultDelayedAckBytes;
    // Called once the public key was offered: the phone now asks its user to allow USB
    // debugging, and the handshake waits for the answer.
    std::function<void()> onWaitingForUser;
};

// Runs the CNXN/AUTH handshake on `link` (which nobody else reads meanwhile) and returns the
// connection, which then shares the link. Waits without a time limit while the phone asks
// its user. Fails with "Connection closed unexpectedly" when the link ends first, with the
// link's error when it fails, with "No authenticator can handle the request" when the
// phone wants more than the keys can answer, with the key database's error, and with
// "`initialDelayedAckBytes` must be greater than 0 when DelayedAck feature is enabled."
// A failed handshake leaves the link open. A phone that answers A_STLS (wireless debugging)
// gets the TLS upgrade with the store's first key (tls/tls_upgrade.h, whose errors apply);
// the connection then owns the TLS link and the plain link has no socket left. The serial
// is link->serial(). Main thread.
QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(std::shared_ptr<AdbLink> link,
                                                         AdbKeyStore &credentialStore,
                                                         AuthenticateOptions options);
// With the default options. (Overloads rather than `= {}`: g++ 12 destroys a braced default
// argument twice when the call is co_awaited; tests/core/coroutine_faults: braced_default_argument.)
QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(std::shared_ptr<AdbLink> link,
                                                         AdbKeyStore &credentialStore);
// The same for a link the caller owns and keeps alive longer than the connection.
QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(AdbLink &link,
                                                         AdbKeyStore &credentialStore,
                                                         AuthenticateOptions options);
QCoro::Task<std::unique_ptr<AdbConnection>> authenticate(AdbLink &link, AdbKeyStore &credentialStore);

} // namespace vexmira::adb
