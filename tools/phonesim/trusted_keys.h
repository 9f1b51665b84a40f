#pragma once
// The host keys the simulated user has allowed, like a phone's adb_keys file.

#include "adb_public_key.h"

#include <QString>

#include <vector>

namespace vexmira::phonesim {

// One key per line, "BASE64 NAME". The file is read at construction and appended to when
// a key is approved; it is created readable by its owner only. Main thread only.
class TrustedKeys {
public:
    // `filePath` empty: keys live in memory only.
    explicit TrustedKeys(QString filePath);

    // True when one of the trusted keys made `signature` over `token`.
    bool verifies(const QByteArray &token, const QByteArray &signature) const;
    // Remembers the key (once). Returns false when the file could not be written; the key
    // is trusted for this run anyway.
    bool add(const AdbPublicKey &key);
    // True when a trusted key has this RSA modulus (big-endian, no leading zeros) and
    // exponent: a host's TLS certificate made from its ADB key.
    bool trustsRsa(const QByteArray &modulusBigEndian, uint32_t exponent) const;
    int size() const { return int(_keys.size()); }
    // Forgets every key, in memory and in the file (Developer options' "Revoke USB debugging
    // authorisations"). Returns false when the file could not be emptied.
    bool revokeAll();

private:
    QString _filePath;
    std::vector<AdbPublicKey> _keys;
};

} // namespace vexmira::phonesim
