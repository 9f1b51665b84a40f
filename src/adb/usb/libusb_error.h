#pragma once
// libusb's failures as the program's error kinds.

#include "core/error.h"
#include "core/host_system.h"

namespace vexmira::adb::usb {

// A failed libusb call (a LIBUSB_ERROR_* code):
//   NO_DEVICE, IO, BUSY -> NetworkError (gone, or another program holds the interface)
//   ACCESS              -> Linux: PermissionError, with advice about udev rules.
//                          Windows: InterfaceBusy; WinUSB opens a device for one program at a
//                          time, so another ADB program holds it.
//   NOT_SUPPORTED       -> Windows: PermissionError, with advice about the WinUSB driver (the
//                          phone's ADB interface is bound to no driver libusb can use)
//   anything else       -> Generic
Error libusbCallError(int code, HostSystem system = ThisHostSystem);

// A finished transfer's status (LIBUSB_TRANSFER_*), which must not be COMPLETED:
//   NO_DEVICE, ERROR    -> NetworkError (IO errors are what an unplug leaves behind)
//   CANCELLED           -> Cancelled, "The transfer was cancelled."
//   STALL, OVERFLOW, TIMED_OUT -> Generic
Error libusbTransferError(int status);

} // namespace vexmira::adb::usb
