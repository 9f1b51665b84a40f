#pragma once
// The paired-devices panel's state and what it does: list, connect, pair, remove, follow
// plugging and unplugging, and turn every failure into a title and an explanation.

#include "adb/manager/phone_entry.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace vexmira::adb {

class DeviceManager;

// Behind PairedDevices.qml; one per panel. Set `deviceManager` (borrowed; it outlives the
// panel), then mount() (start() from QML) when the panel is first shown. Destroying the model disposes the
// device watcher. Main thread only.
//
// Beyond the USB phones the list holds the remembered network devices ("HOST:PORT"), which
// connect, fail and are removed the same way; removing one forgets it.
class PairedDevicesModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(vexmira::adb::DeviceManager *deviceManager READ deviceManager WRITE setDeviceManager
                   NOTIFY deviceManagerChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(QString selectedSerial READ selectedSerial NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorChanged)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY errorChanged)
    Q_PROPERTY(QString disconnectionMessage READ disconnectionMessage NOTIFY disconnectionMessageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(int reconnectAttempts READ reconnectAttempts NOTIFY reconnectAttemptsChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)
public:
    static constexpr int kMaxReconnectAttempts = 3;

    explicit PairedDevicesModel(QObject *parent = nullptr);
    ~PairedDevicesModel() override;

    DeviceManager *deviceManager() const { return _manager; }
    void setDeviceManager(DeviceManager *manager);

    QVariantList devices() const;
    const std::vector<PhoneEntry> &deviceList() const { return _devices; }
    QString selectedSerial() const { return _selected ? _selected->serial : QString(); }
    bool hasSelection() const { return _selected.has_value(); }
    // "disconnected", "connecting" or "connected".
    QString connectionStatus() const { return _status; }
    QString errorTitle() const { return _errorTitle; }
    QString errorDetail() const { return _errorDetail; }
    QString disconnectionMessage() const { return _disconnectionMessage; }
    bool busy() const { return _busy; }
    bool refreshing() const { return _refreshing; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    bool watching() const { return _watcher != nullptr; }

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
    Q_INVOKABLE void start() { mount(); }
    Q_INVOKABLE void clickDevice(const QString &serial);
    Q_INVOKABLE void retryConnection();
    Q_INVOKABLE void clickRefresh() { refreshFromButton(); }
    Q_INVOKABLE void clickAdd() { pairNewDevice(); }
    Q_INVOKABLE void clickAddNetwork(const QString &hostAndPort) { pairNetworkDevice(hostAndPort); }
    Q_INVOKABLE void clickRemove(const QString &serial) { removeDeviceEntry(serial); }
    // Stops following plug and unplug notifications.
    Q_INVOKABLE void dispose();

Q_SIGNALS:
    void deviceManagerChanged();
    void devicesChanged();
    void selectionChanged();
    void connectionStatusChanged();
    void errorChanged();
    void disconnectionMessageChanged();
    void busyChanged();
    void refreshingChanged();
    void reconnectAttemptsChanged();
    void watchingChanged();

    // The panel's events.
    void deviceSelected();
    void pairDevice(const QVariantMap &device);
    void removeDevice(const QString &serial);
    void updateConnectionStatus(bool connected);
    void deviceClick();

private:
    QCoro::Task<> connectStartDevice();
    void setDevices(std::vector<PhoneEntry> devices);
    void onDevicesChanged();
    void onConnectionLost(const QString &serial);
    void loseSelectedDevice();
    void reconnectStep();
    void setSelected(std::optional<PhoneEntry> phone);
    void setStatus(const QString &status);
    void setError(const QString &title, const QString &detail);
    void setDisconnectionMessage(const QString &message);
    void setBusy(bool busy);
    void setRefreshing(bool refreshing);
    void setReconnectAttempts(int attempts);
    const PhoneEntry *findDevice(const QString &serial) const;

    QPointer<DeviceManager> _manager;
    std::vector<PhoneEntry> _devices;
    std::optional<PhoneEntry> _selected;
    QString _status = QStringLiteral("disconnected");
    QString _errorTitle;
    QString _errorDetail;
    QString _disconnectionMessage;
    bool _busy = false;
    bool _refreshing = false;
    int _reconnectAttempts = 0;
    std::unique_ptr<QObject> _watcher;
    // The serial of the device being connected, while an attempt runs.
    QString _connectingSerial;
    // The device lost by unplugging, reconnected when it comes back within the attempts.
    std::optional<PhoneEntry> _reconnectTarget;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace vexmira::adb
