#pragma once

#include "mirror/server_connection.h"

#include <QString>

#include <memory>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::mirror {

// The normal case: a reverse tunnel from the server's abstract socket to this program. The
// first stream the phone opens through it is the video socket, the second the control socket.
class ReverseServerConnection : public ServerConnection {
public:
    // The device must outlive this object.
    ReverseServerConnection(adb::AdbDevice &device, QString socketName);
    ~ReverseServerConnection() override;

    // Removes a stale tunnel of the same name (failures ignored, but for the refusal of
    // reverse tunnels), then adds the tunnel. Fails with the tunnel's error.
    QCoro::Task<void> initialize() override;
    // Waits, without a time limit, for the phone's two connections.
    QCoro::Task<ServerStreams> getStreams(bool withAudio) override;
    // Ends a pending getStreams(), then removes the tunnel (failures ignored).
    QCoro::Task<void> dispose() override;

    // Whether the failure is the refusal of reverse tunnels (kind ReverseUnsupported).
    static bool isRefusal(const std::exception &error);

private:
    struct Incoming;
    adb::AdbDevice &_device;
    QString _socketName;
    QString _deviceAddress; // as add() confirmed it; empty until then
    std::shared_ptr<Incoming> _incoming;
};

} // namespace vexmira::mirror
