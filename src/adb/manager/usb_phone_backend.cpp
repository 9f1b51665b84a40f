/*
 * Puts the USB finder, link and watcher behind the PhoneBackend interface. Phones from the finder
 * are wrapped in entries that carry their UsbPhone along, and openLink() later connects through
 * that same object. The finder and the watchers work on the one backend and permitted list owned
 * here.
 */
#include "adb/manager/usb_phone_backend.h"

#include "adb/usb/adb_usb_link.h"
#include "adb/usb/usb_phone_watcher.h"
#include "core/error.h"

namespace vexmira::adb {

// _finder is declared after the two pointers, so they are already set when it is built from them,
// and it is destroyed before they are.
UsbPhoneBackend::UsbPhoneBackend(std::unique_ptr<usb::UsbBackend> backend,
                                 std::unique_ptr<usb::PermittedUsbDevices> permitted,
                                 usb::UsbChooser chooser)
    : _backend(std::move(backend)), _permitted(std::move(permitted)),
      _finder(*_backend, *_permitted, std::move(chooser))
{
}

UsbPhoneBackend::~UsbPhoneBackend() = default;

bool UsbPhoneBackend::isSupported() const
{
    return _finder.isSupported();
}

QCoro::Task<std::optional<PhoneEntry>> UsbPhoneBackend::requestDevice()
{
    const std::optional<usb::UsbPhone> phone = co_await _finder.requestDevice();
    if (!phone)
        co_return std::nullopt;
    co_return PhoneEntry::fromUsb(*phone);
}

QCoro::Task<std::vector<PhoneEntry>> UsbPhoneBackend::getDevices()
{
    std::vector<PhoneEntry> entries;
    for (const usb::UsbPhone &phone : _finder.getDevices())
        entries.push_back(PhoneEntry::fromUsb(phone));
    co_return entries;
}

QCoro::Task<std::shared_ptr<AdbLink>> UsbPhoneBackend::openLink(PhoneEntry phone)
{
    // Network entries have no usbPhone and are refused here, before any connection attempt.
    if (!phone.usbPhone)
        throw Error(QStringLiteral("Not a USB device: %1").arg(phone.serial));
    std::unique_ptr<usb::AdbUsbLink> link = co_await phone.usbPhone->connect();
    co_return std::shared_ptr<AdbLink>(std::move(link));
}

std::unique_ptr<QObject> UsbPhoneBackend::watch(std::function<void()> onChange)
{
    return std::make_unique<usb::UsbPhoneWatcher>(
        *_backend, *_permitted,
        [onChange = std::move(onChange)](std::optional<QString>) { onChange(); });
}

} // namespace vexmira::adb
