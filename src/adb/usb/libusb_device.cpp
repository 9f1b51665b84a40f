#include "adb/usb/libusb_device.h"

#include "adb/usb/libusb_error.h"
#include "adb/usb/usb_filter.h"
#include "adb/usb/usb_logging.h"
#include "core/async/main_thread_resume.h"

#include <QCoreApplication>

#include <libusb.h>

#include <coroutine>
#include <cstdio>
#include <functional>

namespace vexmira::adb::usb {

namespace {

// A sysfs attribute's text without its trailing newline; nothing when it cannot be read.
std::optional<QString> readSysfsText(const QByteArray &path)
{
    std::FILE *f = std::fopen(path.constData(), "re");
    if (!f)
        return std::nullopt;
    char buffer[256];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    return QString::fromUtf8(buffer, static_cast<qsizetype>(n)).trimmed();
}

// "/sys/bus/usb/devices/BUS-PORT.PORT..." for a device behind a hub port; empty for root hubs.
QByteArray sysfsPath(libusb_device *device)
{
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    if (count <= 0)
        return {};
    QByteArray path = "/sys/bus/usb/devices/" + QByteArray::number(libusb_get_bus_number(device)) + '-';
    for (int i = 0; i < count; ++i)
        path += (i ? "." : "") + QByteArray::number(ports[i]);
    return path;
}

// Reads the serial and product strings from the device itself; used where sysfs has no copy.
void readStringsFromDevice(libusb_device *device, const libusb_device_descriptor &dd,
                           UsbDeviceDescriptor &out)
{
    libusb_device_handle *handle = nullptr;
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS)
        return;
    unsigned char text[256];
    auto read = [&](uint8_t index) -> QString {
        if (index == 0)
            return {};
        const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
        return n > 0 ? QString::fromLatin1(reinterpret_cast<char *>(text), n) : QString();
    };
    out.serialNumber = read(dd.iSerialNumber);
    out.productName = read(dd.iProduct);
    libusb_close(handle);
}

UsbAlternateInterface alternateFrom(const libusb_interface_descriptor &d)
{
    UsbAlternateInterface alt{d.bAlternateSetting, d.bInterfaceClass, d.bInterfaceSubClass,
                              d.bInterfaceProtocol, {}};
    for (int e = 0; e < d.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor &ep = d.endpoint[e];
        if ((ep.bmAttributes & 0x03) != LIBUSB_TRANSFER_TYPE_BULK)
            continue; // ADB moves data on bulk endpoints only
        alt.endpoints.push_back(UsbEndpoint{
            (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? UsbDirection::In : UsbDirection::Out,
            static_cast<uint8_t>(ep.bEndpointAddress & 0x0F),
            static_cast<uint16_t>(ep.wMaxPacketSize & 0x7FF)});
    }
    return alt;
}

} // namespace

struct LibusbDevice::Transfer {
    LibusbDevice *device = nullptr;
    libusb_transfer *transfer = nullptr;
    QByteArray buffer;
    std::coroutine_handle<> waiter;
    int status = LIBUSB_TRANSFER_COMPLETED;
    int actualLength = 0;
    int submitError = LIBUSB_SUCCESS;
};

struct LibusbDevice::TransferAwaiter {
    Transfer &t;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h)
    {
        t.waiter = h;
        // Held across the submit so that the completion (on the I/O thread) finds the
        // transfer registered.
        std::lock_guard lock(t.device->_mutex);
        t.submitError = libusb_submit_transfer(t.transfer);
        if (t.submitError != LIBUSB_SUCCESS)
            return false;
        t.device->_inFlight.insert(t.transfer);
        async::expectResumption();
        return true;
    }
    void await_resume() const noexcept {}
};

void LibusbDevice::transferDone(libusb_transfer *transfer)
{
    // I/O thread. The device lives until its in-flight set is empty (its destructor waits).
    auto *t = static_cast<Transfer *>(transfer->user_data);
    t->status = transfer->status;
    t->actualLength = transfer->actual_length;
    const std::coroutine_handle<> waiter = t->waiter;
    LibusbDevice *device = t->device;
    {
        std::lock_guard lock(device->_mutex);
        device->_inFlight.erase(transfer);
        if (device->_inFlight.empty())
            device->_idle.notify_all();
    }
    async::resumeExpected(waiter);
}

LibusbDevice::LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device *device,
                           UsbDeviceDescriptor descriptor)
    : _context(std::move(context))
    , _device(libusb_ref_device(device))
    , _descriptor(std::move(descriptor))
{
}

LibusbDevice::~LibusbDevice()
{
    if (_handle) {
        cancelTransfers();
        waitForTransfersBlocking();
        releaseAndClose(_handle, _claimed);
    }
    libusb_unref_device(_device);
}

std::optional<UsbDeviceDescriptor> LibusbDevice::readDescriptor(libusb_device *device)
{
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(device, &dd) != LIBUSB_SUCCESS)
        return std::nullopt;
    UsbDeviceDescriptor out;
    out.vendorId = dd.idVendor;
    out.productId = dd.idProduct;
    for (uint8_t i = 0; i < dd.bNumConfigurations; ++i) {
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_config_descriptor(device, i, &config) != LIBUSB_SUCCESS)
            continue;
        UsbConfiguration c{config->bConfigurationValue, {}};
        for (int n = 0; n < config->bNumInterfaces; ++n) {
            const libusb_interface &interface = config->interface[n];
            if (interface.num_altsetting <= 0)
                continue;
            UsbInterface in{interface.altsetting[0].bInterfaceNumber, {}};
            for (int a = 0; a < interface.num_altsetting; ++a)
                in.alternates.push_back(alternateFrom(interface.altsetting[a]));
            c.interfaces.push_back(std::move(in));
        }
        libusb_free_config_descriptor(config);
        out.configurations.push_back(std::move(c));
    }
    // Strings matter only for phones; other devices are not opened or read.
    if (!hasMatchingAlternate(out, UsbFilter::adbDefaults()))
        return out;
    const QByteArray path = sysfsPath(device);
    if (!path.isEmpty() && readSysfsText(path + "/idVendor")) {
        out.serialNumber = readSysfsText(path + "/serial").value_or(QString());
        out.productName = readSysfsText(path + "/product").value_or(QString());
    } else {
        readStringsFromDevice(device, dd, out);
    }
    return out;
}

void LibusbDevice::markGone()
{
    if (_gone)
        return;
    _gone = true;
    Q_EMIT disconnected();
    // The handle is of no further use; give its file back.
    if (_handle)
        _scope.spawn(close(), "USB close");
}

bool LibusbDevice::isClaimed(uint8_t interfaceNumber) const
{
    return _claimed.count(interfaceNumber) > 0;
}

uint8_t LibusbDevice::alternateSetting(uint8_t interfaceNumber) const
{
    const auto it = _claimed.find(interfaceNumber);
    return it == _claimed.end() ? 0 : it->second;
}

void LibusbDevice::requireOpen() const
{
    if (_gone)
        throw libusbCallError(LIBUSB_ERROR_NO_DEVICE);
    if (_closing)
        throw libusbTransferError(LIBUSB_TRANSFER_CANCELLED);
    if (!_handle)
        throw Error(QStringLiteral("The device must be opened first."));
}

QCoro::Task<void> LibusbDevice::open()
{
    const auto self = shared_from_this();
    if (_handle && !_closing)
        co_return;
    if (_gone)
        throw libusbCallError(LIBUSB_ERROR_NO_DEVICE);
    libusb_device_handle *handle = nullptr;
    int configuration = 0;
    auto work = [device = _device, &handle, &configuration] {
        const int r = libusb_open(device, &handle);
        if (r == LIBUSB_SUCCESS) {
            // A kernel driver bound to the interface (rare for ADB) would make claiming fail.
            libusb_set_auto_detach_kernel_driver(handle, 1);
            if (libusb_get_configuration(handle, &configuration) != LIBUSB_SUCCESS)
                configuration = 0;
        }
        return r;
    };
    const int rc = co_await async::onWorkerThread(work);
    if (rc != LIBUSB_SUCCESS)
        throw libusbCallError(rc);
    if (_handle) { // another open() won the race
        auto closeNew = [handle] { libusb_close(handle); return 0; };
        co_await async::onWorkerThread(closeNew);
        co_return;
    }
    _handle = handle;
    _configurationValue = configuration > 0 ? std::optional<uint8_t>(configuration) : std::nullopt;
}

QCoro::Task<void> LibusbDevice::selectConfiguration(uint8_t configurationValue)
{
    const auto self = shared_from_this();
    requireOpen();
    auto work = [handle = _handle, configurationValue] {
        return libusb_set_configuration(handle, configurationValue);
    };
    const int rc = co_await async::onWorkerThread(work);
    if (rc != LIBUSB_SUCCESS)
        throw libusbCallError(rc);
    _configurationValue = configurationValue;
}

QCoro::Task<void> LibusbDevice::claimInterface(uint8_t interfaceNumber)
{
    const auto self = shared_from_this();
    requireOpen();
    auto work = [handle = _handle, interfaceNumber] {
        return libusb_claim_interface(handle, interfaceNumber);
    };
    const int rc = co_await async::onWorkerThread(work);
    if (rc != LIBUSB_SUCCESS)
        throw libusbCallError(rc);
    _claimed[interfaceNumber] = 0;
}

QCoro::Task<void> LibusbDevice::selectAlternateInterface(uint8_t interfaceNumber,
                                                         uint8_t alternateSetting)
{
    const auto self = shared_from_this();
    requireOpen();
    if (!isClaimed(interfaceNumber))
        throw Error(QStringLiteral("The interface must be claimed first."));
    auto work = [handle = _handle, interfaceNumber, alternateSetting] {
        return libusb_set_interface_alt_setting(handle, interfaceNumber, alternateSetting);
    };
    const int rc = co_await async::onWorkerThread(work);
    if (rc != LIBUSB_SUCCESS)
        throw libusbCallError(rc);
    _claimed[interfaceNumber] = alternateSetting;
}

QCoro::Task<void> LibusbDevice::close()
{
    const auto self = shared_from_this();
    if (!_handle || _closing)
        co_return;
    _closing = true;
    cancelTransfers();
    // The worker waits for the cancelled transfers: libusb must not close a handle under them.
    auto work = [this, handle = _handle, claimed = _claimed] {
        waitForTransfersBlocking();
        releaseAndClose(handle, claimed);
        return 0;
    };
    co_await async::onWorkerThread(work);
    _handle = nullptr;
    _claimed.clear();
    _configurationValue.reset();
    _closing = false;
}

void LibusbDevice::releaseAndClose(libusb_device_handle *handle,
                                   const std::map<uint8_t, uint8_t> &claimed)
{
    for (const auto &[interfaceNumber, alternate] : claimed)
        libusb_release_interface(handle, interfaceNumber);
    libusb_close(handle);
}

void LibusbDevice::cancelTransfers()
{
    std::lock_guard lock(_mutex);
    for (libusb_transfer *transfer : _inFlight)
        libusb_cancel_transfer(transfer);
}

bool LibusbDevice::hasTransfersInFlight()
{
    std::lock_guard lock(_mutex);
    return !_inFlight.empty();
}

void LibusbDevice::waitForTransfersBlocking()
{
    std::unique_lock lock(_mutex);
    _idle.wait(lock, [this] { return _inFlight.empty(); });
}

QCoro::Task<QByteArray> LibusbDevice::transfer(unsigned char endpointAddress, QByteArray buffer)
{
    const auto self = shared_from_this();
    requireOpen();
    Transfer t;
    t.device = this;
    t.transfer = libusb_alloc_transfer(0);
    if (!t.transfer)
        throw libusbCallError(LIBUSB_ERROR_NO_MEM);
    t.buffer = std::move(buffer);
    libusb_fill_bulk_transfer(t.transfer, _handle, endpointAddress,
                              reinterpret_cast<unsigned char *>(t.buffer.data()),
                              static_cast<int>(t.buffer.size()), &LibusbDevice::transferDone, &t, 0);
    co_await TransferAwaiter{t};
    libusb_free_transfer(t.transfer);
    if (t.submitError != LIBUSB_SUCCESS)
        throw libusbCallError(t.submitError);
    if (t.status != LIBUSB_TRANSFER_COMPLETED)
        throw libusbTransferError(t.status);
    t.buffer.truncate(t.actualLength);
    co_return std::move(t.buffer);
}

QCoro::Task<QByteArray> LibusbDevice::transferIn(uint8_t endpointNumber, uint32_t length)
{
    // The caller bounds `length`; a transfer buffer is reserved here at its full size.
    QByteArray buffer(static_cast<qsizetype>(length), Qt::Uninitialized);
    co_return co_await transfer(static_cast<unsigned char>(endpointNumber | LIBUSB_ENDPOINT_IN),
                                std::move(buffer));
}

QCoro::Task<void> LibusbDevice::transferOut(uint8_t endpointNumber, QByteArray data)
{
    co_await transfer(static_cast<unsigned char>(endpointNumber | LIBUSB_ENDPOINT_OUT),
                      std::move(data));
}

} // namespace vexmira::adb::usb
