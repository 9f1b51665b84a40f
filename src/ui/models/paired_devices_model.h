#pragma once
// The paired-devices panel's state and what it does: list, connect, pair, remove, follow
// plugging and unplugging, and turn every failure into a title and an explanation.

#include "adb/manager/phone_entry.h"
#include "core/async/scope.h"
#include "ui/models/device_notice.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace vexmira::adb {
class DeviceManager;
}

namespace vexmira::session {
class SessionController;
}

namespace vexmira::ui {

using adb::DeviceManager;
using adb::PhoneEntry;

// Behind PairedDevices.qml; one per panel. Set `deviceManager` and `sessionController`
// (borrowed; they outlive the panel), then mount() (start() from QML) when the panel is first shown. Destroying the model disposes the
// device watcher. Main thread only.
//
// Beyond the USB phones the list holds the remembered network devices ("HOST:PORT"), which
// connect, fail and are removed the same way; removing one forgets it.
//
// Connections go through the session controller, which also reconnects a phone lost in the
// middle of a session by its ReconnectPolicy; each attempt is told on the device view's
// notice (`deviceNotice`).
//
// The rows are the listed devices (roles: serial, title, subtitle, isNetwork,
// waitingForApproval, selected, connected); `devices` gives the same rows as one list, for
// the state file.
class PairedDevicesModel : public QAbstractListModel {
    Q_OBJECT
    Q_MOC_INCLUDE("adb/manager/device_manager.h")
    Q_MOC_INCLUDE("session/session_controller.h")
    Q_PROPERTY(vexmira::adb::DeviceManager *deviceManager READ deviceManager WRITE setDeviceManager
                   NOTIFY deviceManagerChanged)
    Q_PROPERTY(vexmira::session::SessionController *sessionController READ sessionController
                   WRITE setSessionController NOTIFY sessionControllerChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(int count READ count NOTIFY devicesChanged)
    Q_PROPERTY(Status status READ status NOTIFY connectionStatusChanged)
    Q_PROPERTY(QString selectedSerial READ selectedSerial NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorChanged)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY errorChanged)
    // The failure's own words behind the error box's "详情"; empty when there are none.
    Q_PROPERTY(QString errorTechnical READ errorTechnical NOTIFY errorChanged)
    Q_PROPERTY(QString disconnectionMessage READ disconnectionMessage NOTIFY disconnectionMessageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(int reconnectAttempts READ reconnectAttempts NOTIFY reconnectAttemptsChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)
    // The serial of the phone that waits for its user to allow USB debugging, or empty.
    Q_PROPERTY(QString waitingSerial READ waitingSerial NOTIFY devicesChanged)
    Q_PROPERTY(vexmira::ui::DeviceNotice *deviceNotice READ deviceNotice WRITE setDeviceNotice
                   NOTIFY deviceNoticeChanged)
public:
    enum Status { Disconnected, Connecting, Connected };
    Q_ENUM(Status)
    enum Role {
        SerialRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        IsNetworkRole,
        WaitingForApprovalRole,
        SelectedRole,
        ConnectedRole,
    };

    explicit PairedDevicesModel(QObject *parent = nullptr);
    ~PairedDevicesModel() override;

    DeviceManager *deviceManager() const { return _manager; }
    void setDeviceManager(DeviceManager *manager);
    session::SessionController *sessionController() const;
    void setSessionController(session::SessionController *controller);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(_devices.size()); }

    QVariantList devices() const;
    const std::vector<PhoneEntry> &deviceList() const { return _devices; }
    QString selectedSerial() const { return _selected ? _selected->serial : QString(); }
    bool hasSelection() const { return _selected.has_value(); }
    // "disconnected", "connecting" or "connected" (the state file's words for `status`).
    QString connectionStatus() const { return _status; }
    Status status() const;
    QString errorTitle() const { return _errorTitle; }
    QString errorDetail() const { return _errorDetail; }
    QString errorTechnical() const { return _errorTechnical; }
    QString disconnectionMessage() const { return _disconnectionMessage; }
    bool busy() const { return _busy; }
    bool refreshing() const { return _refreshing; }
    int reconnectAttempts() const;
    bool watching() const { return _watcher != nullptr; }
    QString waitingSerial() const { return _waitingSerial; }
    DeviceNotice *deviceNotice() const { return _notice; }
    // Borrowed; it outlives the panel.
    void setDeviceNotice(DeviceNotice *notice);

    // The panel was shown: lists the devices and starts the watcher (or reports missing USB
    // access), then connects the manager's start device, if any. Completes when the first
    // list is in and that connection attempt has ended.
    QCoro::Task<> mount();
    // Clicking a row: connects (or, for the connected device, only emits deviceClick).
    QCoro::Task<> connectDevice(PhoneEntry phone);
    // Replaces the list; failures end in the error box. Completes when the list is in.
    QCoro::Task<> refresh();
    // The refresh button: clears the error and refreshes, unless its refresh still runs.
    QCoro::Task<> refreshFromButton();
    // The add buttons: the chooser, then a refresh when a phone was chosen.
    QCoro::Task<> pairNewDevice();
    // Remembers a network device and lists it.
    QCoro::Task<> pairNetworkDevice(QString hostAndPort);
    // The delete button of a row.
    void removeDeviceEntry(const QString &serial);

    // For QML: the same operations, by serial, started and left to run.
    Q_INVOKABLE void start() { _scope.spawn(mount(), "panel start"); }
    Q_INVOKABLE void clickDevice(const QString &serial);
    Q_INVOKABLE void retryConnection();
    Q_INVOKABLE void clickRefresh() { _scope.spawn(refreshFromButton(), "refresh"); }
    Q_INVOKABLE void clickAdd() { _scope.spawn(pairNewDevice(), "add USB device"); }
    Q_INVOKABLE void clickAddNetwork(const QString &hostAndPort)
    {
        _scope.spawn(pairNetworkDevice(hostAndPort), "add network device");
    }
    Q_INVOKABLE void clickRemove(const QString &serial) { removeDeviceEntry(serial); }
    // The error box's help button: for a failed network device the address dialog
    // (networkHelpRequested), else the USB chooser.
    Q_INVOKABLE void clickHelp();
    // Stops following plug and unplug notifications.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void deviceManagerChanged();
    void sessionControllerChanged();
    void devicesChanged();
    void selectionChanged();
    void connectionStatusChanged();
    void errorChanged();
    void disconnectionMessageChanged();
    void busyChanged();
    void refreshingChanged();
    void reconnectAttemptsChanged();
    void watchingChanged();
    void deviceNoticeChanged();

    // The panel's events.
    void updateConnectionStatus(bool connected);
    void deviceClick();
    // The network address dialog should open, holding `address`.
    void networkHelpRequested(const QString &address);

private:
    QCoro::Task<> connectStartDevice();
    void setDevices(std::vector<PhoneEntry> devices);
    void onDevicesChanged();
    void onConnectionLost(const QString &serial);
    void loseSelectedDevice();
    void reconnectNow();
    void onConnectStarted(const PhoneEntry &phone);
    void onConnected(PhoneEntry phone);
    void onConnectFailed(const PhoneEntry &phone, const std::exception &e);
    void onReconnecting(const PhoneEntry &phone, int attempt, int max);
    void onReconnectGaveUp(const PhoneEntry &phone);
    void setWaitingSerial(const QString &serial);
    void setSelected(std::optional<PhoneEntry> phone);
    void setStatus(const QString &status);
    void setError(const QString &title, const QString &detail, const QString &technical = {});
    // The settings file was damaged at start (LocalStorage::takeDamagedCopy): the box says
    // so, once.
    void tellDamagedSettings();
    void setDisconnectionMessage(const QString &message);
    void setBusy(bool busy);
    void setRefreshing(bool refreshing);
    const PhoneEntry *findDevice(const QString &serial) const;

    QPointer<DeviceManager> _manager;
    QPointer<session::SessionController> _controller;
    std::vector<PhoneEntry> _devices;
    std::optional<PhoneEntry> _selected;
    QString _status = QStringLiteral("disconnected");
    QString _errorTitle;
    QString _errorDetail;
    QString _errorTechnical;
    // The network device whose connection failed last, while its error shows; else empty.
    QString _failedAddress;
    QString _disconnectionMessage;
    bool _busy = false;
    bool _refreshing = false;
    std::unique_ptr<QObject> _watcher;
    // The serial of the device being connected, while an attempt runs.
    QString _connectingSerial;
    QString _waitingSerial;
    QPointer<DeviceNotice> _notice;
    async::Scope _scope; // the operations QML starts and the watcher's refreshes
};

} // namespace vexmira::ui
