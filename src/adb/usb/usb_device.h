#pragma once
// One attached USB device as the platform offers it: descriptors, state, and the operations
// an ADB link needs. Implemented over libusb (libusb_device.*) and by the tests' fake.

#include "adb/usb/usb_descriptors.h"

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace vexmira::adb::usb {

// Every operation is called on the main thread and never blocks it; the asynchronous ones
// complete on the main thread. Failures are vexmira::Error with these kinds:
//   NetworkError    the device is gone, or another program holds the interface
//   PermissionError the system refuses access to the device node
//   Cancelled       the transfer was cancelled ("The transfer was cancelled.") because the
//                   device is being closed
//   Generic         anything else (a stall, an overflow, an unknown failure)
class UsbDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UsbDevice() override = default;

    // The descriptors read when the device was found; they do not change while it is attached.
    virtual const UsbDeviceDescriptor &descriptor() const = 0;

    // State, as this program left it.
    virtual bool opened() const = 0;
    // The active configuration's value; nothing when unknown or unconfigured.
    virtual std::optional<uint8_t> configurationValue() const = 0;
    virtual bool isClaimed(uint8_t interfaceNumber) const = 0;
    // The alternate setting selected on a claimed interface (0 after claiming).
    virtual uint8_t alternateSetting(uint8_t interfaceNumber) const = 0;

    virtual QCoro::Task<void> open() = 0;
    virtual QCoro::Task<void> selectConfiguration(uint8_t configurationValue) = 0;
    virtual QCoro::Task<void> claimInterface(uint8_t interfaceNumber) = 0;
    virtual QCoro::Task<void> selectAlternateInterface(uint8_t interfaceNumber,
                                                       uint8_t alternateSetting) = 0;
    // Cancels outstanding transfers (they fail with kind Cancelled), releases the claimed
    // interfaces and closes the device. Closing a device that is not open does nothing.
    virtual QCoro::Task<void> close() = 0;

    // Makes every outstanding transfer fail with kind Cancelled; the device stays open.
    virtual void cancelTransfers() = 0;

    // One bulk-in transfer of at most `length` bytes; returns the bytes received.
    virtual QCoro::Task<QByteArray> transferIn(uint8_t endpointNumber, uint32_t length) = 0;
    // One bulk-out transfer of `data`, which may be empty (a zero-length transfer).
    virtual QCoro::Task<void> transferOut(uint8_t endpointNumber, QByteArray data) = 0;

    // Whether the device has been unplugged (disconnected() was emitted).
    virtual bool isGone() const = 0;

Q_SIGNALS:
    // The device was unplugged. Emitted once, on the main thread; outstanding transfers fail.
    void disconnected();
};

} // namespace vexmira::adb::usb
