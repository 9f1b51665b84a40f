#include "adb/manager/network_device_list.h"

#include "core/error.h"
#include "core/local_storage.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_DECLARE_LOGGING_CATEGORY(lcManager)

namespace vexmira::adb {
namespace {

bool isHostName(const QString &host)
{
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.match(host).hasMatch();
}

} // namespace

NetworkDeviceList::NetworkDeviceList(LocalStorage *storage) : _storage(storage)
{
    load();
}

QString NetworkDeviceList::normalise(const QString &text)
{
    const QString trimmed = text.trimmed();
    const int colon = trimmed.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    QString host = trimmed.left(colon);
    bool ok = false;
    const uint port = QStringView(trimmed).mid(colon + 1).toUInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return {};
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        QHostAddress v6;
        if (!v6.setAddress(host.mid(1, host.size() - 2))
            || v6.protocol() != QAbstractSocket::IPv6Protocol)
            return {};
        host = QLatin1Char('[') + v6.toString() + QLatin1Char(']');
    } else if (!isHostName(host)) {
        return {};
    }
    return host.toLower() + QLatin1Char(':') + QString::number(port);
}

QString NetworkDeviceList::add(const QString &hostAndPort)
{
    const QString address = normalise(hostAndPort);
    if (address.isEmpty())
        throw Error(QStringLiteral("Invalid address: %1").arg(hostAndPort.trimmed()));
    if (!_addresses.contains(address)) {
        if (_addresses.size() >= MaxDevices)
            throw Error(QStringLiteral("Too many network devices (at most %1): remove one first").arg(MaxDevices));
        _addresses.append(address);
        save();
    }
    return address;
}

bool NetworkDeviceList::remove(const QString &hostAndPort)
{
    if (!_addresses.removeAll(hostAndPort))
        return false;
    save();
    return true;
}

void NetworkDeviceList::load()
{
    if (!_storage)
        return;
    const std::optional<QJsonArray> stored = _storage->getArray(kStorageKey);
    if (!stored) {
        qCWarning(lcManager) << "Ignoring unreadable network device list";
        return;
    }
    for (const QJsonValue &value : *stored) {
        if (_addresses.size() >= MaxDevices) {
            qCWarning(lcManager) << "The network device list holds" << stored->size()
                                 << "entries; the first" << MaxDevices << "are kept";
            break;
        }
        const QString address = normalise(value.toString());
        if (!address.isEmpty() && !_addresses.contains(address))
            _addresses.append(address);
    }
}

void NetworkDeviceList::save()
{
    if (!_storage)
        return;
    const QByteArray text = QJsonDocument(QJsonArray::fromStringList(_addresses)).toJson(QJsonDocument::Compact);
    if (!_storage->setItem(kStorageKey, QString::fromUtf8(text)))
        qCWarning(lcManager) << "Failed to save the network device list";
}

} // namespace vexmira::adb
