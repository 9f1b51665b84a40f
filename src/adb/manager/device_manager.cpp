#include "adb/manager/device_manager.h"

#include "adb/adb_connection.h"
#include "adb/mdns/mdns_browser.h"
#include "adb/tcp/tcp_link.h"
#include "core/error.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcManager, "vexmira.adb.manager")

namespace vexmira::adb {
namespace {

const QString kConnectFailed = QStringLiteral(
    "Failed to connect to device. Please check if the device is connected and try again.");

// The Cancelled kind lets callers tell a superseded attempt from a real connection failure.
Error replacedAttempt()
{
    return Error(QStringLiteral("Connection attempt replaced by a newer one"), ErrorKind::Cancelled);
}

} // namespace

DeviceManager::DeviceManager(std::unique_ptr<PhoneBackend> usb,
                             std::unique_ptr<AdbKeyStore> credentialStore, LocalStorage *storage,
                             QObject *parent)
    : QObject(parent), _usb(std::move(usb)), _credentialStore(std::move(credentialStore)),
      _networkDevices(storage), _wirelessDevices(storage),
      _handshake([this](std::shared_ptr<AdbLink> link, AdbKeyStore &store) {
          AuthenticateOptions options;
          options.onWaitingForUser = [this] {
              if (!_scope.isEnded())
                  Q_EMIT authenticationPending(_connectingSerial);
          };
          return authenticate(std::move(link), store, std::move(options));
      }),
      _networkOpener([](QString hostAndPort) -> QCoro::Task<std::shared_ptr<AdbLink>> {
          co_return co_await TcpLink::connectTo(hostAndPort);
      })
{
}

DeviceManager::~DeviceManager()
{
    _scope.end();
    if (_pendingLink)
        _pendingLink->close();
    if (_device) {
        QObject::disconnect(_device.get(), nullptr, this, nullptr);
        _device->close();
    }
}

bool DeviceManager::hasUsbAccess() const
{
    return _usb && _usb->isSupported();
}

QCoro::Task<std::shared_ptr<AdbLink>> DeviceManager::openLink(PhoneEntry phone)
{
    if (phone.isNetwork() && _wirelessDevices.contains(phone.address)) {
        const auto found = co_await MdnsBrowser::resolve(AdbConnectServiceType, phone.address, kWirelessLookupMs);
        if (!found)
            throw Error(QStringLiteral("Phone not found on the network: %1").arg(phone.address),
                        ErrorKind::NotFoundError);
        co_return co_await _networkOpener(found->hostAndPort());
    }
    if (phone.isNetwork())
        co_return co_await _networkOpener(phone.address);
    if (!_usb)
        throw Error(QStringLiteral("USB access is not available"));
    co_return co_await _usb->openLink(std::move(phone));
}

QCoro::Task<AdbDevice *> DeviceManager::connect(PhoneEntry phone)
{
    const auto alive = _scope.ref(this);
    const quint64 ticket = ++_attempt;
    if (_pendingLink) // the earlier attempt's handshake ends with its link
        std::exchange(_pendingLink, nullptr)->close();
    closeDevice();

    std::shared_ptr<AdbLink> link;
    try {
        link = co_await openLink(phone);
    } catch (const Error &e) {
        if (isLinkFailure(e.kind()))
            throw Error(kConnectFailed, e.kind());
        throw;
    }
    if (!alive || ticket != _attempt) {
        link->close();
        throw replacedAttempt();
    }

    _pendingLink = link;
    _connectingSerial = phone.serial;
    std::unique_ptr<AdbConnection> connection;
    std::exception_ptr failure;
    try {
        connection = co_await _handshake(link, *_credentialStore);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        if (connection)
            connection->close();
        throw replacedAttempt();
    }
    if (_pendingLink == link)
        _pendingLink.reset();
    if (failure) {
        link->close(); // a failed handshake leaves the link open
        if (ticket != _attempt)
            throw replacedAttempt();
        std::rethrow_exception(failure);
    }
    if (ticket != _attempt) {
        connection->close();
        throw replacedAttempt();
    }
    adopt(std::move(connection), phone);
    co_return _device.get();
}

void DeviceManager::adopt(std::unique_ptr<AdbConnection> connection, const PhoneEntry &phone)
{
    closeDevice();
    _device = std::make_shared<AdbDevice>(std::move(connection));
    AdbDevice *device = _device.get();
    _name = phone.name;
    _serial = phone.serial;
    // A network device has no product name of its own: the banner's model names it.
    const QString model = device->banner().model;
    if (phone.isNetwork() && !model.isEmpty()) {
        _name = model;
        // Signalled only when the name is new or changed, so reconnecting to the same model stays
        // quiet. getDeviceList() reads the name from this map.
        if (_networkNames.value(phone.address) != model) {
            _networkNames.insert(phone.address, model);
            Q_EMIT networkDeviceNamed(phone.address, model);
        }
    }
    QObject::connect(device, &AdbDevice::disconnected, this, [this, device](const QString &error) {
        // Only a connection that ended on its own is news; disconnect() detaches first.
        if (_device.get() == device)
            emit connectionLost(_serial, error);
    });
    // Emitted last, so that slots find the device, name and serial already set.
    emit deviceChanged();
}

void DeviceManager::disconnect()
{
    // A connection attempt still running would store its device after this call.
    ++_attempt;
    if (_pendingLink)
        std::exchange(_pendingLink, nullptr)->close();
    closeDevice();
}

void DeviceManager::closeDevice()
{
    if (!_device)
        return;
    // Borrowers still in an operation on it hold it until they unwind from the close.
    const std::shared_ptr<AdbDevice> device = std::exchange(_device, nullptr);
    _name.clear();
    _serial.clear();
    // _device is already null here, so a disconnected signal raised by close() fails the
    // comparison in adopt()'s handler and is not reported as a lost connection.
    device->close();
    emit deviceChanged();
}

QCoro::Task<std::optional<PhoneEntry>> DeviceManager::addUsbDevice()
{
    if (!_usb)
        co_return std::nullopt;
    co_return co_await _usb->requestDevice();
}

QCoro::Task<std::vector<PhoneEntry>> DeviceManager::getUsbDeviceList()
{
    if (!_usb || !_usb->isSupported())
        co_return std::vector<PhoneEntry>{};
    co_return co_await _usb->getDevices();
}

QCoro::Task<std::vector<PhoneEntry>> DeviceManager::getDeviceList()
{
    const auto alive = _scope.ref(this);
    std::vector<PhoneEntry> entries = co_await getUsbDeviceList();
    if (!alive)
        throw Error(QStringLiteral("Device manager closed"), ErrorKind::Cancelled);
    for (const QString &address : _networkDevices.addresses()) {
        PhoneEntry entry = PhoneEntry::fromAddress(address);
        entry.name = _networkNames.value(address);
        entries.push_back(std::move(entry));
    }
    for (const WirelessDevice &phone : _wirelessDevices.devices()) {
        PhoneEntry entry = PhoneEntry::fromAddress(phone.guid);
        entry.name = _networkNames.value(phone.guid, phone.name);
        entries.push_back(std::move(entry));
    }
    co_return entries;
}

PhoneEntry DeviceManager::addNetworkDevice(const QString &hostAndPort)
{
    // The entry is built from the address add() returns, not from the raw argument.
    return PhoneEntry::fromAddress(_networkDevices.add(hostAndPort));
}

bool DeviceManager::forgetNetworkDevice(const QString &serial)
{
    return _networkDevices.remove(serial) || _wirelessDevices.remove(serial);
}

std::unique_ptr<QObject> DeviceManager::watchDevices(std::function<void()> onChange)
{
    // Without usable USB there is nothing to watch: the caller gets null and onChange is never
    // called.
    if (!_usb || !_usb->isSupported())
        return nullptr;
    return _usb->watch(std::move(onChange));
}

} // namespace vexmira::adb
