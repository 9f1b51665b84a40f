#include "ui/models/paired_devices_model.h"

#include "core/local_storage.h"

#include "adb/manager/device_manager.h"
#include "core/error.h"
#include "session/session_controller.h"
#include "ui/models/device_notice.h"
#include "ui/models/state_file.h"
#include "ui/models/user_texts.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPanel, "vexmira.ui.panel")

namespace vexmira::ui {
namespace {

QString describeList(const std::vector<PhoneEntry> &devices)
{
    QStringList parts;
    for (const PhoneEntry &phone : devices)
        parts << phone.describe();
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

PairedDevicesModel::PairedDevicesModel(QObject *parent) : QAbstractListModel(parent)
{
    // Every change of the list (rows, names, the phone waiting for approval) is announced
    // by devicesChanged after it is made, and the views build their rows again, as they did
    // for a new list; the selection and the status change only two roles of the rows.
    connect(this, &PairedDevicesModel::devicesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    const auto rolesChanged = [this] {
        if (!_devices.empty())
            Q_EMIT dataChanged(index(0), index(count() - 1), {SelectedRole, ConnectedRole});
    };
    connect(this, &PairedDevicesModel::selectionChanged, this, rolesChanged);
    connect(this, &PairedDevicesModel::connectionStatusChanged, this, rolesChanged);
    StateFile::expose(QStringLiteral("panel"), this);
}

PairedDevicesModel::~PairedDevicesModel()
{
    _scope.end();
    dispose();
}

void PairedDevicesModel::setDeviceManager(DeviceManager *manager)
{
    if (_manager == manager)
        return;
    if (_manager)
        _manager->QObject::disconnect(this);
    _manager = manager;
    if (_manager) {
        QObject::connect(_manager, &DeviceManager::connectionLost, this,
                         [this](const QString &serial, const QString &) { onConnectionLost(serial); });
        QObject::connect(_manager, &DeviceManager::authenticationPending, this,
                         [this](const QString &serial) { setWaitingSerial(serial); });
        QObject::connect(_manager, &DeviceManager::networkDeviceNamed, this,
                         [this](const QString &address, const QString &model) {
                             for (PhoneEntry &phone : _devices)
                                 if (phone.address == address)
                                     phone.name = model;
                             emit devicesChanged();
                         });
    }
    emit deviceManagerChanged();
}

void PairedDevicesModel::setSessionController(session::SessionController *controller)
{
    if (_controller == controller)
        return;
    if (_controller)
        _controller->disconnect(this);
    _controller = controller;
    if (_controller) {
        using session::SessionController;
        connect(_controller, &SessionController::connectStarted, this, &PairedDevicesModel::onConnectStarted);
        connect(_controller, &SessionController::connected, this, &PairedDevicesModel::onConnected);
        connect(_controller, &SessionController::connectFailed, this,
                [this](const PhoneEntry &phone, const Error &error) {
                    onConnectFailed(phone, error);
                    setBusy(false);
                });
        connect(_controller, &SessionController::connectReplaced, this, [this](const PhoneEntry &phone) {
            // A newer attempt, or a removal, owns the status and the busy flag now.
            if (_waitingSerial == phone.serial)
                setWaitingSerial({});
        });
        connect(_controller, &SessionController::reconnecting, this, &PairedDevicesModel::onReconnecting);
        connect(_controller, &SessionController::reconnectGaveUp, this, &PairedDevicesModel::onReconnectGaveUp);
        connect(_controller, &SessionController::reconnectAttemptsChanged, this,
                &PairedDevicesModel::reconnectAttemptsChanged);
        _controller->setListedPhones(_devices);
    }
    emit sessionControllerChanged();
    emit reconnectAttemptsChanged();
}

session::SessionController *PairedDevicesModel::sessionController() const
{
    return _controller;
}

int PairedDevicesModel::reconnectAttempts() const
{
    return _controller ? _controller->reconnectAttempts() : 0;
}

void PairedDevicesModel::setDeviceNotice(DeviceNotice *notice)
{
    if (_notice == notice)
        return;
    if (_notice)
        _notice->disconnect(this);
    _notice = notice;
    if (_notice)
        connect(_notice, &DeviceNotice::reconnectRequested, this, &PairedDevicesModel::reconnectNow);
    emit deviceNoticeChanged();
}

int PairedDevicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PairedDevicesModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PhoneEntry &phone = _devices[size_t(index.row())];
    const bool waiting = !_waitingSerial.isEmpty() && phone.serial == _waitingSerial;
    const bool selected = _selected && _selected->serial == phone.serial;
    switch (role) {
    case SerialRole:
        return phone.serial;
    case TitleRole:
        return phone.displayName();
    case SubtitleRole:
        return waiting ? texts::waitingForApproval() : phone.isNetwork() ? phone.address : phone.serial;
    case IsNetworkRole:
        return phone.isNetwork();
    case WaitingForApprovalRole:
        return waiting;
    case SelectedRole:
        return selected;
    case ConnectedRole:
        return selected && status() == Connected;
    default:
        return {};
    }
}

QHash<int, QByteArray> PairedDevicesModel::roleNames() const
{
    return {{SerialRole, "serial"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {IsNetworkRole, "isNetwork"},
            {WaitingForApprovalRole, "waitingForApproval"},
            {SelectedRole, "selected"},
            {ConnectedRole, "connected"}};
}

PairedDevicesModel::Status PairedDevicesModel::status() const
{
    if (_status == QLatin1String("connected"))
        return Connected;
    if (_status == QLatin1String("connecting"))
        return Connecting;
    return Disconnected;
}

QVariantList PairedDevicesModel::devices() const
{
    QVariantList list;
    for (const PhoneEntry &phone : _devices) {
        QVariantMap row = phone.toVariantMap();
        const bool waiting = !_waitingSerial.isEmpty() && phone.serial == _waitingSerial;
        row.insert(QStringLiteral("waitingForApproval"), waiting);
        if (waiting)
            row.insert(QStringLiteral("subtitle"), texts::waitingForApproval());
        list << row;
    }
    return list;
}

QCoro::Task<> PairedDevicesModel::mount()
{
    qCInfo(lcPanel) << "onMounted";
    if (!_manager)
        co_return;

    const auto alive = _scope.ref(this);
    if (!_manager->hasUsbAccess()) {
        qCWarning(lcPanel) << "No access to USB devices";
        setError(texts::usbUnavailableTitle(), texts::usbUnavailableDetail());
        tellDamagedSettings();
        // Network devices need no USB access: they are still listed, without a watcher.
        if (!_manager->networkDevices().addresses().isEmpty())
            co_await refresh();
        if (alive)
            co_await connectStartDevice();
        co_return;
    }
    tellDamagedSettings();
    co_await refresh();
    if (!alive)
        co_return;
    if (!_watcher) {
        _watcher = _manager->watchDevices([this] {
            qCInfo(lcPanel) << "Device list change detected";
            _scope.spawn(refresh(), "device list");
        });
        emit watchingChanged();
    }
    co_await connectStartDevice();
}

void PairedDevicesModel::tellDamagedSettings()
{
    const std::optional<QString> copy = LocalStorage::instance().takeDamagedCopy();
    if (!copy)
        return;
    const UserText text = adviceText(Error(QStringLiteral("Local storage damaged"), ErrorKind::SettingsDamaged, *copy));
    // Beside what the box already says, so neither is lost.
    if (_errorTitle.isEmpty())
        setError(text.title, text.detail);
    else
        setError(_errorTitle, _errorDetail + QStringLiteral("\n") + text.title + QStringLiteral("：") + text.detail);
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
    qCWarning(lcPanel).noquote() << "The device to connect at start is not listed:" << serial;
    setError(texts::startDeviceMissingTitle(), texts::startDeviceMissingDetail(serial));
}

void PairedDevicesModel::dispose()
{
    if (!_watcher)
        return;
    _watcher.reset();
    qCInfo(lcPanel) << "Device watcher disposed";
    if (!_scope.isEnded())
        emit watchingChanged();
}

QCoro::Task<> PairedDevicesModel::connectDevice(PhoneEntry phone)
{
    if (!_manager || !_controller)
        co_return;
    if (_selected && _selected->serial == phone.serial && _status == QLatin1String("connected")) {
        qCInfo(lcPanel).noquote() << "Device already connected:" << phone.serial;
        emit deviceClick();
        co_return;
    }
    // A second click on the row being connected would open the same interface twice.
    if (_status == QLatin1String("connecting") && _connectingSerial == phone.serial) {
        qCInfo(lcPanel).noquote() << "Connection attempt already running for:" << phone.serial;
        co_return;
    }
    // The controller tells how it went (onConnectStarted, onConnected, onConnectFailed).
    co_await _controller->connectPhone(std::move(phone));
}

void PairedDevicesModel::onConnectStarted(const PhoneEntry &phone)
{
    _connectingSerial = phone.serial;
    setStatus(QStringLiteral("connecting"));
    setBusy(true);
    setError({}, {});
    emit updateConnectionStatus(false);
}

void PairedDevicesModel::onConnected(PhoneEntry phone)
{
    setWaitingSerial({});
    _connectingSerial.clear();
    // The connection may have named it (a network device's model).
    if (const PhoneEntry *listed = findDevice(phone.serial))
        phone.name = listed->name;
    setSelected(phone);
    setStatus(QStringLiteral("connected"));
    // The warning about a lost device is stale once a device is connected again.
    setDisconnectionMessage({});
    emit updateConnectionStatus(true);
    emit deviceClick();
    setBusy(false);
}

void PairedDevicesModel::onConnectFailed(const PhoneEntry &phone, const std::exception &e)
{
    qCWarning(lcPanel).noquote() << "Failed to connect to device:" << errorText(e);
    _connectingSerial.clear();
    setWaitingSerial({});
    const UserText text = connectionFailureText(e, ThisHostSystem, phone.isNetwork() ? phone.address : QString());
    setError(text.title, text.appendDetail ? _errorDetail + text.detail : text.detail, text.technical);
    _failedAddress = phone.isNetwork() ? phone.address : QString();
    // The phone asked its user and the attempt ended: the device view tells of the
    // reconnection again, not of a wait that is over.
    const std::optional<PhoneEntry> &target = _controller->reconnectTarget();
    if (_notice && _notice->kind() == QLatin1String("awaitingApproval") && target)
        _notice->showReconnecting(target->displayName(), _controller->reconnectAttempts(),
                                  _controller->maxReconnectAttempts());
    emit updateConnectionStatus(false);
    setStatus(QStringLiteral("disconnected"));
}

void PairedDevicesModel::reconnectNow()
{
    if (_controller)
        _controller->reconnectNow(_selected);
}

void PairedDevicesModel::setWaitingSerial(const QString &serial)
{
    if (_waitingSerial == serial)
        return;
    _waitingSerial = serial;
    if (!serial.isEmpty())
        qCInfo(lcPanel).noquote() << "Waiting for the phone's user to allow USB debugging:" << serial;
    // While the device view waits for the phone to come back, the phone's question is the news.
    const std::optional<PhoneEntry> target = _controller ? _controller->reconnectTarget() : std::nullopt;
    if (!serial.isEmpty() && _notice && _notice->phoneAway() && target && target->serial == serial)
        _notice->showAwaitingApproval(target->displayName());
    emit devicesChanged();
}

QCoro::Task<> PairedDevicesModel::refresh()
{
    if (!_manager)
        co_return;
    const auto alive = _scope.ref(this);
    setBusy(true);
    try {
        std::vector<PhoneEntry> list = co_await _manager->getDeviceList();
        if (!alive)
            co_return;
        qCInfo(lcPanel).noquote() << "Updated USB device list:" << describeList(list);
        setDevices(std::move(list));
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        qCWarning(lcPanel).noquote() << "Failed to update USB device list:" << errorText(e);
        setError(texts::deviceListFailedTitle(), texts::deviceListFailedDetail(), errorText(e));
    }
    setBusy(false);
}

QCoro::Task<> PairedDevicesModel::refreshFromButton()
{
    if (_refreshing)
        co_return;
    const auto alive = _scope.ref(this);
    setError({}, {});
    setRefreshing(true);
    co_await refresh();
    if (alive)
        setRefreshing(false);
}

QCoro::Task<> PairedDevicesModel::pairNewDevice()
{
    if (!_manager)
        co_return;
    const auto alive = _scope.ref(this);
    setError({}, {});
    qCInfo(lcPanel) << "Attempting to add new USB device";
    try {
        const std::optional<PhoneEntry> phone = co_await _manager->addUsbDevice();
        if (!alive || !phone)
            co_return;
        qCInfo(lcPanel).noquote() << "New device added:" << phone->describe();
        co_await refresh();
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        qCWarning(lcPanel).noquote() << "Failed to add USB device:" << errorText(e);
        setError(texts::addDeviceFailedTitle(), texts::addUsbDeviceFailedDetail(), errorText(e));
    }
}

QCoro::Task<> PairedDevicesModel::pairNetworkDevice(QString hostAndPort)
{
    if (!_manager)
        co_return;
    setError({}, {});
    qCInfo(lcPanel).noquote() << "Attempting to add network device" << hostAndPort;
    try {
        const PhoneEntry phone = _manager->addNetworkDevice(hostAndPort);
        qCInfo(lcPanel).noquote() << "New device added:" << phone.describe();
    } catch (const std::exception &e) {
        qCWarning(lcPanel).noquote() << "Failed to add network device:" << errorText(e);
        setError(texts::addDeviceFailedTitle(), texts::addNetworkDeviceFailedDetail(), errorText(e));
        co_return;
    }
    co_await refresh();
}

void PairedDevicesModel::removeDeviceEntry(const QString &serial)
{
    setBusy(true);
    qCInfo(lcPanel).noquote() << "Attempting to remove device:" << serial;
    if (_selected && _selected->serial == serial) {
        setSelected(std::nullopt);
        if (_controller)
            _controller->disconnectPhone(); // an attempt still running ends with it
        else if (_manager)
            _manager->disconnect();
        emit updateConnectionStatus(false);
        setStatus(QStringLiteral("disconnected"));
        qCInfo(lcPanel).noquote() << "Disconnected from device:" << serial;
    }
    if (_controller)
        _controller->forgetPhone(serial);
    const PhoneEntry *phone = findDevice(serial);
    // A network device has no permission to fall back on: removing it forgets it.
    if (phone && phone->isNetwork() && _manager)
        _manager->forgetNetworkDevice(serial);
    std::vector<PhoneEntry> rest;
    for (const PhoneEntry &entry : _devices)
        if (entry.serial != serial)
            rest.push_back(entry);
    setDevices(std::move(rest));
    qCInfo(lcPanel).noquote() << "Device removed from list:" << serial;
    setBusy(false);
}

void PairedDevicesModel::clickDevice(const QString &serial)
{
    if (const PhoneEntry *phone = findDevice(serial))
        _scope.spawn(connectDevice(*phone), "connect");
}

void PairedDevicesModel::clickHelp()
{
    if (!_failedAddress.isEmpty())
        emit networkHelpRequested(_failedAddress);
    else
        clickAdd();
}

void PairedDevicesModel::retryConnection()
{
    if (_selected)
        _scope.spawn(connectDevice(*_selected), "connect");
}

void PairedDevicesModel::setDevices(std::vector<PhoneEntry> devices)
{
    _devices = std::move(devices);
    if (_controller)
        _controller->setListedPhones(_devices);
    emit devicesChanged();
    onDevicesChanged();
}

void PairedDevicesModel::onDevicesChanged()
{
    qCInfo(lcPanel).noquote() << "Device list changed:" << describeList(_devices);
    if (_selected) {
        if (findDevice(_selected->serial))
            setDisconnectionMessage({});
        else
            loseSelectedDevice();
        return;
    }
    // The lost phone is back: the controller takes the next reconnection step while attempts
    // remain.
    if (_controller && _status != QLatin1String("connecting"))
        _controller->reconnectIfListed();
}

void PairedDevicesModel::onConnectionLost(const QString &serial)
{
    if (!_selected || _selected->serial != serial)
        return;
    if (_notice)
        _notice->showDisconnected(_selected->displayName());
    // A USB phone's loss shows in the list refresh its unplug triggers; a network device has
    // no such notification.
    if (_selected->isNetwork())
        loseSelectedDevice();
}

void PairedDevicesModel::loseSelectedDevice()
{
    qCInfo(lcPanel) << "Selected device not found in new list, disconnecting";
    const PhoneEntry lost = *_selected;
    // The notice tells that the phone is away before the disconnection ends its session: the
    // session's report of its stream's end is then no news of its own.
    if (_notice)
        _notice->showDisconnected(lost.displayName());
    if (_controller)
        _controller->disconnectPhone();
    else if (_manager)
        _manager->disconnect();
    setSelected(std::nullopt);
    setError(texts::deviceLostTitle(), texts::deviceLostDetail());
    setDisconnectionMessage(texts::deviceLostMessage(lost.displayName()));
    emit updateConnectionStatus(false);
    setStatus(QStringLiteral("disconnected"));
    // The controller's round reconnects it.
    if (_controller)
        _controller->phoneLost(lost);
}

void PairedDevicesModel::onReconnecting(const PhoneEntry &phone, int attempt, int max)
{
    if (_notice)
        _notice->showReconnecting(phone.displayName(), attempt, max);
}

void PairedDevicesModel::onReconnectGaveUp(const PhoneEntry &phone)
{
    setError(texts::autoReconnectFailedTitle(), texts::autoReconnectFailedDetail());
    if (_notice)
        _notice->showReconnectFailed(phone.displayName());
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

void PairedDevicesModel::setError(const QString &title, const QString &detail, const QString &technical)
{
    if (title.isEmpty())
        _failedAddress.clear();
    if (_errorTitle == title && _errorDetail == detail && _errorTechnical == technical)
        return;
    _errorTitle = title;
    _errorDetail = detail;
    _errorTechnical = technical;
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

} // namespace vexmira::ui
