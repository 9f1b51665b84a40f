#pragma once
// The USB phones of this computer, through libusb and the permitted-device list.

#include "adb/manager/phone_backend.h"
#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_backend.h"
#include "adb/usb/usb_phone_finder.h"

#include <memory>

namespace vexmira::adb {

// Owns the platform's USB backend and the permitted list. The chooser is the interface's
// dialog. Main thread only.
class UsbPhoneBackend : public PhoneBackend {
public:
    UsbPhoneBackend(std::unique_ptr<usb::UsbBackend> backend,
                    std::unique_ptr<usb::PermittedUsbDevices> permitted, usb::UsbChooser chooser);
    ~UsbPhoneBackend() override;

    bool isSupported() const override;
    QCoro::Task<std::optional<PhoneEntry>> requestDevice() override;
    QCoro::Task<std::vector<PhoneEntry>> getDevices() override;
    QCoro::Task<std::shared_ptr<AdbLink>> openLink(PhoneEntry phone) override;
    std::unique_ptr<QObject> watch(std::function<void()> onChange) override;

    usb::UsbPhoneFinder &finder() { return _finder; }

private:
    std::unique_ptr<usb::UsbBackend> _backend;
    std::unique_ptr<usb::PermittedUsbDevices> _permitted;
    usb::UsbPhoneFinder _finder;
};

} // namespace vexmira::adb
