#include "adb/pairing/spake2.h"

#include <QCryptographicHash>

#include <cstring>

#include <sodium.h>

namespace vexmira::adb {

namespace {

// The encodings of BoringSSL's SPAKE2 points: each is the first point of Ed25519 found
// by hashing "edwards25519 point generation seed (M)" (or "(N)") with SHA-256 until the
// hash decodes.
constexpr unsigned char PointM[32] = {
    0x5a, 0xda, 0x7e, 0x4b, 0xf6, 0xdd, 0xd9, 0xad, 0xb6, 0x62, 0x6d, 0x32, 0x13, 0x1c, 0x6b, 0x5c,
    0x51, 0xa1, 0xe3, 0x47, 0xa3, 0x47, 0x8f, 0x53, 0xcf, 0xcf, 0x44, 0x1b, 0x88, 0xee, 0xd1, 0x2e};
constexpr unsigned char PointN[32] = {
    0x10, 0xe3, 0xdf, 0x0a, 0xe3, 0x7d, 0x8e, 0x7a, 0x99, 0xb5, 0xfe, 0x74, 0xb4, 0x46, 0x72, 0x10,
    0x3d, 0xbd, 0xdc, 0xbd, 0x06, 0xaf, 0x68, 0x0d, 0x71, 0x32, 0x9a, 0x11, 0x69, 0x3b, 0xc7, 0x78};

// 8·P: the point's small-order part is gone, what is left lies in the prime-order group.
bool timesEight(unsigned char out[32], const unsigned char point[32])
{
    unsigned char a[32], b[32];
    if (crypto_core_ed25519_add(a, point, point) != 0 || crypto_core_ed25519_add(b, a, a) != 0
        || crypto_core_ed25519_add(out, b, b) != 0)
        return false;
    return true;
}

// s·(8·P) for a scalar s < l.
bool maskPoint(unsigned char out[32], const unsigned char scalar[32], const unsigned char point[32])
{
    unsigned char eightP[32];
    return timesEight(eightP, point) && crypto_scalarmult_ed25519_noclamp(out, scalar, eightP) == 0;
}

void addPrefixed(QCryptographicHash &hash, const QByteArray &data)
{
    unsigned char length[8];
    quint64 n = quint64(data.size());
    for (unsigned char &byte : length) {
        byte = n & 0xff;
        n >>= 8;
    }
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(length), 8));
    hash.addData(data);
}

QByteArray bytes(const unsigned char *data, int size)
{
    return QByteArray(reinterpret_cast<const char *>(data), size);
}

} // namespace

bool Spake2::isAvailable()
{
    return true;
}

Spake2::Spake2(Role role, QByteArray myName, QByteArray theirName)
    : _role(role), _myName(std::move(myName)), _theirName(std::move(theirName))
{
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
}

Spake2::~Spake2()
{
    sodium_memzero(_secret, sizeof _secret);
    sodium_memzero(_passwordScalar, sizeof _passwordScalar);
    sodium_memzero(_passwordHash, sizeof _passwordHash);
}

QByteArray Spake2::generateMessage(const QByteArray &password)
{
    crypto_hash_sha512(_passwordHash, reinterpret_cast<const unsigned char *>(password.constData()),
                       quint64(password.size()));
    unsigned char wide[64];
    std::memcpy(wide, _passwordHash, 64);
    unsigned char w[32];
    crypto_core_ed25519_scalar_reduce(w, wide);
    // w·M with M's small-order part dropped is (w/8)·(8·M).
    unsigned char eight[32] = {8}, inverseEight[32];
    crypto_core_ed25519_scalar_invert(inverseEight, eight);
    crypto_core_ed25519_scalar_mul(_passwordScalar, w, inverseEight);
    sodium_memzero(w, sizeof w);
    sodium_memzero(wide, sizeof wide);

    unsigned char x[32], publicPoint[32], mask[32], message[32];
    for (;;) {
        crypto_core_ed25519_scalar_random(_secret);
        crypto_core_ed25519_scalar_mul(x, _secret, eight);
        if (crypto_scalarmult_ed25519_base_noclamp(publicPoint, x) == 0)
            break;
    }
    sodium_memzero(x, sizeof x);
    if (!maskPoint(mask, _passwordScalar, _role == Role::Alice ? PointM : PointN)
        || crypto_core_ed25519_add(message, publicPoint, mask) != 0)
        return {};
    _myMessage = bytes(message, 32);
    return _myMessage;
}

QByteArray Spake2::processMessage(const QByteArray &theirMessage)
{
    if (_myMessage.isEmpty() || theirMessage.size() != MessageSize)
        return {};
    const auto *theirs = reinterpret_cast<const unsigned char *>(theirMessage.constData());
    unsigned char peersMask[32], unmasked[32], eightTimes[32], shared[32];
    if (!maskPoint(peersMask, _passwordScalar, _role == Role::Alice ? PointN : PointM)
        || crypto_core_ed25519_sub(unmasked, theirs, peersMask) != 0
        || !timesEight(eightTimes, unmasked)
        || crypto_scalarmult_ed25519_noclamp(shared, _secret, eightTimes) != 0)
        return {};

    const bool alice = _role == Role::Alice;
    QCryptographicHash hash(QCryptographicHash::Sha512);
    addPrefixed(hash, alice ? _myName : _theirName);
    addPrefixed(hash, alice ? _theirName : _myName);
    addPrefixed(hash, alice ? _myMessage : theirMessage);
    addPrefixed(hash, alice ? theirMessage : _myMessage);
    addPrefixed(hash, bytes(shared, 32));
    addPrefixed(hash, bytes(_passwordHash, 64));
    sodium_memzero(shared, sizeof shared);
    return hash.result();
}

} // namespace vexmira::adb
