#pragma once
// The USB devices the user has permitted through the chooser, remembered across runs.

#include "adb/usb/usb_descriptors.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace vexmira::adb::usb {

struct UsbDeviceIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    QString serialNumber; // the device's serial-number string, empty when it has none

    static UsbDeviceIdentity of(const UsbDeviceDescriptor &device);
    bool operator==(const UsbDeviceIdentity &) const = default;
};

// A list of device identities kept as JSON in a file readable by its owner only
// (vexmira::dataDir() + "/usb-permitted.json" by default). Every change is saved at once,
// atomically. A missing or damaged file reads as an empty list. Main thread only.
class PermittedUsbDevices {
public:
    static QString defaultFilePath();

    explicit PermittedUsbDevices(QString filePath = defaultFilePath());

    const std::vector<UsbDeviceIdentity> &list() const { return _entries; }
    bool contains(const UsbDeviceIdentity &identity) const;
    bool contains(const UsbDeviceDescriptor &device) const { return contains(UsbDeviceIdentity::of(device)); }

    // Both return false when the file cannot be written; the change stays in memory.
    bool add(const UsbDeviceIdentity &identity);
    bool remove(const UsbDeviceIdentity &identity);

    const QString &filePath() const { return _filePath; }

private:
    void load();
    bool save() const;

    QString _filePath;
    std::vector<UsbDeviceIdentity> _entries;
};

} // namespace vexmira::adb::usb
