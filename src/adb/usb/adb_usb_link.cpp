#include "adb/usb/adb_usb_link.h"

#include "adb/usb/usb_logging.h"
#include "core/error.h"

#include <QPointer>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace vexmira::adb::usb {

namespace {

// Ends a packet stream: nothing when the link went away meanwhile, else the failure.
bool isQuietEnd(const async::Scoped<AdbUsbLink> &self) { return !self || self->isClosed(); }

} // namespace

AdbUsbLink::AdbUsbLink(UsbPhone device, UsbEndpoint inEndpoint, UsbEndpoint outEndpoint,
                       QObject *parent)
    : AdbLink(parent)
    , _device(std::move(device))
    , _inEndpoint(inEndpoint)
    , _outEndpoint(outEndpoint)
{
    _unplugConnection =
        QObject::connect(_device.raw().get(), &UsbDevice::disconnected, this, &AdbUsbLink::dispose);
    if (_device.raw()->isGone())
        _closed = true;
}

AdbUsbLink::~AdbUsbLink()
{
    _scope.end();
    dispose();
}

QCoro::Task<QByteArray> AdbUsbLink::receive(uint32_t length)
{
    // The device is held by the coroutine: the link may be destroyed while it waits.
    const std::shared_ptr<UsbDevice> raw = _device.raw();
    const uint8_t endpoint = _inEndpoint.endpointNumber;
    const auto self = _scope.ref(this);
    std::optional<Error> failure;
    try {
        co_return co_await raw->transferIn(endpoint, length);
    } catch (const Error &e) {
        failure = e;
    }
    if (isLinkFailure(failure->kind()) && !isQuietEnd(self)) {
        // The unplug notification usually follows the failed transfer within this time.
        co_await QCoro::sleepFor(std::chrono::milliseconds(DisconnectGraceMs));
    }
    if (isQuietEnd(self))
        throw Error(failure->message(), ErrorKind::Cancelled);
    throw *failure;
}

QCoro::Task<std::optional<AdbPacket>> AdbUsbLink::readPacket()
{
    const auto self = _scope.ref(this);
    try {
        while (self && !_closed) {
            const QByteArray header = co_await receive(_inEndpoint.packetSize);
            if (!self || _closed)
                break;
            std::optional<AdbPacket> packet = AdbPacket::decodeHeader(header);
            if (!packet)
                continue; // not a header: a stray or partial transfer, dropped
            checkPayloadLength(*packet);
            if (packet->payloadLength > 0) {
                packet->payload = co_await receive(packet->payloadLength);
                if (!self || _closed)
                    break;
                if (packet->payload.size() != qsizetype(packet->payloadLength))
                    throw Error(QStringLiteral("Packet payload of %1 bytes where %2 were announced")
                                    .arg(packet->payload.size())
                                    .arg(packet->payloadLength),
                                ErrorKind::NetworkError);
            }
            co_return packet;
        }
    } catch (const Error &e) {
        if (e.kind() != ErrorKind::Cancelled || !isQuietEnd(self))
            throw;
    }
    co_return std::nullopt;
}

QCoro::Task<void> AdbUsbLink::send(QByteArray data)
{
    const std::shared_ptr<UsbDevice> raw = _device.raw();
    const uint8_t endpoint = _outEndpoint.endpointNumber;
    const int packetSize = _outEndpoint.packetSize;
    const bool needsZeroLength = packetSize > 1 && data.size() % packetSize == 0;
    co_await raw->transferOut(endpoint, std::move(data));
    // A transfer that fills its last USB packet is only seen as ended by the phone when a
    // short packet follows.
    if (needsZeroLength)
        co_await raw->transferOut(endpoint, QByteArray());
}

QCoro::Task<void> AdbUsbLink::writePacket(AdbPacket packet)
{
    const auto self = _scope.ref(this);
    if (_closed)
        co_return;
    packet.payloadLength = static_cast<uint32_t>(packet.payload.size());
    const async::AsyncMutex::Guard guard = co_await _writeLock.lock();
    // Closing the link closes the lock: its waiters resume with an empty guard and return.
    if (!guard || !self || _closed)
        co_return;
    try {
        co_await send(packet.encodeHeader());
        if (!packet.payload.isEmpty() && self && !_closed)
            co_await send(std::move(packet.payload));
    } catch (const Error &) {
        if (!isQuietEnd(self))
            throw;
    }
}

void AdbUsbLink::close()
{
    if (_closed && _ended)
        return;
    const bool wasGone = _device.raw()->isGone();
    dispose();
    if (!wasGone)
        _scope.spawn(closeDevice(), "USB close");
}

QCoro::Task<void> AdbUsbLink::closeDevice()
{
    const std::shared_ptr<UsbDevice> raw = _device.raw();
    try {
        co_await raw->close();
    } catch (const std::exception &e) {
        qCDebug(lcUsb) << "Closing the USB device failed:" << e.what();
    }
}

void AdbUsbLink::dispose()
{
    _closed = true;
    if (_ended)
        return;
    _ended = true;
    QObject::disconnect(_unplugConnection);
    _writeLock.close();
    if (!_device.raw()->isGone())
        _device.raw()->cancelTransfers();
    Q_EMIT ended();
}

} // namespace vexmira::adb::usb
