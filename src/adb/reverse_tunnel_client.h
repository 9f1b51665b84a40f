#pragma once
// Reverse tunnels: the phone connects to one of its addresses and reaches this program.

#include "adb/adb_stream_reader.h"
#include "adb/stream_mux.h"

#include <QHash>
#include <memory>
#include <QString>
#include <QCoro/QCoroTask>

namespace vexmira::adb {

class AdbDevice;

// The `reverse` group of AdbDevice. Main thread.
class ReverseTunnelClient {
public:
    explicit ReverseTunnelClient(AdbDevice &device) : _device(device) {}

    // Registers `handler` under `localName` (default "localabstract:reverse_" + random
    // digits) and asks the phone to forward `deviceAddress` to it. Returns the address the
    // phone confirmed ("tcp:PORT" for "tcp:" addresses when the phone names the port).
    // Fails with "ADB reverse tunnel is not supported on this device when connected
    // wirelessly." when the phone answers "more than one device/emulator", with the phone's
    // message for other refusals ("Socket open failed" when it refuses the service); every
    // refusal has the kind ReverseUnsupported (a connection that ended keeps its own). The
    // handler is unregistered then.
    QCoro::Task<QString> add(QString deviceAddress, ReverseTunnelHandler handler,
                             QString localName);
    QCoro::Task<QString> add(QString deviceAddress, ReverseTunnelHandler handler)
    {
        return add(std::move(deviceAddress), std::move(handler), QString());
    }
    // Unregisters the address's handler and asks the phone to drop the tunnel.
    QCoro::Task<void> remove(QString deviceAddress);
    // Unregisters every handler and asks the phone to drop all tunnels.
    QCoro::Task<void> removeAll();

    // Sends one reverse-service request and checks the "OKAY" answer. Returns the reader
    // for what may follow. Fails with the phone's message as add() describes.
    QCoro::Task<std::unique_ptr<AdbStreamReader>> request(QString service);

private:
    AdbDevice &_device;
    QHash<QString, QString> _localNames; // device address -> local name
};

} // namespace vexmira::adb
