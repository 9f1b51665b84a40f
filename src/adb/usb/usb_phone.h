#pragma once
// A permitted USB device that has an ADB interface.

#include "adb/usb/usb_device.h"
#include "adb/usb/usb_filter.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace vexmira::adb::usb {

class AdbUsbLink;

// A cheap value: copies share the device. Main thread only.
class UsbPhone {
public:
    UsbPhone(std::shared_ptr<UsbDevice> raw, std::vector<UsbFilter> filters);

    const std::shared_ptr<UsbDevice> &raw() const { return _raw; }
    // The serial-number string, or "vvvvxpppp" when the device has none.
    const QString &serial() const { return _serial; }
    // The product-name string; may be empty.
    const QString &name() const { return _name; }
    const std::vector<UsbFilter> &filters() const { return _filters; }

    // Opens the device and claims its ADB interface: the first alternate, walking
    // configurations, interfaces and alternates in descriptor order, that matches a filter's
    // class triple. Steps already done (open, configuration, claim, alternate) are skipped.
    // Fails with "No matched alternate interface found", "No endpoints given",
    // "No input endpoint found.", "No output endpoint found.", or the device's failure
    // (NetworkError when it is gone or busy, PermissionError when access is refused).
    // The returned link is disposed when the device is unplugged.
    QCoro::Task<std::unique_ptr<AdbUsbLink>> connect() const;

private:
    std::shared_ptr<UsbDevice> _raw;
    std::vector<UsbFilter> _filters;
    QString _serial;
    QString _name;
};

} // namespace vexmira::adb::usb
