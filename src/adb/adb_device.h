#pragma once
// The connected-device handle: streams, commands, file push, reverse tunnels, power key.

#include "adb/adb_connection.h"
#include "adb/adb_power.h"
#include "adb/adb_subprocess.h"
#include "adb/reverse_tunnel_client.h"
#include "adb/sync_channel.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::adb {

// Built on a connection it owns. Owned through std::shared_ptr (see src/core/async/README.md):
// DeviceManager holds the device while it is connected and closes it; a borrower keeps a
// std::weak_ptr (or a QPointer) and locks it only for the span of one operation, so the
// object outlives every operation that started on it. After close() every operation fails
// (the streams end with the connection) and isDisconnected() is true. Destroying it closes
// the connection. Main thread only.
class AdbDevice : public QObject, public std::enable_shared_from_this<AdbDevice> {
    Q_OBJECT
public:
    explicit AdbDevice(std::unique_ptr<AdbConnection> transport, QObject *parent = nullptr);
    ~AdbDevice() override;

    AdbConnection &transport() const { return *_transport; }
    const QString &serial() const { return _transport->serial(); }
    uint32_t maxPayloadSize() const { return _transport->maxPayloadSize(); }
    const DeviceBanner &banner() const { return _transport->banner(); }
    const QStringList &clientFeatures() const { return _transport->clientFeatures(); }
    const QStringList &deviceFeatures() const { return _transport->banner().features; }

    // Opens a stream (fails as StreamMux::createSocket).
    QCoro::Task<AdbStreamPtr> createSocket(const QString &service);
    // Opens a stream, reads it until the phone closes it and returns the bytes as UTF-8.
    // Fails as createSocket, or with "Stream data exceeds N bytes" past 64 MiB.
    QCoro::Task<QString> createSocketAndWait(QString service);
    // True when the feature is in both clientFeatures() and the phone's features.
    bool canUseFeature(const QString &feature) const;

    AdbSubprocess &subprocess() { return _subprocess; }
    ReverseTunnelClient &reverse() { return _reverse; }
    AdbPower &power() { return _power; }

    // A sync channel on a new "sync:" stream, owned by the caller.
    QCoro::Task<std::unique_ptr<SyncChannel>> sync();

    // Closes the connection; disconnected() follows. Idempotent.
    void close();
    bool isDisconnected() const { return _transport->isDisconnected(); }
    // Completes when the connection ends; fails with its error.
    QCoro::Task<void> waitDisconnected() { return _transport->waitDisconnected(); }

Q_SIGNALS:
    // Emitted once when the connection ends; `error` is empty for a normal end.
    void disconnected(const QString &error);

private:
    std::unique_ptr<AdbConnection> _transport;
    AdbSubprocess _subprocess{*this};
    ReverseTunnelClient _reverse{*this};
    AdbPower _power{*this};
};

} // namespace vexmira::adb
