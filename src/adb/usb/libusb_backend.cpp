#include "adb/usb/libusb_backend.h"

#include "adb/usb/usb_logging.h"

#include <libusb.h>

#include <set>

namespace vexmira::adb::usb {

LibusbBackend::LibusbBackend(QObject *parent)
    : UsbBackend(parent)
    , _context(LibusbContext::create())
{
    if (!_context)
        return;
    refresh(true);
    _usesHotplug = _context->watchHotplug([this] { refresh(); });
    if (!_usesHotplug) {
        qCDebug(lcUsb) << "USB hotplug is unavailable; polling for devices";
        connect(&_poll, &QTimer::timeout, this, [this] { refresh(); });
        _poll.start(PollIntervalMs);
    }
}

LibusbBackend::~LibusbBackend()
{
    if (_context)
        _context->watchHotplug({});
}

std::vector<std::shared_ptr<UsbDevice>> LibusbBackend::devices()
{
    refresh();
    std::vector<std::shared_ptr<UsbDevice>> out;
    out.reserve(_known.size());
    for (const auto &[native, device] : _known)
        out.push_back(device);
    return out;
}

void LibusbBackend::refresh(bool quiet)
{
    if (!_context)
        return;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(_context->get(), &list);
    if (count < 0) {
        qCWarning(lcUsb) << "Cannot list USB devices:" << libusb_error_name(static_cast<int>(count));
        return;
    }
    std::set<libusb_device *> present(list, list + count);
    std::vector<std::shared_ptr<LibusbDevice>> arrived;
    for (libusb_device *native : present) {
        if (_known.count(native))
            continue;
        auto descriptor = LibusbDevice::readDescriptor(native);
        if (!descriptor)
            continue; // tried again at the next refresh
        auto device = std::make_shared<LibusbDevice>(_context, native, std::move(*descriptor));
        _known.emplace(native, device);
        arrived.push_back(device);
    }
    std::vector<std::shared_ptr<LibusbDevice>> left;
    for (auto it = _known.begin(); it != _known.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        left.push_back(it->second);
        it = _known.erase(it);
    }
    // Our references keep the known devices alive; libusb's list references go.
    libusb_free_device_list(list, 1);

    for (auto &device : left) {
        device->markGone();
        if (!quiet)
            Q_EMIT deviceDisconnected(device);
    }
    if (!quiet)
        for (auto &device : arrived)
            Q_EMIT deviceConnected(device);
}

} // namespace vexmira::adb::usb
