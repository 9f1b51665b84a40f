#pragma once
// UsbDevice over libusb. Transfers are asynchronous libusb transfers: submitted from the main
// thread, completed on the context's I/O thread, and resumed on the main thread. Opening,
// configuring, claiming and closing run on a worker thread, as they may wait on the device.

#include "adb/usb/libusb_context.h"
#include "adb/usb/usb_device.h"
#include "core/async/scope.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <map>
#include <set>

struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace vexmira::adb::usb {

class LibusbDevice : public UsbDevice, public std::enable_shared_from_this<LibusbDevice> {
    Q_OBJECT
public:
    // Takes a reference on `device`. Main thread.
    LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device *device,
                 UsbDeviceDescriptor descriptor);
    // Cancels what is in flight, waits for it (briefly), releases and closes the handle.
    ~LibusbDevice() override;

    // Reads the descriptors: configurations from libusb's cache, strings from sysfs (or from
    // the device when sysfs lacks them). Nothing when the device descriptor is unreadable.
    static std::optional<UsbDeviceDescriptor> readDescriptor(libusb_device *device);

    libusb_device *native() const { return _device; }
    // Called by the backend when the device left; emits disconnected().
    void markGone();

    const UsbDeviceDescriptor &descriptor() const override { return _descriptor; }
    bool opened() const override { return _handle != nullptr; }
    std::optional<uint8_t> configurationValue() const override { return _configurationValue; }
    bool isClaimed(uint8_t interfaceNumber) const override;
    uint8_t alternateSetting(uint8_t interfaceNumber) const override;

    QCoro::Task<void> open() override;
    QCoro::Task<void> selectConfiguration(uint8_t configurationValue) override;
    QCoro::Task<void> claimInterface(uint8_t interfaceNumber) override;
    QCoro::Task<void> selectAlternateInterface(uint8_t interfaceNumber,
                                               uint8_t alternateSetting) override;
    QCoro::Task<void> close() override;
    void cancelTransfers() override;
    QCoro::Task<QByteArray> transferIn(uint8_t endpointNumber, uint32_t length) override;
    QCoro::Task<void> transferOut(uint8_t endpointNumber, QByteArray data) override;
    bool isGone() const override { return _gone; }

private:
    struct Transfer;
    struct TransferAwaiter;
    static void transferDone(libusb_transfer *transfer);

    QCoro::Task<QByteArray> transfer(unsigned char endpointAddress, QByteArray buffer);
    void requireOpen() const;
    bool hasTransfersInFlight();
    void waitForTransfersBlocking();
    static void releaseAndClose(libusb_device_handle *handle,
                                const std::map<uint8_t, uint8_t> &claimed);

    std::shared_ptr<LibusbContext> _context;
    libusb_device *_device;
    UsbDeviceDescriptor _descriptor;
    libusb_device_handle *_handle = nullptr;
    std::optional<uint8_t> _configurationValue;
    std::map<uint8_t, uint8_t> _claimed; // interface number -> alternate setting
    bool _gone = false;
    bool _closing = false;
    async::Scope _scope; // a close on unplugging; it holds the device

    // Shared with the I/O thread.
    std::mutex _mutex;
    std::condition_variable _idle;
    std::set<libusb_transfer *> _inFlight;
};

} // namespace vexmira::adb::usb
