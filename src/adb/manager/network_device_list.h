#pragma once
// The network devices ("HOST:PORT") the user added, remembered across runs.

#include <QString>
#include <QStringList>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::adb {

// Kept as a JSON array of texts under the local-storage key "vexmira:network-devices".
// Addresses are checked and normalised on the way in. Main thread only.
class NetworkDeviceList {
public:
    static inline const QString kStorageKey = QStringLiteral("vexmira:network-devices");
    // How many addresses are kept: each listed device is a row the panel shows and probes,
    // and a hand-kept list is a few. A longer stored list keeps its first ones.
    static constexpr int MaxDevices = 64;

    // `storage` is borrowed; nullptr keeps the list in memory only.
    explicit NetworkDeviceList(LocalStorage *storage);

    const QStringList &addresses() const { return _addresses; }

    // Adds "HOST:PORT" (kept once) and returns the normalised text. Fails with
    // "Invalid address: TEXT" unless the host is a name or an IP address (IPv6 in brackets)
    // and the port a number from 1 to 65535, and with "Too many network devices (at most N)"
    // when MaxDevices are listed and this is not one of them.
    QString add(const QString &hostAndPort);
    // Returns whether it was listed.
    bool remove(const QString &hostAndPort);

    // The normalised "HOST:PORT", or an empty text when `text` is not one.
    static QString normalise(const QString &text);

private:
    void load();
    void save();

    LocalStorage *_storage;
    QStringList _addresses;
};

} // namespace vexmira::adb
