#include "adb/usb/usb_phone_watcher.h"

#include "adb/usb/usb_filter.h"

namespace vexmira::adb::usb {

UsbPhoneWatcher::UsbPhoneWatcher(UsbBackend &backend, const PermittedUsbDevices &permitted,
                                 Callback callback, QObject *parent)
    : QObject(parent)
    , _permitted(permitted)
    , _callback(std::move(callback))
{
    _connected = connect(&backend, &UsbBackend::deviceConnected, this,
                         [this](const std::shared_ptr<UsbDevice> &device) {
                             if (_permitted.contains(device->descriptor()))
                                 _callback(usbPhoneSerial(device->descriptor()));
                         });
    _disconnected = connect(&backend, &UsbBackend::deviceDisconnected, this,
                            [this](const std::shared_ptr<UsbDevice> &device) {
                                if (_permitted.contains(device->descriptor()))
                                    _callback(std::nullopt);
                            });
}

UsbPhoneWatcher::~UsbPhoneWatcher()
{
    dispose();
}

void UsbPhoneWatcher::dispose()
{
    disconnect(_connected);
    disconnect(_disconnected);
}

} // namespace vexmira::adb::usb
