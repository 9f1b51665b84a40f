#pragma once
// What a USB device says about itself: the plain records a UsbBackend fills from the device's
// descriptors. Values are as the descriptors hold them; nothing here talks to the device.

#include <QString>

#include <cstdint>
#include <vector>

namespace vexmira::adb::usb {

enum class UsbDirection { In, Out };

struct UsbEndpoint {
    UsbDirection direction = UsbDirection::In;
    uint8_t endpointNumber = 0; // 1..15, without the direction bit
    uint16_t packetSize = 0;    // wMaxPacketSize, in bytes
};

struct UsbAlternateInterface {
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubclass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpoint> endpoints; // descriptor order
};

struct UsbInterface {
    uint8_t interfaceNumber = 0;
    std::vector<UsbAlternateInterface> alternates; // descriptor order
};

struct UsbConfiguration {
    uint8_t configurationValue = 0;
    std::vector<UsbInterface> interfaces; // descriptor order
};

struct UsbDeviceDescriptor {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    QString serialNumber; // empty when the device has no serial-number string
    QString productName;  // empty when the device has no product string
    std::vector<UsbConfiguration> configurations;
};

} // namespace vexmira::adb::usb
