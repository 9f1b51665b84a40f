#pragma once
// RSA arithmetic of ADB authentication: the public-key blob and text, and token signatures.
// Formats in auth.md.

#include <QByteArray>
#include <QString>

#include <memory>

namespace vexmira::adb {

// One RSA private key decoded from PKCS#8 DER. Any thread; an instance is not shared
// between threads.
class AdbRsaKey {
public:
    // Fails with "Invalid RSA private key" when the bytes are not a PKCS#8 RSA key with a
    // 2048-bit modulus.
    static AdbRsaKey fromPkcs8(const QByteArray &der);
    // A fresh 2048-bit key with e = 65537 (slow: tens to hundreds of milliseconds).
    static AdbRsaKey generate();

    AdbRsaKey(AdbRsaKey &&) noexcept;
    AdbRsaKey &operator=(AdbRsaKey &&) noexcept;
    ~AdbRsaKey();

    QByteArray toPkcs8() const;

    // The 524-byte Android public-key blob: word count, n0inv, n and rr little-endian, e.
    QByteArray publicKeyBlob() const;
    // Base64 of the blob, then " " + name when the name is not empty, then one zero byte.
    QByteArray publicKeyText(const QString &name) const;
    // The 256-byte signature of an AUTH token: 00 01 FF.. 00, the SHA-1 DigestInfo prefix
    // and the token bytes as they are (not hashed again), raised to d mod n. Fails with
    // "Token too long" when the token leaves no room for the padding (over 230 bytes).
    QByteArray signToken(const QByteArray &token) const;

private:
    struct Impl;
    explicit AdbRsaKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

} // namespace vexmira::adb
