#pragma once
// The single owner of the ADB connection.

#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/manager/network_device_list.h"
#include "adb/manager/wireless_device_list.h"
#include "adb/manager/phone_backend.h"
#include "adb/manager/phone_entry.h"
#include "core/async/scope.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::adb {

// One instance for the whole interface. Lists the permitted USB phones and the remembered
// network devices, opens the chooser, and connects to one device at a time: link, handshake
// with the key store "corvane", AdbDevice. `device` exists exactly between a successful
// connect() and the next disconnect() or connect(); it is never replaced without closing the
// first. The manager holds the device (shared: an operation in flight holds it too, see
// src/core/async/README.md); others borrow it and learn that it is gone from deviceChanged,
// AdbDevice::disconnected and isDisconnected(). Main thread only.
class DeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY deviceChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceChanged)
    Q_PROPERTY(QString deviceSerial READ deviceSerial NOTIFY deviceChanged)
    Q_PROPERTY(vexmira::adb::AdbDevice *device READ device NOTIFY deviceChanged)
public:
    // The ADB handshake on an opened link; replaceable for tests.
    using Handshake = std::function<QCoro::Task<std::unique_ptr<AdbConnection>>(
        std::shared_ptr<AdbLink> link, AdbKeyStore &store)>;
    // Opens a network device's link; replaceable for tests.
    using NetworkOpener = std::function<QCoro::Task<std::shared_ptr<AdbLink>>(QString hostAndPort)>;

    // `usb` gives the USB phones; `storage` (borrowed, may be null) remembers network
    // devices.
    DeviceManager(std::unique_ptr<PhoneBackend> usb, std::unique_ptr<AdbKeyStore> credentialStore,
                  LocalStorage *storage, QObject *parent = nullptr);
    ~DeviceManager() override;

    AdbDevice *device() const { return _device.get(); }
    bool isConnected() const { return _device != nullptr; }
    // Whether the USB backend can list and open phones on this machine.
    bool hasUsbAccess() const;
    // Name and serial of the connected device; empty while none is connected.
    QString deviceName() const { return _name; }
    QString deviceSerial() const { return _serial; }
    AdbKeyStore &credentialStore() const { return *_credentialStore; }
    NetworkDeviceList &networkDevices() { return _networkDevices; }
    // Phones paired for wireless debugging: listed after the network devices, as network
    // entries whose address is the GUID; connecting finds the phone's TLS port by mDNS
    // first (up to kWirelessLookupMs) and fails with "Phone not found on the network: GUID"
    // (NotFoundError) when it is not there.
    WirelessDeviceList &wirelessDevices() { return _wirelessDevices; }
    static constexpr int kWirelessLookupMs = 5000;

    // Disconnects any connected device, opens the phone's link and runs the handshake.
    // Fails with "Failed to connect to device. Please check if the device is connected and
    // try again." when the link cannot be opened for a NetworkError reason; other link and
    // handshake failures are passed on, and the link is closed. A connect() started while an
    // earlier one is still running ends the earlier one, which fails with kind Cancelled, so
    // at most one connection is ever open.
    QCoro::Task<AdbDevice *> connect(PhoneEntry phone);
    // Closes the connected device, if any, and clears `device`; a connect() still running
    // fails with kind Cancelled and stores nothing.
    void disconnect();
    // Shows the chooser; the chosen phone is permitted. Nothing when dismissed.
    QCoro::Task<std::optional<PhoneEntry>> addUsbDevice();
    // The permitted, attached USB phones with an ADB interface.
    QCoro::Task<std::vector<PhoneEntry>> getUsbDeviceList();
    // The USB phones followed by the remembered network devices (named by the model their
    // banner gave, once they were connected).
    QCoro::Task<std::vector<PhoneEntry>> getDeviceList();
    // Remembers a network device (see NetworkDeviceList::add for the failure).
    PhoneEntry addNetworkDevice(const QString &hostAndPort);
    // Forgets a network device or a wireless phone; returns whether it was remembered.
    bool forgetNetworkDevice(const QString &serial);
    // Plug and unplug notifications of permitted USB phones, until the result is destroyed.
    std::unique_ptr<QObject> watchDevices(std::function<void()> onChange);

    // The device the command line named, which the panel connects once it has listed the
    // devices; take returns it once and then an empty text.
    void setStartDevice(const QString &serial) { _startDevice = serial; }
    QString takeStartDevice() { return std::exchange(_startDevice, QString()); }

    void setHandshake(Handshake handshake) { _handshake = std::move(handshake); }
    void setNetworkOpener(NetworkOpener opener) { _networkOpener = std::move(opener); }

Q_SIGNALS:
    void deviceChanged();
    // The connected device's connection ended on its own (not through disconnect()).
    void connectionLost(const QString &serial, const QString &error);
    // The phone being connected asks its user to allow USB debugging; connect() waits.
    void authenticationPending(const QString &serial);
    // A network device told its model in its banner (the row's title from now on).
    void networkDeviceNamed(const QString &address, const QString &model);

private:
    QCoro::Task<std::shared_ptr<AdbLink>> openLink(PhoneEntry phone);
    void adopt(std::unique_ptr<AdbConnection> connection, const PhoneEntry &phone);
    void closeDevice();

    std::unique_ptr<PhoneBackend> _usb;
    std::unique_ptr<AdbKeyStore> _credentialStore;
    NetworkDeviceList _networkDevices;
    WirelessDeviceList _wirelessDevices;
    Handshake _handshake;
    NetworkOpener _networkOpener;
    std::shared_ptr<AdbDevice> _device;
    QString _name;
    QString _serial;
    QString _startDevice;
    QString _connectingSerial; // the phone whose handshake runs
    QHash<QString, QString> _networkNames; // address -> the model from its banner
    // The attempt that may store its device; older attempts give up when they see a newer one.
    quint64 _attempt = 0;
    std::shared_ptr<AdbLink> _pendingLink;
    // The operations in flight give up once it has ended (in the destructor).
    async::Scope _scope;
};

} // namespace vexmira::adb
