#pragma once
// One device the panel can list and connect to: a permitted USB phone or a remembered
// network address.

#include "adb/usb/usb_phone.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace vexmira::adb {

struct PhoneEntry {
    QString serial;  // the USB serial, or "HOST:PORT" for a network device
    QString name;    // the product name; may be empty
    QString address; // "HOST:PORT" for a network device, empty for USB
    std::optional<usb::UsbPhone> usbPhone; // set for USB devices

    bool isNetwork() const { return !address.isEmpty(); }
    // The row's title: the name, or the serial when the name is empty.
    QString displayName() const { return name.isEmpty() ? serial : name; }
    // For QML and the console: serial, name, address, subtitle, isNetwork.
    QVariantMap toVariantMap() const;
    // "serial (name)" for console lines.
    QString describe() const;

    static PhoneEntry fromUsb(const usb::UsbPhone &phone);
    static PhoneEntry fromAddress(const QString &hostAndPort);
};

} // namespace vexmira::adb
