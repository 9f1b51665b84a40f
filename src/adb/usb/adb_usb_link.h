#pragma once
// ADB packets over the two bulk endpoints of a claimed ADB interface. See usb-framing.md.

#include "adb/adb_link.h"
#include "adb/usb/usb_phone.h"
#include "core/async/async_mutex.h"
#include "core/async/scope.h"

#include <memory>

namespace vexmira::adb::usb {

// Made by UsbPhone::connect(). Main thread only; the transfers themselves run on the USB
// backend's I/O thread. Follows the AdbLink contract, and on USB:
// - readPacket() starts a bulk-in transfer only when called (no read-ahead): one transfer of the
//   in endpoint's packet size for the header, which is dropped unless it is exactly 24 bytes
//   with a valid magic, then one transfer of exactly payloadLength bytes. A payloadLength above
//   maxPayloadLimit() (the negotiated maximum once the handshake is done) fails the stream
//   before anything is reserved, and so does a payload transfer of another length than the
//   header announced (the framing is lost). A NetworkError failure
//   (device gone) ends the stream quietly when the link is closed or disposed within 100 ms,
//   else it is thrown.
// - writePacket() sends the header and, when non-empty, the payload as separate bulk-out
//   transfers, each followed by a zero-length transfer when its length is a multiple of the
//   out endpoint's packet size (and that size is above 1).
// - close() closes the USB device in the background (a failure is ignored) after disposing.
// - The device's unplug notification disposes the link without closing the device.
class AdbUsbLink : public AdbLink {
    Q_OBJECT
public:
    // The largest payload a phone may send before the handshake lowers the limit: the maximum
    // this program announces in its CNXN.
    static constexpr uint32_t MaxPayloadLength = DefaultMaxPayloadLimit;
    // How long a failed transfer waits for the unplug notification before it counts.
    static constexpr int DisconnectGraceMs = 100;

    AdbUsbLink(UsbPhone device, UsbEndpoint inEndpoint, UsbEndpoint outEndpoint,
               QObject *parent = nullptr);
    ~AdbUsbLink() override;

    QCoro::Task<std::optional<AdbPacket>> readPacket() override;
    QCoro::Task<void> writePacket(AdbPacket packet) override;
    void close() override;
    void dispose() override;
    bool isClosed() const override { return _closed; }
    QString serial() const override { return _device.serial(); }

    const UsbPhone &device() const { return _device; }
    const UsbEndpoint &inEndpoint() const { return _inEndpoint; }
    const UsbEndpoint &outEndpoint() const { return _outEndpoint; }

private:
    QCoro::Task<QByteArray> receive(uint32_t length);
    QCoro::Task<void> send(QByteArray data);
    QCoro::Task<void> closeDevice();

    UsbPhone _device;
    UsbEndpoint _inEndpoint;
    UsbEndpoint _outEndpoint;
    async::AsyncMutex _writeLock; // one packet's transfers never interleave with another's
    bool _closed = false;
    bool _ended = false;
    QMetaObject::Connection _unplugConnection;
    async::Scope _scope; // the background close; waits resumed after the end leave the link alone
};

} // namespace vexmira::adb::usb
