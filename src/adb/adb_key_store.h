#pragma once
// The program's RSA keys for ADB authentication, kept in an SQLite file.

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <vector>

namespace vexmira::adb {

// One stored private key.
struct AdbPrivateKey {
    QByteArray buffer; // PKCS#8 DER of a 2048-bit RSA private key; never logged
    QString name;      // "corvane@" + host name
};

// The append-only key list "corvane" in the SQLite database "Velto" (table
// "Authentication": an auto-increment key and one PKCS#8 blob per record). The file is
// created readable and writable by its owner only. Each operation opens the database, runs
// one transaction and closes it. Main thread.
class AdbKeyStore {
public:
    static constexpr const char *StoreName = "corvane";

    // The database at `databasePath`; by default vexmira::dataDir() + "/Velto".
    explicit AdbKeyStore(QString databasePath = defaultDatabasePath());

    static QString defaultDatabasePath();
    const QString &databasePath() const { return _databasePath; }
    // "corvane@" + the computer's host name.
    QString keyName() const;

    // Generates a 2048-bit RSA key (e = 65537) off the main thread, stores it and only then
    // returns it. Fails with the database's error text when it cannot be stored.
    QCoro::Task<AdbPrivateKey> generateKey();
    // Every stored key in the order it was added. Fails with the database's error text.
    QCoro::Task<std::vector<AdbPrivateKey>> iterateKeys();

    // The same, synchronously, for tools and tests.
    std::vector<AdbPrivateKey> readKeys() const;
    // Stores an existing PKCS#8 DER key (for importing and for tests).
    void appendKey(const QByteArray &pkcs8) const;

private:
    QString _databasePath;
};

} // namespace vexmira::adb
