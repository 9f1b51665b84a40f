#include "fake_usb_backend.h"


namespace vexmira::adb::usb::test {

void FakeUsbDevice::pushIn(QByteArray data)
{
    _in.emplace_back(std::move(data));
    changed();
}

void FakeUsbDevice::failIn(Error error)
{
    _in.emplace_back(std::move(error));
    changed();
}

void FakeUsbDevice::releaseOut()
{
    holdTransfersOut = false;
    changed();
}

void FakeUsbDevice::unplug()
{
    _gone = true;
    Q_EMIT disconnected();
    changed();
}

void FakeUsbDevice::changed()
{
    auto waiters = std::exchange(_waiters, {});
    for (auto h : waiters)
        h.resume();
}

void FakeUsbDevice::step(const QString &call)
{
    calls << call;
    const QString name = call.section(QLatin1Char(' '), 0, 0);
    if (auto it = failOn.find(name); it != failOn.end())
        throw it->second;
}

QCoro::Task<void> FakeUsbDevice::open()
{
    step(QStringLiteral("open"));
    isOpen = true;
    co_return;
}

QCoro::Task<void> FakeUsbDevice::selectConfiguration(uint8_t value)
{
    step(QStringLiteral("selectConfiguration %1").arg(value));
    activeConfiguration = value;
    co_return;
}

QCoro::Task<void> FakeUsbDevice::claimInterface(uint8_t n)
{
    step(QStringLiteral("claimInterface %1").arg(n));
    claimed[n] = 0;
    co_return;
}

QCoro::Task<void> FakeUsbDevice::selectAlternateInterface(uint8_t n, uint8_t alt)
{
    step(QStringLiteral("selectAlternateInterface %1 %2").arg(n).arg(alt));
    claimed[n] = alt;
    co_return;
}

QCoro::Task<void> FakeUsbDevice::close()
{
    step(QStringLiteral("close"));
    cancelTransfers();
    isOpen = false;
    claimed.clear();
    co_return;
}

void FakeUsbDevice::cancelTransfers()
{
    ++_cancelGeneration;
    changed();
}

QCoro::Task<QByteArray> FakeUsbDevice::transferIn(uint8_t, uint32_t length)
{
    inRequests.push_back(length);
    const int generation = _cancelGeneration;
    ++pendingIns;
    while (_in.empty() && !_gone && generation == _cancelGeneration)
        co_await NextChange{*this};
    --pendingIns;
    if (generation != _cancelGeneration)
        throw Error(QStringLiteral("The transfer was cancelled."), ErrorKind::Cancelled);
    if (_in.empty())
        throw Error(QStringLiteral("The device was disconnected."), ErrorKind::NetworkError);
    auto next = std::move(_in.front());
    _in.pop_front();
    if (auto *error = std::get_if<Error>(&next))
        throw *error;
    co_return std::get<QByteArray>(std::move(next));
}

QCoro::Task<void> FakeUsbDevice::transferOut(uint8_t endpointNumber, QByteArray data)
{
    const int generation = _cancelGeneration;
    while (holdTransfersOut && !_gone && generation == _cancelGeneration)
        co_await NextChange{*this};
    if (generation != _cancelGeneration)
        throw Error(QStringLiteral("The transfer was cancelled."), ErrorKind::Cancelled);
    if (_gone)
        throw Error(QStringLiteral("The device was disconnected."), ErrorKind::NetworkError);
    if (auto it = failOn.find(QStringLiteral("transferOut")); it != failOn.end())
        throw it->second;
    sent.emplace_back(endpointNumber, std::move(data));
}

std::shared_ptr<FakeUsbDevice> FakeUsbBackend::plug(UsbDeviceDescriptor descriptor)
{
    auto device = std::make_shared<FakeUsbDevice>(std::move(descriptor));
    attached.push_back(device);
    Q_EMIT deviceConnected(device);
    return device;
}

void FakeUsbBackend::unplug(const std::shared_ptr<FakeUsbDevice> &device)
{
    std::erase(attached, device);
    device->unplug();
    Q_EMIT deviceDisconnected(device);
}

UsbEndpoint in(uint8_t number, uint16_t packetSize)
{
    return {UsbDirection::In, number, packetSize};
}

UsbEndpoint out(uint8_t number, uint16_t packetSize)
{
    return {UsbDirection::Out, number, packetSize};
}

UsbAlternateInterface adbAlternate(uint8_t setting, std::vector<UsbEndpoint> endpoints)
{
    return {setting, 0xFF, 0x42, 0x01, std::move(endpoints)};
}

UsbAlternateInterface otherAlternate(uint8_t setting, uint8_t classCode)
{
    return {setting, classCode, 0x06, 0x50, {in(5, 64), out(6, 64)}};
}

UsbDeviceDescriptor simplePhone(QString serial, uint16_t packetSize, uint16_t vendorId,
                                uint16_t productId)
{
    UsbDeviceDescriptor d;
    d.vendorId = vendorId;
    d.productId = productId;
    d.serialNumber = std::move(serial);
    d.productName = QStringLiteral("Pixel Test");
    d.configurations = {
        {1, {{0, {adbAlternate(0, {in(1, packetSize), out(2, packetSize)})}}}}};
    return d;
}

} // namespace vexmira::adb::usb::test
