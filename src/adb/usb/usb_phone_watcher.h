#pragma once
// Plug and unplug notifications for permitted devices.

#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_backend.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vexmira::adb::usb {

// Calls the callback with the device's serial (UsbPhone serial rule) when a permitted device is
// plugged in, and with nothing when one is unplugged. Main thread only; the backend and the
// permitted list must outlive the watcher (or the watcher be disposed first).
class UsbPhoneWatcher : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(std::optional<QString> serial)>;

    UsbPhoneWatcher(UsbBackend &backend, const PermittedUsbDevices &permitted, Callback callback,
                    QObject *parent = nullptr);
    ~UsbPhoneWatcher() override;

    // Stops the notifications; idempotent.
    void dispose();

private:
    const PermittedUsbDevices &_permitted;
    Callback _callback;
    QMetaObject::Connection _connected;
    QMetaObject::Connection _disconnected;
};

} // namespace vexmira::adb::usb
