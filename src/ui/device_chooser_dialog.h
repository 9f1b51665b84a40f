#pragma once
// The device chooser: a dialog, in the interface's own look, listing the attached
// ADB-capable USB phones.

#include "adb/usb/usb_phone.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QWindow;

namespace vexmira::ui {

// Shows a modal Qt Quick dialog (qrc:/vexmira/ui/DeviceChooser.qml, window title
// "选择要配对的设备") with one row per candidate (name and serial) and completes with the
// chosen phone, or nothing when the user cancels, closes it or there is nothing to choose.
// The dialog belongs to `owner`, by default the interface's window, and stays on top with it
// while that is pinned. Main thread; needs a QGuiApplication.
QCoro::Task<std::optional<adb::usb::UsbPhone>> chooseUsbPhone(std::vector<adb::usb::UsbPhone> candidates,
                                                              QWindow *owner = nullptr);

} // namespace vexmira::ui
