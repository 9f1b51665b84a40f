#pragma once
// Where DeviceManager finds USB phones and opens their links.

#include "adb/adb_link.h"
#include "adb/manager/phone_entry.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vexmira::adb {

// The USB side of the device manager, as one seam: the program uses UsbPhoneBackend (libusb,
// the permitted list, the chooser), tests a fake. Main thread only.
class PhoneBackend {
public:
    virtual ~PhoneBackend() = default;

    // Whether the platform offers USB access.
    virtual bool isSupported() const = 0;
    // Shows the chooser; the chosen phone becomes permitted. Nothing when dismissed.
    virtual QCoro::Task<std::optional<PhoneEntry>> requestDevice() = 0;
    // The permitted, attached phones with an ADB interface.
    virtual QCoro::Task<std::vector<PhoneEntry>> getDevices() = 0;
    // Opens the phone's ADB link. Fails with kind NetworkError when the interface is held by
    // another program or the phone went away, PermissionError when the system refuses access.
    virtual QCoro::Task<std::shared_ptr<AdbLink>> openLink(PhoneEntry phone) = 0;
    // Calls `onChange` on every plug or unplug of a permitted phone until the returned
    // object is destroyed.
    virtual std::unique_ptr<QObject> watch(std::function<void()> onChange) = 0;
};

} // namespace vexmira::adb
