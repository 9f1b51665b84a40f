#include "adb/usb/libusb_error.h"

#include <libusb.h>

namespace vexmira::adb::usb {

Error libusbCallError(int code, HostSystem system)
{
    if (system == HostSystem::Windows) {
        if (code == LIBUSB_ERROR_ACCESS)
            return Error(QStringLiteral("Windows denied access to the USB device: another ADB program "
                                        "(adb.exe, an Android tool or a phone suite) has it open. Close "
                                        "it (adb kill-server), then connect again."),
                         ErrorKind::InterfaceBusy);
        if (code == LIBUSB_ERROR_NOT_SUPPORTED)
            return Error(QStringLiteral("The phone's ADB interface has no WinUSB driver. Install the "
                                        "phone maker's USB driver or Google's USB Driver for Windows, "
                                        "then unplug and plug in the phone again."),
                         ErrorKind::PermissionError);
    }
    switch (code) {
    case LIBUSB_ERROR_NO_DEVICE:
        return Error(QStringLiteral("The device was disconnected."), ErrorKind::DeviceGone);
    case LIBUSB_ERROR_IO:
        return Error(QStringLiteral("A transfer error has occurred."), ErrorKind::NetworkError);
    case LIBUSB_ERROR_BUSY:
        return Error(QStringLiteral("Unable to claim interface: another program is using the device."),
                     ErrorKind::InterfaceBusy);
    case LIBUSB_ERROR_ACCESS:
        return Error(QStringLiteral("Access to the USB device was denied. Install a udev rule that "
                                    "gives your user access to Android devices (Debian: the "
                                    "android-sdk-platform-tools-common package), then unplug and "
                                    "plug in the phone again."),
                     ErrorKind::PermissionError);
    default:
        return Error(QStringLiteral("USB operation failed: %1")
                         .arg(QString::fromLatin1(libusb_error_name(code))));
    }
}

Error libusbTransferError(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_NO_DEVICE:
        return Error(QStringLiteral("The device was disconnected."), ErrorKind::DeviceGone);
    case LIBUSB_TRANSFER_ERROR:
        return Error(QStringLiteral("A transfer error has occurred."), ErrorKind::NetworkError);
    case LIBUSB_TRANSFER_CANCELLED:
        return Error(QStringLiteral("The transfer was cancelled."), ErrorKind::Cancelled);
    case LIBUSB_TRANSFER_STALL:
        return Error(QStringLiteral("The transfer stalled."));
    case LIBUSB_TRANSFER_OVERFLOW:
        return Error(QStringLiteral("The device sent more data than requested."));
    case LIBUSB_TRANSFER_TIMED_OUT:
        return Error(QStringLiteral("The transfer timed out."));
    default:
        return Error(QStringLiteral("USB transfer failed (status %1)").arg(status));
    }
}

} // namespace vexmira::adb::usb
