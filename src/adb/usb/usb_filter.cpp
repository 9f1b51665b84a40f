#include "adb/usb/usb_filter.h"

namespace vexmira::adb::usb {

std::vector<UsbFilter> UsbFilter::adbDefaults()
{
    return {UsbFilter{}};
}

bool UsbFilter::matchesAlternate(const UsbAlternateInterface &alternate) const
{
    return alternate.interfaceClass == classCode && alternate.interfaceSubclass == subclassCode
        && alternate.interfaceProtocol == protocolCode;
}

bool UsbFilter::matchesIdentity(const UsbDeviceDescriptor &device) const
{
    if (vendorId && *vendorId != device.vendorId)
        return false;
    if (productId && *productId != device.productId)
        return false;
    if (serialNumber && *serialNumber != usbPhoneSerial(device))
        return false;
    return true;
}

QString usbPhoneSerial(const UsbDeviceDescriptor &device)
{
    if (!device.serialNumber.isEmpty())
        return device.serialNumber;
    return QStringLiteral("%1x%2")
        .arg(device.vendorId, 4, 16, QLatin1Char('0'))
        .arg(device.productId, 4, 16, QLatin1Char('0'));
}

bool hasMatchingAlternate(const UsbDeviceDescriptor &device, const std::vector<UsbFilter> &filters)
{
    for (const auto &configuration : device.configurations)
        for (const auto &interface : configuration.interfaces)
            for (const auto &alternate : interface.alternates)
                for (const auto &filter : filters)
                    if (filter.matchesAlternate(alternate))
                        return true;
    return false;
}

} // namespace vexmira::adb::usb
