/*
 * Builds entries from a USB phone or a network address and turns them into a map or a line of
 * text. An entry counts as a network device when its address is not empty, so fromUsb() leaves
 * that field blank.
 */
#include "adb/manager/phone_entry.h"

namespace vexmira::adb {

QVariantMap PhoneEntry::toVariantMap() const
{
    return {
        {QStringLiteral("serial"), serial},
        {QStringLiteral("name"), name},
        {QStringLiteral("title"), displayName()},
        {QStringLiteral("address"), address},
        {QStringLiteral("subtitle"), isNetwork() ? address : serial},
        {QStringLiteral("isNetwork"), isNetwork()},
    };
}

QString PhoneEntry::describe() const
{
    return name.isEmpty() ? serial : QStringLiteral("%1 (%2)").arg(serial, name);
}

PhoneEntry PhoneEntry::fromUsb(const usb::UsbPhone &phone)
{
    return PhoneEntry{phone.serial(), phone.name(), QString(), phone};
}

PhoneEntry PhoneEntry::fromAddress(const QString &hostAndPort)
{
    // The address doubles as the serial, and with an empty name describe() gives just "HOST:PORT".
    return PhoneEntry{hostAndPort, QString(), hostAndPort, std::nullopt};
}

} // namespace vexmira::adb
