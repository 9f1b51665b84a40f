#pragma once
// Finding ADB phones: the chooser to permit a new one, and the list of permitted ones.

#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_backend.h"
#include "adb/usb/usb_phone.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace vexmira::adb::usb {

// The device chooser the interface supplies: shown with the attached devices that match the
// request's filters, it completes with the one the user picked, or nothing when dismissed
// (failing with kind NotFoundError counts as dismissed too). Runs on the main thread.
using UsbChooser =
    std::function<QCoro::Task<std::optional<UsbPhone>>(std::vector<UsbPhone> candidates)>;

struct UsbRequestOptions {
    // Absent: the default ADB filter list. Present and empty: requestDevice fails.
    std::optional<std::vector<UsbFilter>> filters;
};

// Main thread only. The backend and the permitted list must outlive the finder.
class UsbPhoneFinder {
public:
    UsbPhoneFinder(UsbBackend &backend, PermittedUsbDevices &permitted, UsbChooser chooser);

    // Whether the platform offers USB access; without it both operations find nothing.
    bool isSupported() const { return _backend.isAvailable(); }

    // Shows the chooser; the chosen device is added to the permitted list and returned, with
    // the filters remembered for connecting. Nothing when the chooser was dismissed. Fails
    // with "filters must not be empty" for an empty filter list; other chooser failures are
    // passed on.
    QCoro::Task<std::optional<UsbPhone>> requestDevice(UsbRequestOptions options);
    // With the default filters. (An overload rather than `= {}`: g++ 12 destroys a braced
    // default argument twice when the call is co_awaited; tests/core/coroutine_faults:
    // braced_default_argument.)
    QCoro::Task<std::optional<UsbPhone>> requestDevice()
    {
        return requestDevice(UsbRequestOptions());
    }

    // The permitted, attached devices that match at least one filter (identity fields where
    // the filter carries them, and an alternate with its class triple) and have an ADB
    // interface. Fails with "filters must not be empty" for an empty list.
    std::vector<UsbPhone> getDevices(std::vector<UsbFilter> filters = UsbFilter::adbDefaults());

    // The attached devices the filters would offer in the chooser, permitted or not.
    std::vector<UsbPhone> candidates(const std::vector<UsbFilter> &filters);

private:
    UsbBackend &_backend;
    PermittedUsbDevices &_permitted;
    UsbChooser _chooser;
};

} // namespace vexmira::adb::usb
