#pragma once

#include "core/async/scope.h"
#include "mirror/server_connection.h"

#include <QString>

#include <memory>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::mirror {

// The fallback for phones that refuse reverse tunnels: the server listens on its socket
// (tunnel_forward=true) and the program connects to it, video first, then control.
class ForwardServerConnection : public ServerConnection {
public:
    static constexpr int MaxAttempts = 100;
    static constexpr int RetryDelayMs = 100;

    // The device must outlive this object.
    ForwardServerConnection(adb::AdbDevice &device, QString socketName);
    ~ForwardServerConnection() override;

    QCoro::Task<void> initialize() override { co_return; }
    // Opens each socket, retrying every 100 ms, at most 100 attempts per socket. Fails with
    // "Can't connect to server after 100 retries", or as disposed.
    QCoro::Task<ServerStreams> getStreams(bool withAudio) override;
    // Stops retrying.
    QCoro::Task<void> dispose() override;

private:
    static QCoro::Task<adb::AdbStreamPtr> connect(async::Scoped<ForwardServerConnection> self);

    adb::AdbDevice &_device;
    QString _socketName;
    async::Scope _scope; // ended by dispose(): the retries stop
};

} // namespace vexmira::mirror
