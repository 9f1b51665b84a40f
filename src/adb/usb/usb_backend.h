#pragma once
// The platform's USB access, as one small interface: list attached devices and report plug and
// unplug. Linux and macOS use libusb (libusb_backend.*); the tests use a fake.

#include "adb/usb/usb_device.h"

#include <QObject>

#include <memory>
#include <vector>

namespace vexmira::adb::usb {

class UsbBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UsbBackend() override = default;

    // Whether USB access works at all on this machine (the library initialised).
    virtual bool isAvailable() const = 0;

    // Every attached device whose descriptors could be read. The same physical device gives the
    // same object while it stays attached. Main thread; reads only cached or sysfs data.
    virtual std::vector<std::shared_ptr<UsbDevice>> devices() = 0;

Q_SIGNALS:
    // Plug and unplug notifications, on the main thread. A removed device also emits its own
    // UsbDevice::disconnected() (before this signal).
    void deviceConnected(std::shared_ptr<vexmira::adb::usb::UsbDevice> device);
    void deviceDisconnected(std::shared_ptr<vexmira::adb::usb::UsbDevice> device);
};

// The backend for this platform. Never null: without USB access isAvailable() is false and
// devices() is empty.
std::unique_ptr<UsbBackend> createUsbBackend(QObject *parent = nullptr);

} // namespace vexmira::adb::usb
