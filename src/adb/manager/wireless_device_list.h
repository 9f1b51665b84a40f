#pragma once
// The phones paired for wireless debugging, remembered by their GUID across runs. Their
// address is not kept: each connection finds the phone's TLS port on the network
// (_adb-tls-connect._tcp), which changes whenever the phone turns wireless debugging on.

#include <QList>
#include <QString>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::adb {

struct WirelessDevice {
    QString guid; // "adb-SERIAL-xxxxxx": the phone's name on the network and its serial here
    QString name; // what the user sees until the phone's banner names its model
};

// Kept as a JSON array of {"guid", "name"} under the local-storage key
// "vexmira:wireless-devices". Main thread only.
class WirelessDeviceList {
public:
    static inline const QString kStorageKey = QStringLiteral("vexmira:wireless-devices");

    // `storage` is borrowed; nullptr keeps the list in memory only.
    explicit WirelessDeviceList(LocalStorage *storage);

    const QList<WirelessDevice> &devices() const { return _devices; }
    bool contains(const QString &guid) const;
    // Remembers the phone (again: its name is updated). Fails with "Invalid device GUID: TEXT"
    // unless the GUID is 1 to 63 letters, digits, '-', '_' or '.', as an mDNS label is.
    void add(const QString &guid, const QString &name);
    bool remove(const QString &guid);

    static bool isGuid(const QString &text);

private:
    void load();
    void save();

    LocalStorage *_storage;
    QList<WirelessDevice> _devices;
};

} // namespace vexmira::adb
