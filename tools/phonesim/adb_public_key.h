#pragma once
// The ADB RSA public-key text a host offers, and checking its token signatures.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace vexmira::phonesim {

// A host's public key as carried in AUTH(PublicKey): Base64 of the 524-byte little-endian
// blob (word count, n0inv, modulus, rr, exponent), a space and a name, a zero byte.
class AdbPublicKey {
public:
    // Parses the key text (trailing zero byte and name allowed). Returns nothing when the
    // Base64 is broken, the blob is not 524 bytes, the word count is not 64 or the modulus
    // or exponent is unusable.
    static std::optional<AdbPublicKey> parse(const QByteArray &text);

    // True when `signature` (256 bytes, big-endian) is this key's PKCS#1 v1.5 signature of
    // the SHA-1 DigestInfo block that carries `token` as its digest.
    bool verifies(const QByteArray &token, const QByteArray &signature) const;

    // The Base64 blob alone: the identity under which the key is remembered.
    const QByteArray &base64() const { return _base64; }
    const QString &name() const { return _name; }
    const QByteArray &modulusBigEndian() const { return _modulusBigEndian; }
    uint32_t exponent() const { return _exponent; }

private:
    QByteArray _base64;
    QString _name;
    QByteArray _modulusBigEndian; // 256 bytes
    uint32_t _exponent = 0;
};

} // namespace vexmira::phonesim
