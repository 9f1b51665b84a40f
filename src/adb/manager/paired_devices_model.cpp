#include "adb/manager/paired_devices_model.h"

#include "adb/manager/connection_failure_text.h"
#include "adb/manager/device_manager.h"
#include "core/error.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcManager)

namespace vexmira::adb {
namespace {

QString describeList(const std::vector<PhoneEntry> &devices)
{
    QStringList parts;
    for (const PhoneEntry &phone : devices)
        parts << phone.describe();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool isReplacedAttempt(const std::exception &e)
{
    const auto *error = dynamic_cast<const Error *>(&e);
    return error && error->kind() == ErrorKind::Cancelled
        && !error->message().contains(QLatin1String("The transfer was cancelled"));
}

} // namespace

PairedDevicesModel::PairedDevicesModel(QObject *parent) : QObject(parent) {}

PairedDevicesModel::~PairedDevicesModel()
{
    *_alive = false;
    dispose();
}

void PairedDevicesModel::setDeviceManager(DeviceManager *manager)
{
    if (_manager == manager)
        return;
    if (_manager)
        _manager->QObject::disconnect(this);
    _manager = manager;
    if (_manager)
        QObject::connect(_manager, &DeviceManager::connectionLost, this,
                         [this](const QString &serial, const QString &) { onConnectionLost(serial); });
    emit deviceManagerChanged();
}

QVariantList PairedDevicesModel::devices() const
{
    QVariantList list;
    for (const PhoneEntry &phone : _devices)
        list << phone.toVariantMap();
    return list;
}

QCoro::Task<> PairedDevicesModel::mount()
{
    qCInfo(lcManager) << "onMounted";
    if (!_manager)
        co_return;
    const auto alive = _alive;
    if (!_manager->isSupportedWebUsb()) {
        qCInfo(lcManager) << "WebUSB support:" << false;
        qCWarning(lcManager) << "WebUSB is not supported";
        setError(QStringLiteral("浏览器不支持 WebUSB"),
                 QStringLiteral("请使用支持 WebUSB 的现代浏览器，如 Chrome 或 Edge 的最新版本。"));
        // Network devices need no USB access: they are still listed, without a watcher.
        if (!_manager->networkDevices().addresses().isEmpty())
            co_await refresh();
        if (*alive)
            co_await connectStartDevice();
        co_return;
    }
    co_await refresh();
    if (!*alive)
        co_return;
    if (!_watcher) {
        _watcher = _manager->watchDevices([this] {
            qCInfo(lcManager) << "Device list change detected";
            refresh();
        });
        emit watchingChanged();
    }
    co_await connectStartDevice();
}

QCoro::Task<> PairedDevicesModel::connectStartDevice()
{
    const QString serial = _manager ? _manager->takeStartDevice() : QString();
    if (serial.isEmpty())
        co_return;
    if (const PhoneEntry *phone = findDevice(serial)) {
        co_await connectDevice(*phone);
        co_return;
    }
    qCWarning(lcManager).noquote() << "The device to connect at start is not listed:" << serial;
    setError(QStringLiteral("未找到设备"),
             QStringLiteral("命令行指定的设备 %1 未连接或未获允许。请连接设备，或用“添加 USB 设备”允许它，然后点击它。")
                 .arg(serial));
}

void PairedDevicesModel::dispose()
{
    if (!_watcher)
        return;
    _watcher.reset();
    qCInfo(lcManager) << "Device watcher disposed";
    if (*_alive)
        emit watchingChanged();
}

QCoro::Task<> PairedDevicesModel::connectDevice(PhoneEntry phone)
{
    if (!_manager)
        co_return;
    if (_selected && _selected->serial == phone.serial && _status == QLatin1String("connected")) {
        qCInfo(lcManager).noquote() << "Device already connected:" << phone.serial;
        emit deviceClick();
        co_return;
    }
    // A second click on the row being connected would open the same interface twice.
    if (_status == QLatin1String("connecting") && _connectingSerial == phone.serial) {
        qCInfo(lcManager).noquote() << "Connection attempt already running for:" << phone.serial;
        co_return;
    }
    const auto alive = _alive;
    emit deviceSelected();
    _connectingSerial = phone.serial;
    setStatus(QStringLiteral("connecting"));
    setBusy(true);
    setError({}, {});
    emit updateConnectionStatus(false);

    try {
        co_await _manager->connect(phone);
        if (!*alive)
            co_return;
        _connectingSerial.clear();
        setSelected(phone);
        setStatus(QStringLiteral("connected"));
        // The warning about a lost device is stale once a device is connected again.
        setDisconnectionMessage({});
        _reconnectTarget.reset();
        emit pairDevice(phone.toVariantMap());
        emit updateConnectionStatus(true);
        setReconnectAttempts(0);
        emit deviceClick();
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        if (isReplacedAttempt(e)) {
            // A newer attempt owns the status and the busy flag now.
            qCInfo(lcManager).noquote() << "Connection attempt replaced:" << phone.serial;
            co_return;
        }
        qCWarning(lcManager).noquote() << "Failed to connect to device:" << errorText(e);
        _connectingSerial.clear();
        const ConnectionFailureText text = connectionFailureText(e);
        setError(text.title, text.appendDetail ? _errorDetail + text.detail : text.detail);
        emit updateConnectionStatus(false);
        setStatus(QStringLiteral("disconnected"));
    }
    setBusy(false);
}

QCoro::Task<> PairedDevicesModel::refresh()
{
    if (!_manager)
        co_return;
    const auto alive = _alive;
    setBusy(true);
    try {
        std::vector<PhoneEntry> list = co_await _manager->getDeviceList();
        if (!*alive)
            co_return;
        qCInfo(lcManager).noquote() << "Updated USB device list:" << describeList(list);
        setDevices(std::move(list));
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        qCWarning(lcManager).noquote() << "Failed to update USB device list:" << errorText(e);
        setError(QStringLiteral("获取设备列表失败"), errorText(e) + QStringLiteral("。请检查设备连接并重试。"));
    }
    setBusy(false);
}

QCoro::Task<> PairedDevicesModel::refreshFromButton()
{
    if (_refreshing)
        co_return;
    const auto alive = _alive;
    setError({}, {});
    setRefreshing(true);
    co_await refresh();
    if (*alive)
        setRefreshing(false);
}

QCoro::Task<> PairedDevicesModel::pairNewDevice()
{
    if (!_manager)
        co_return;
    const auto alive = _alive;
    setError({}, {});
    qCInfo(lcManager) << "Attempting to add new USB device";
    try {
        const std::optional<PhoneEntry> phone = co_await _manager->addUsbDevice();
        if (!*alive || !phone)
            co_return;
        qCInfo(lcManager).noquote() << "New device added:" << phone->describe();
        co_await refresh();
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        qCWarning(lcManager).noquote() << "Failed to add USB device:" << errorText(e);
        setError(QStringLiteral("添加设备失败"),
                 errorText(e) + QStringLiteral("。请确保设备已正确连接并启用了 USB 调试。"));
    }
}

QCoro::Task<> PairedDevicesModel::pairNetworkDevice(QString hostAndPort)
{
    if (!_manager)
        co_return;
    setError({}, {});
    qCInfo(lcManager).noquote() << "Attempting to add network device" << hostAndPort;
    try {
        const PhoneEntry phone = _manager->addNetworkDevice(hostAndPort);
        qCInfo(lcManager).noquote() << "New device added:" << phone.describe();
    } catch (const std::exception &e) {
        qCWarning(lcManager).noquote() << "Failed to add network device:" << errorText(e);
        setError(QStringLiteral("添加设备失败"),
                 errorText(e) + QStringLiteral("。请输入“主机:端口”形式的地址，例如 192.168.1.5:5555。"));
        co_return;
    }
    co_await refresh();
}

void PairedDevicesModel::removeDeviceEntry(const QString &serial)
{
    setBusy(true);
    qCInfo(lcManager).noquote() << "Attempting to remove device:" << serial;
    if (_selected && _selected->serial == serial) {
        setSelected(std::nullopt);
        if (_manager)
            _manager->disconnect();
        emit updateConnectionStatus(false);
        setStatus(QStringLiteral("disconnected"));
        qCInfo(lcManager).noquote() << "Disconnected from device:" << serial;
    }
    if (_reconnectTarget && _reconnectTarget->serial == serial)
        _reconnectTarget.reset();
    const PhoneEntry *phone = findDevice(serial);
    // A network device has no permission to fall back on: removing it forgets it.
    if (phone && phone->isNetwork() && _manager)
        _manager->forgetNetworkDevice(serial);
    std::vector<PhoneEntry> rest;
    for (const PhoneEntry &entry : _devices)
        if (entry.serial != serial)
            rest.push_back(entry);
    setDevices(std::move(rest));
    emit removeDevice(serial);
    qCInfo(lcManager).noquote() << "Device removed from list:" << serial;
    setBusy(false);
}

void PairedDevicesModel::clickDevice(const QString &serial)
{
    if (const PhoneEntry *phone = findDevice(serial))
        connectDevice(*phone);
}

void PairedDevicesModel::retryConnection()
{
    if (_selected)
        connectDevice(*_selected);
}

void PairedDevicesModel::setDevices(std::vector<PhoneEntry> devices)
{
    _devices = std::move(devices);
    emit devicesChanged();
    onDevicesChanged();
}

void PairedDevicesModel::onDevicesChanged()
{
    qCInfo(lcManager).noquote() << "Device list changed:" << describeList(_devices);
    if (_selected) {
        if (findDevice(_selected->serial))
            setDisconnectionMessage({});
        else
            loseSelectedDevice();
        return;
    }
    // The lost phone is back: take the next reconnection step while attempts remain.
    if (_reconnectTarget && _status != QLatin1String("connecting") && findDevice(_reconnectTarget->serial))
        reconnectStep();
}

void PairedDevicesModel::onConnectionLost(const QString &serial)
{
    // A USB phone's loss shows in the list refresh its unplug triggers; a network device has
    // no such notification.
    if (_selected && _selected->serial == serial && _selected->isNetwork())
        loseSelectedDevice();
}

void PairedDevicesModel::loseSelectedDevice()
{
    qCInfo(lcManager) << "Selected device not found in new list, disconnecting";
    const PhoneEntry lost = *_selected;
    if (_manager)
        _manager->disconnect();
    setSelected(std::nullopt);
    setError(QStringLiteral("设备已断开连接"), QStringLiteral("选中的设备已从列表中移除。请检查设备连接状态。"));
    setDisconnectionMessage(QStringLiteral("设备 ") + lost.displayName()
                            + QStringLiteral(" 已断开连接。请检查设备连接状态。"));
    emit updateConnectionStatus(false);
    setStatus(QStringLiteral("disconnected"));
    _reconnectTarget = lost;
    reconnectStep();
}

void PairedDevicesModel::reconnectStep()
{
    if (_reconnectAttempts >= kMaxReconnectAttempts) {
        qCWarning(lcManager) << "Max auto-reconnect attempts reached";
        setError(QStringLiteral("自动重连失败"), QStringLiteral("请手动重试连接或检查设备状态。"));
        _reconnectTarget.reset();
        return;
    }
    qCInfo(lcManager).noquote() << QStringLiteral("Attempting auto-reconnect (%1/%2)")
                                       .arg(_reconnectAttempts + 1)
                                       .arg(kMaxReconnectAttempts);
    setReconnectAttempts(_reconnectAttempts + 1);
    // The list's entry, not the lost one: a replugged phone is a new USB device object.
    if (_reconnectTarget) {
        if (const PhoneEntry *phone = findDevice(_reconnectTarget->serial))
            connectDevice(*phone);
    }
}

const PhoneEntry *PairedDevicesModel::findDevice(const QString &serial) const
{
    for (const PhoneEntry &phone : _devices)
        if (phone.serial == serial)
            return &phone;
    return nullptr;
}

void PairedDevicesModel::setSelected(std::optional<PhoneEntry> phone)
{
    const bool changed = _selected.has_value() != phone.has_value()
                      || (phone && _selected->serial != phone->serial);
    _selected = std::move(phone);
    if (changed)
        emit selectionChanged();
}

void PairedDevicesModel::setStatus(const QString &status)
{
    if (_status == status)
        return;
    _status = status;
    emit connectionStatusChanged();
}

void PairedDevicesModel::setError(const QString &title, const QString &detail)
{
    if (_errorTitle == title && _errorDetail == detail)
        return;
    _errorTitle = title;
    _errorDetail = detail;
    emit errorChanged();
}

void PairedDevicesModel::setDisconnectionMessage(const QString &message)
{
    if (_disconnectionMessage == message)
        return;
    _disconnectionMessage = message;
    emit disconnectionMessageChanged();
}

void PairedDevicesModel::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    emit busyChanged();
}

void PairedDevicesModel::setRefreshing(bool refreshing)
{
    if (_refreshing == refreshing)
        return;
    _refreshing = refreshing;
    emit refreshingChanged();
}

void PairedDevicesModel::setReconnectAttempts(int attempts)
{
    if (_reconnectAttempts == attempts)
        return;
    _reconnectAttempts = attempts;
    emit reconnectAttemptsChanged();
}

} // namespace vexmira::adb
