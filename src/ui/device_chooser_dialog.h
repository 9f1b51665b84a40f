#pragma once
// The device chooser: a native dialog listing the attached ADB-capable USB phones.

#include "adb/usb/usb_phone.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QWidget;

namespace vexmira::ui {

// Shows a modal dialog with one row per candidate (name and serial) and completes with the
// chosen phone, or nothing when the user cancels or there is nothing to choose. Main thread;
// needs a QApplication.
QCoro::Task<std::optional<adb::usb::UsbPhone>> chooseUsbPhone(std::vector<adb::usb::UsbPhone> candidates,
                                                              QWidget *parent = nullptr);

} // namespace vexmira::ui
