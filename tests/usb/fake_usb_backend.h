#pragma once
// A scripted USB device and backend for tests: every call is logged, bulk-in results are fed
// by the test, and failures can be planted on any step.

#include "adb/usb/usb_backend.h"
#include "core/error.h"

#include <QStringList>

#include <coroutine>
#include <deque>
#include <map>
#include <optional>
#include <variant>

namespace vexmira::adb::usb::test {

class FakeUsbDevice : public UsbDevice {
    Q_OBJECT
public:
    explicit FakeUsbDevice(UsbDeviceDescriptor descriptor) : _descriptor(std::move(descriptor)) {}

    // --- state the test sets up
    bool isOpen = false;
    std::optional<uint8_t> activeConfiguration;
    std::map<uint8_t, uint8_t> claimed;
    std::map<QString, Error> failOn; // step name ("open", "claimInterface", ...) -> failure
    bool holdTransfersOut = false;   // out transfers wait for releaseOut()

    // --- what happened
    QStringList calls;                                  // "open", "selectConfiguration 2", ...
    std::vector<uint32_t> inRequests;                   // requested bulk-in lengths
    std::vector<std::pair<uint8_t, QByteArray>> sent;   // completed bulk-out transfers
    int pendingIns = 0;

    // Feeds the next bulk-in result: bytes, or a failure.
    void pushIn(QByteArray data);
    void failIn(Error error);
    // Lets held out transfers complete.
    void releaseOut();
    // The device is unplugged: disconnected() is emitted; later transfers fail.
    void unplug();

    const UsbDeviceDescriptor &descriptor() const override { return _descriptor; }
    bool opened() const override { return isOpen; }
    std::optional<uint8_t> configurationValue() const override { return activeConfiguration; }
    bool isClaimed(uint8_t n) const override { return claimed.count(n) > 0; }
    uint8_t alternateSetting(uint8_t n) const override
    {
        return claimed.count(n) ? claimed.at(n) : 0;
    }
    QCoro::Task<void> open() override;
    QCoro::Task<void> selectConfiguration(uint8_t value) override;
    QCoro::Task<void> claimInterface(uint8_t n) override;
    QCoro::Task<void> selectAlternateInterface(uint8_t n, uint8_t alt) override;
    QCoro::Task<void> close() override;
    void cancelTransfers() override;
    QCoro::Task<QByteArray> transferIn(uint8_t endpointNumber, uint32_t length) override;
    QCoro::Task<void> transferOut(uint8_t endpointNumber, QByteArray data) override;
    bool isGone() const override { return _gone; }

private:
    // Resumes every transfer waiting for news; an awaitable that waits for the next news.
    // (Not a queued signal: a wake-up must never reach a transfer that already moved on.)
    void changed();
    struct NextChange {
        FakeUsbDevice &device;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { device._waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    void step(const QString &call);

    std::vector<std::coroutine_handle<>> _waiters;
    UsbDeviceDescriptor _descriptor;
    std::deque<std::variant<QByteArray, Error>> _in;
    int _cancelGeneration = 0;
    bool _gone = false;
};

class FakeUsbBackend : public UsbBackend {
    Q_OBJECT
public:
    bool available = true;
    std::vector<std::shared_ptr<FakeUsbDevice>> attached;

    bool isAvailable() const override { return available; }
    std::vector<std::shared_ptr<UsbDevice>> devices() override
    {
        return {attached.begin(), attached.end()};
    }

    std::shared_ptr<FakeUsbDevice> plug(UsbDeviceDescriptor descriptor);
    void unplug(const std::shared_ptr<FakeUsbDevice> &device);
};

// Descriptor helpers.
UsbEndpoint in(uint8_t number, uint16_t packetSize = 512);
UsbEndpoint out(uint8_t number, uint16_t packetSize = 512);
UsbAlternateInterface adbAlternate(uint8_t setting, std::vector<UsbEndpoint> endpoints);
UsbAlternateInterface otherAlternate(uint8_t setting, uint8_t classCode = 0x08);
// One configuration (value 1) with one interface (number 0) holding one ADB alternate with a
// bulk-in endpoint 1 and a bulk-out endpoint 2 of `packetSize`.
UsbDeviceDescriptor simplePhone(QString serial = QStringLiteral("PHONE1"), uint16_t packetSize = 512,
                                uint16_t vendorId = 0x18d1, uint16_t productId = 0x4ee7);

} // namespace vexmira::adb::usb::test
