#include "adb/usb/permitted_usb_devices.h"

#include "core/local_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "adb/usb/usb_logging.h"
#include <QSaveFile>

#include <algorithm>



namespace vexmira::adb::usb {

namespace {

constexpr qint64 MaxFileSize = 1 << 20; // far above any real list; guards against a bad file

std::optional<UsbDeviceIdentity> identityFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const int vendor = o.value(QStringLiteral("vendorId")).toInt(-1);
    const int product = o.value(QStringLiteral("productId")).toInt(-1);
    if (vendor < 0 || vendor > 0xFFFF || product < 0 || product > 0xFFFF)
        return std::nullopt;
    return UsbDeviceIdentity{static_cast<uint16_t>(vendor), static_cast<uint16_t>(product),
                             o.value(QStringLiteral("serialNumber")).toString()};
}

} // namespace

UsbDeviceIdentity UsbDeviceIdentity::of(const UsbDeviceDescriptor &device)
{
    return {device.vendorId, device.productId, device.serialNumber};
}

QString PermittedUsbDevices::defaultFilePath()
{
    return vexmira::dataDir() + QStringLiteral("/usb-permitted.json");
}

PermittedUsbDevices::PermittedUsbDevices(QString filePath)
    : _filePath(std::move(filePath))
{
    load();
}

void PermittedUsbDevices::load()
{
    QFile file(_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize) {
        qCWarning(lcUsb) << "Cannot read the permitted USB devices" << _filePath;
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isArray()) {
        qCWarning(lcUsb) << "The permitted USB devices file is damaged, starting empty:"
                                << _filePath;
        return;
    }
    for (const QJsonValue &value : doc.array())
        if (auto identity = identityFromJson(value); identity && !contains(*identity))
            _entries.push_back(*identity);
}

bool PermittedUsbDevices::contains(const UsbDeviceIdentity &identity) const
{
    return std::find(_entries.begin(), _entries.end(), identity) != _entries.end();
}

bool PermittedUsbDevices::add(const UsbDeviceIdentity &identity)
{
    if (contains(identity))
        return true;
    _entries.push_back(identity);
    return save();
}

bool PermittedUsbDevices::remove(const UsbDeviceIdentity &identity)
{
    const auto it = std::remove(_entries.begin(), _entries.end(), identity);
    if (it == _entries.end())
        return true;
    _entries.erase(it, _entries.end());
    return save();
}

bool PermittedUsbDevices::save() const
{
    QJsonArray array;
    for (const auto &e : _entries)
        array.append(QJsonObject{{QStringLiteral("vendorId"), e.vendorId},
                                 {QStringLiteral("productId"), e.productId},
                                 {QStringLiteral("serialNumber"), e.serialNumber}});
    QDir().mkpath(QFileInfo(_filePath).absolutePath());
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcUsb) << "Cannot write the permitted USB devices" << _filePath;
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        qCWarning(lcUsb) << "Cannot write the permitted USB devices" << _filePath;
        return false;
    }
    return true;
}

} // namespace vexmira::adb::usb
