#include "adb/usb/usb_phone.h"

#include "adb/usb/adb_usb_link.h"
#include "core/error.h"

namespace vexmira::adb::usb {

namespace {

struct AdbInterfaceChoice {
    const UsbConfiguration *configuration = nullptr;
    const UsbInterface *interface = nullptr;
    const UsbAlternateInterface *alternate = nullptr;
};

std::optional<AdbInterfaceChoice> findAdbInterface(const UsbDeviceDescriptor &descriptor,
                                                   const std::vector<UsbFilter> &filters)
{
    for (const auto &configuration : descriptor.configurations)
        for (const auto &interface : configuration.interfaces)
            for (const auto &alternate : interface.alternates)
                for (const auto &filter : filters)
                    if (filter.matchesAlternate(alternate))
                        return AdbInterfaceChoice{&configuration, &interface, &alternate};
    return std::nullopt;
}

std::pair<UsbEndpoint, UsbEndpoint> pickEndpoints(const std::vector<UsbEndpoint> &endpoints)
{
    if (endpoints.empty())
        throw Error(QStringLiteral("No endpoints given"));
    std::optional<UsbEndpoint> in;
    std::optional<UsbEndpoint> out;
    for (const auto &endpoint : endpoints) {
        if (endpoint.direction == UsbDirection::In && !in)
            in = endpoint;
        else if (endpoint.direction == UsbDirection::Out && !out)
            out = endpoint;
        if (in && out)
            break;
    }
    if (!in)
        throw Error(QStringLiteral("No input endpoint found."));
    if (!out)
        throw Error(QStringLiteral("No output endpoint found."));
    return {*in, *out};
}

// Takes the phone by value: the caller's UsbPhone may be a temporary.
QCoro::Task<std::unique_ptr<AdbUsbLink>> connectPhone(UsbPhone phone)
{
    UsbDevice &device = *phone.raw();
    if (!device.opened())
        co_await device.open();

    const auto choice = findAdbInterface(device.descriptor(), phone.filters());
    if (!choice)
        throw Error(QStringLiteral("No matched alternate interface found"));

    const uint8_t configurationValue = choice->configuration->configurationValue;
    const uint8_t interfaceNumber = choice->interface->interfaceNumber;
    const uint8_t alternateSetting = choice->alternate->alternateSetting;
    // Copied before awaiting: the descriptor is only borrowed from the device.
    const std::vector<UsbEndpoint> endpoints = choice->alternate->endpoints;

    if (device.configurationValue() != configurationValue)
        co_await device.selectConfiguration(configurationValue);
    if (!device.isClaimed(interfaceNumber))
        co_await device.claimInterface(interfaceNumber);
    if (device.alternateSetting(interfaceNumber) != alternateSetting)
        co_await device.selectAlternateInterface(interfaceNumber, alternateSetting);

    const auto [in, out] = pickEndpoints(endpoints);
    co_return std::make_unique<AdbUsbLink>(phone, in, out);
}

} // namespace

UsbPhone::UsbPhone(std::shared_ptr<UsbDevice> raw, std::vector<UsbFilter> filters)
    : _raw(std::move(raw))
    , _filters(std::move(filters))
    , _serial(usbPhoneSerial(_raw->descriptor()))
    , _name(_raw->descriptor().productName)
{
}

QCoro::Task<std::unique_ptr<AdbUsbLink>> UsbPhone::connect() const
{
    return connectPhone(*this);
}

} // namespace vexmira::adb::usb
