#include "ui/models/wireless_pairing_model.h"

#include "adb/manager/device_manager.h"
#include "adb/manager/network_device_list.h"
#include "adb/pairing/pairing_client.h"
#include "core/async/wait_queue.h"
#include "core/error.h"
#include "ui/models/qr_code.h"
#include "ui/models/state_file.h"
#include "ui/models/user_texts.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QVariantMap>

namespace vexmira::ui {

namespace {

Q_LOGGING_CATEGORY(lcPairing, "vexmira.pairing")

// How often the network is asked again while the QR code waits for its phone.
constexpr int QrQueryIntervalMs = 1000;

QString randomText(int length)
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return out;
}

} // namespace

WirelessPairingModel::WirelessPairingModel(QObject *parent)
    : QObject(parent), _browser(adb::AdbPairingServiceType)
{
    connect(&_browser, &adb::MdnsBrowser::servicesChanged, this, &WirelessPairingModel::discoveredChanged);
    _qrDeadline.setSingleShot(true);
    StateFile::expose(QStringLiteral("wirelessPairing"), this);
}

WirelessPairingModel::~WirelessPairingModel()
{
    _scope.end();
}

void WirelessPairingModel::setDeviceManager(adb::DeviceManager *manager)
{
    if (_manager == manager)
        return;
    _manager = manager;
    Q_EMIT deviceManagerChanged();
}

void WirelessPairingModel::setQrTimeoutMs(int ms)
{
    _qrTimeoutMs = std::max(1, ms);
    Q_EMIT qrChanged();
}

QVariantList WirelessPairingModel::discovered() const
{
    QVariantList out;
    for (const adb::MdnsService &s : _browser.services())
        out.append(QVariantMap{{QStringLiteral("name"), s.instance}, {QStringLiteral("address"), s.hostAndPort()}});
    return out;
}

QString WirelessPairingModel::qrTextFor(const QString &name, const QString &password)
{
    return QStringLiteral("WIFI:T:ADB;S:%1;P:%2;;").arg(name, password);
}

void WirelessPairingModel::setStatus(QString status, QString title, QString detail)
{
    _status = std::move(status);
    _errorTitle = std::move(title);
    _errorDetail = std::move(detail);
    Q_EMIT statusChanged();
}

void WirelessPairingModel::reset()
{
    ++_ticket;
    _qrDeadline.stop();
    _qrText.clear();
    _qrModules.clear();
    _qrSize = 0;
    Q_EMIT qrChanged();
    setStatus(QStringLiteral("idle"));
}

QCoro::Task<> WirelessPairingModel::pairWithCode(QString host, QString port, QString code)
{
    const quint64 ticket = ++_ticket;
    QString address = host.trimmed();
    if (!port.trimmed().isEmpty())
        address += QLatin1Char(':') + port.trimmed();
    const QString normalised = adb::NetworkDeviceList::normalise(address);
    if (normalised.isEmpty()) {
        setStatus(QStringLiteral("failed"), pairingFailureText(Error(QStringLiteral("Invalid address: %1").arg(address))).title,
                  texts::pairingAddressHint());
        co_return;
    }
    co_await pair(normalised, code.trimmed().toUtf8(), ticket);
}

QCoro::Task<> WirelessPairingModel::runQr()
{
    const auto alive = _scope.ref(this);
    const quint64 ticket = ++_ticket;
    _qrName = QStringLiteral("vexmira-") + randomText(6);
    _qrPassword = randomText(10).toUtf8();
    _qrText = qrTextFor(_qrName, QString::fromLatin1(_qrPassword));
    const QrCode code = encodeQrCode(_qrText);
    _qrSize = code.size;
    _qrModules = code.modules;
    Q_EMIT qrChanged();
    setStatus(QStringLiteral("scanning"));
    qCInfo(lcPairing).noquote() << "Waiting for a phone to scan the QR code" << _qrName;

    // Shared with the handlers: a queued wake may come after this coroutine has ended.
    const auto changed = std::make_shared<async::WaitQueue>();
    QTimer poll;
    // Every wake comes from the event loop: the wait may end under it, and the poll timer
    // with it, which must not happen inside the timer's own event.
    connect(&poll, &QTimer::timeout, this, [this, changed] {
        _browser.refresh();
        QMetaObject::invokeMethod(this, [changed] { changed->wakeAll(); }, Qt::QueuedConnection);
    });
    const auto wake = connect(&_browser, &adb::MdnsBrowser::servicesChanged, this, [changed] { changed->wakeAll(); },
                              Qt::QueuedConnection);
    const auto expire = connect(&_qrDeadline, &QTimer::timeout, this, [changed] { changed->wakeAll(); },
                                Qt::QueuedConnection);
    poll.start(QrQueryIntervalMs);
    _qrDeadline.start(_qrTimeoutMs);
    _browser.refresh();
    std::optional<adb::MdnsService> phone;
    while (alive && ticket == _ticket && !(phone = _browser.find(_qrName)) && _qrDeadline.isActive())
        co_await changed->wait();
    if (!alive)
        co_return;
    disconnect(wake);
    disconnect(expire);
    if (ticket != _ticket)
        co_return;
    _qrDeadline.stop();
    if (!phone) {
        const UserText text = pairingFailureText(Error(QStringLiteral("Pairing timed out"), ErrorKind::TimedOut));
        setStatus(QStringLiteral("failed"), text.title, text.detail);
        co_return;
    }
    co_await pair(phone->hostAndPort(), _qrPassword, ticket);
}

QCoro::Task<> WirelessPairingModel::pair(QString hostAndPort, QByteArray code, quint64 ticket)
{
    const auto alive = _scope.ref(this);
    QPointer<adb::DeviceManager> manager = _manager;
    if (!manager)
        co_return;
    setStatus(QStringLiteral("pairing"));
    qCInfo(lcPairing).noquote() << "Pairing with" << hostAndPort;
    try {
        std::vector<adb::AdbPrivateKey> keys = co_await manager->credentialStore().iterateKeys();
        if (keys.empty())
            keys.push_back(co_await manager->credentialStore().generateKey());
        const adb::PairingOutcome outcome = co_await adb::pairWithPhone(hostAndPort, code, keys.front());
        if (!alive || ticket != _ticket || !manager)
            co_return;
        manager->wirelessDevices().add(outcome.guid, outcome.guid);
        qCInfo(lcPairing).noquote() << "Paired with" << outcome.guid;
        _pairedGuid = outcome.guid;
        setStatus(QStringLiteral("paired"));
        Q_EMIT paired(outcome.guid);
    } catch (const std::exception &e) {
        if (!alive || ticket != _ticket)
            co_return;
        qCWarning(lcPairing).noquote() << "Pairing failed:" << errorText(e);
        const Error error = dynamic_cast<const Error *>(&e) ? *dynamic_cast<const Error *>(&e)
                                                            : Error(errorText(e));
        const UserText text = pairingFailureText(error);
        setStatus(QStringLiteral("failed"), text.title, text.detail);
    }
}

} // namespace vexmira::ui
