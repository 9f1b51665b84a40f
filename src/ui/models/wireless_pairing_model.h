#pragma once
// The wireless pairing dialog's state and what it does: pair with a phone's code (typed, or
// a phone found on the network picked), or show a QR code and pair with the phone that
// scans it; then remember the phone by its GUID.

#include "adb/mdns/mdns_browser.h"
#include "core/async/scope.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::adb {
class DeviceManager;
}

namespace vexmira::ui {

// Behind WirelessPairingDialog.qml. Set `deviceManager` (borrowed; it outlives the dialog).
// While it exists it follows the pairing services on the network (`discovered`). Exposed
// to the state file as "wirelessPairing" (the QR text included: the state file exists for
// tests only). Main thread only.
class WirelessPairingModel : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("adb/manager/device_manager.h")
    Q_PROPERTY(vexmira::adb::DeviceManager *deviceManager READ deviceManager WRITE setDeviceManager
                   NOTIFY deviceManagerChanged)
    // "idle", "pairing", "scanning" (the QR code is shown), "paired" or "failed".
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY statusChanged)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY statusChanged)
    // The GUID of the phone paired last.
    Q_PROPERTY(QString pairedGuid READ pairedGuid NOTIFY statusChanged)
    // The QR code's text ("WIFI:T:ADB;S:NAME;P:PASSWORD;;"), its modules row by row ('1' dark)
    // and its side in modules; empty until startQr().
    Q_PROPERTY(QString qrText READ qrText NOTIFY qrChanged)
    Q_PROPERTY(QString qrModules READ qrModules NOTIFY qrChanged)
    Q_PROPERTY(int qrSize READ qrSize NOTIFY qrChanged)
    // The phones offering pairing now: [{"name", "address"}].
    Q_PROPERTY(QVariantList discovered READ discovered NOTIFY discoveredChanged)
    // How long the QR code waits for a phone to scan it and pair.
    Q_PROPERTY(int qrTimeoutMs READ qrTimeoutMs WRITE setQrTimeoutMs NOTIFY qrChanged)
public:
    static constexpr int kDefaultQrTimeoutMs = 120000;

    explicit WirelessPairingModel(QObject *parent = nullptr);
    ~WirelessPairingModel() override;

    adb::DeviceManager *deviceManager() const { return _manager; }
    void setDeviceManager(adb::DeviceManager *manager);
    QString status() const { return _status; }
    QString errorTitle() const { return _errorTitle; }
    QString errorDetail() const { return _errorDetail; }
    QString pairedGuid() const { return _pairedGuid; }
    QString qrText() const { return _qrText; }
    QString qrModules() const { return _qrModules; }
    int qrSize() const { return _qrSize; }
    QVariantList discovered() const;
    int qrTimeoutMs() const { return _qrTimeoutMs; }
    void setQrTimeoutMs(int ms);

    // Pairs with HOST:PORT (or HOST and PORT apart) and the phone's code.
    QCoro::Task<> pairWithCode(QString host, QString port, QString code);
    // A new QR code (a new name and password); pairs with the phone that scans it.
    QCoro::Task<> runQr();

    Q_INVOKABLE void clickPair(const QString &host, const QString &port, const QString &code)
    {
        _scope.spawn(pairWithCode(host, port, code), "pair with code");
    }
    Q_INVOKABLE void startQr() { _scope.spawn(runQr(), "QR pairing"); }
    // Back to idle: the QR code is dropped, a pairing running ends unheeded.
    Q_INVOKABLE void reset();

    // "WIFI:T:ADB;S:NAME;P:PASSWORD;;"
    static QString qrTextFor(const QString &name, const QString &password);

Q_SIGNALS:
    void deviceManagerChanged();
    void statusChanged();
    void qrChanged();
    void discoveredChanged();
    // A phone was paired and remembered.
    void paired(const QString &guid);

private:
    QCoro::Task<> pair(QString hostAndPort, QByteArray code, quint64 ticket);
    void setStatus(QString status, QString title = {}, QString detail = {});

    QPointer<adb::DeviceManager> _manager;
    adb::MdnsBrowser _browser;
    QString _status = QStringLiteral("idle");
    QString _errorTitle, _errorDetail, _pairedGuid;
    QString _qrText, _qrName, _qrModules;
    QByteArray _qrPassword;
    int _qrSize = 0;
    int _qrTimeoutMs = kDefaultQrTimeoutMs;
    QTimer _qrDeadline;
    quint64 _ticket = 0; // the attempt whose outcome counts
    async::Scope _scope; // the pairings QML starts
};

} // namespace vexmira::ui
