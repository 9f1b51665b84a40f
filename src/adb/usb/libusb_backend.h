#pragma once
// UsbBackend over libusb: enumeration, and plug/unplug news from libusb's hotplug support, or
// from polling once a second where this libusb has none.

#include "adb/usb/libusb_context.h"
#include "adb/usb/libusb_device.h"
#include "adb/usb/usb_backend.h"

#include <QTimer>

#include <map>

namespace vexmira::adb::usb {

class LibusbBackend : public UsbBackend {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 1000;

    // Main thread. Without a working libusb, isAvailable() is false and nothing is found.
    explicit LibusbBackend(QObject *parent = nullptr);
    ~LibusbBackend() override;

    bool isAvailable() const override { return _context != nullptr; }
    std::vector<std::shared_ptr<UsbDevice>> devices() override;

    // Whether plug news come from hotplug (true) or polling (false).
    bool usesHotplug() const { return _usesHotplug; }

private:
    // Re-reads the device list; announces arrivals and departures unless `quiet`.
    void refresh(bool quiet = false);

    std::shared_ptr<LibusbContext> _context;
    std::map<libusb_device *, std::shared_ptr<LibusbDevice>> _known;
    QTimer _poll;
    bool _usesHotplug = false;
};

} // namespace vexmira::adb::usb
