#include "adb/usb/usb_phone_finder.h"

#include "core/error.h"

namespace vexmira::adb::usb {

namespace {

void requireFilters(const std::vector<UsbFilter> &filters)
{
    if (filters.empty())
        throw Error(QStringLiteral("filters must not be empty"));
}

bool matchesAny(const UsbDeviceDescriptor &device, const std::vector<UsbFilter> &filters)
{
    for (const auto &filter : filters)
        if (filter.matchesIdentity(device) && hasMatchingAlternate(device, {filter}))
            return true;
    return false;
}

} // namespace

UsbPhoneFinder::UsbPhoneFinder(UsbBackend &backend, PermittedUsbDevices &permitted,
                               UsbChooser chooser)
    : _backend(backend)
    , _permitted(permitted)
    , _chooser(std::move(chooser))
{
}

std::vector<UsbPhone> UsbPhoneFinder::candidates(const std::vector<UsbFilter> &filters)
{
    std::vector<UsbPhone> phones;
    for (auto &device : _backend.devices()) {
        const auto &descriptor = device->descriptor();
        if (matchesAny(descriptor, filters) && hasMatchingAlternate(descriptor, UsbFilter::adbDefaults()))
            phones.emplace_back(device, filters);
    }
    return phones;
}

std::vector<UsbPhone> UsbPhoneFinder::getDevices(std::vector<UsbFilter> filters)
{
    requireFilters(filters);
    std::vector<UsbPhone> phones;
    for (auto &phone : candidates(filters))
        if (_permitted.contains(phone.raw()->descriptor()))
            phones.push_back(std::move(phone));
    return phones;
}

QCoro::Task<std::optional<UsbPhone>> UsbPhoneFinder::requestDevice(UsbRequestOptions options)
{
    std::vector<UsbFilter> filters = options.filters.value_or(UsbFilter::adbDefaults());
    requireFilters(filters);
    if (!_chooser)
        co_return std::nullopt;
    std::optional<UsbPhone> chosen;
    try {
        chosen = co_await _chooser(candidates(filters));
    } catch (const Error &e) {
        if (e.kind() != ErrorKind::NotFoundError)
            throw;
    }
    if (!chosen)
        co_return std::nullopt;
    _permitted.add(UsbDeviceIdentity::of(chosen->raw()->descriptor()));
    co_return UsbPhone(chosen->raw(), filters);
}

} // namespace vexmira::adb::usb
