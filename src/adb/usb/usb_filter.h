#pragma once
// Which USB devices count as ADB phones.

#include "adb/usb/usb_descriptors.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vexmira::adb::usb {

// A device filter: the interface class triple, and optionally the device's identity.
struct UsbFilter {
    uint8_t classCode = 0xFF;
    uint8_t subclassCode = 0x42;
    uint8_t protocolCode = 0x01;
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    std::optional<QString> serialNumber; // compared with the UsbPhone serial rule

    // The default list: the ADB interface triple alone.
    static std::vector<UsbFilter> adbDefaults();

    bool matchesAlternate(const UsbAlternateInterface &alternate) const;
    // Vendor, product and serial, where the filter carries them.
    bool matchesIdentity(const UsbDeviceDescriptor &device) const;
};

// The serial a phone is known by: the serial-number string when it is non-empty, otherwise
// vendor and product as four lower-case hex digits each, joined by "x" ("1234x5678").
QString usbPhoneSerial(const UsbDeviceDescriptor &device);

// Whether any alternate of any interface of any configuration matches one of the filters'
// class triples.
bool hasMatchingAlternate(const UsbDeviceDescriptor &device, const std::vector<UsbFilter> &filters);

} // namespace vexmira::adb::usb
