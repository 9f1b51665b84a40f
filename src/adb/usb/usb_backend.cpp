#include "adb/usb/usb_backend.h"

#include "adb/usb/libusb_backend.h"

namespace vexmira::adb::usb {

std::unique_ptr<UsbBackend> createUsbBackend(QObject *parent)
{
    // libusb serves Linux and macOS; a WinUSB backend would be chosen here.
    return std::make_unique<LibusbBackend>(parent);
}

} // namespace vexmira::adb::usb
