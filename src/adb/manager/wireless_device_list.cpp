#include "adb/manager/wireless_device_list.h"

#include "core/error.h"
#include "core/local_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_DECLARE_LOGGING_CATEGORY(lcManager)

namespace vexmira::adb {

WirelessDeviceList::WirelessDeviceList(LocalStorage *storage) : _storage(storage)
{
    load();
}

bool WirelessDeviceList::isGuid(const QString &text)
{
    static const QRegularExpression guid(QStringLiteral("^[A-Za-z0-9._-]{1,63}$"));
    return guid.match(text).hasMatch();
}

bool WirelessDeviceList::contains(const QString &guid) const
{
    return std::any_of(_devices.begin(), _devices.end(), [&](const WirelessDevice &d) { return d.guid == guid; });
}

void WirelessDeviceList::add(const QString &guid, const QString &name)
{
    if (!isGuid(guid))
        throw Error(QStringLiteral("Invalid device GUID: %1").arg(guid));
    for (WirelessDevice &d : _devices) {
        if (d.guid == guid) {
            d.name = name;
            save();
            return;
        }
    }
    _devices.append({guid, name});
    save();
}

bool WirelessDeviceList::remove(const QString &guid)
{
    const auto removed = _devices.removeIf([&](const WirelessDevice &d) { return d.guid == guid; });
    if (removed)
        save();
    return removed > 0;
}

void WirelessDeviceList::load()
{
    if (!_storage)
        return;
    const auto text = _storage->getItem(kStorageKey);
    if (!text || text->isEmpty())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray()) {
        qCWarning(lcManager) << "Ignoring unreadable wireless device list";
        return;
    }
    for (const QJsonValue &value : doc.array()) {
        const QString guid = value[QStringLiteral("guid")].toString();
        if (isGuid(guid) && !contains(guid))
            _devices.append({guid, value[QStringLiteral("name")].toString()});
    }
}

void WirelessDeviceList::save()
{
    if (!_storage)
        return;
    QJsonArray array;
    for (const WirelessDevice &d : std::as_const(_devices))
        array.append(QJsonObject{{QStringLiteral("guid"), d.guid}, {QStringLiteral("name"), d.name}});
    if (!_storage->setItem(kStorageKey, QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact))))
        qCWarning(lcManager) << "Failed to save the wireless device list";
}

} // namespace vexmira::adb
