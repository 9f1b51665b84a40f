#pragma once
// SPAKE2 over Ed25519 as BoringSSL's SPAKE2_CTX computes it, on libsodium's group
// operations, for wireless-debugging pairing.
//
// One side is Alice (the host), the other Bob (the phone). Each makes one 32-byte message
// from the password; each turns the other's message into the same 64-byte key when both
// used the same password:
//   w   = SHA-512(password) reduced mod l; the masks are w·M (Alice) and w·N (Bob), taken
//         in the prime-order subgroup (M and N themselves have small-order parts).
//   msg = x·B + mask, x = 8·x' (the cofactor cleared from the peer's point).
//   key = SHA-512 over, each prefixed by its length (8 bytes little-endian): Alice's name,
//         Bob's name, Alice's message, Bob's message, x·(peer's msg − peer's mask),
//         SHA-512(password).

#include <QByteArray>

namespace vexmira::adb {

class Spake2 {
public:
    enum class Role { Alice, Bob };
    static constexpr int MessageSize = 32;
    static constexpr int KeySize = 64;

    Spake2(Role role, QByteArray myName, QByteArray theirName);
    ~Spake2();
    Spake2(const Spake2 &) = delete;
    Spake2 &operator=(const Spake2 &) = delete;

    // This side's message, with a fresh secret each call.
    QByteArray generateMessage(const QByteArray &password);
    // The shared key; empty when the peer's message is not a usable point (or no message
    // was generated first).
    QByteArray processMessage(const QByteArray &theirMessage);

private:
    Role _role;
    QByteArray _myName;
    QByteArray _theirName;
    QByteArray _myMessage;
    unsigned char _secret[32] = {};       // x'
    unsigned char _passwordScalar[32] = {}; // w / 8 mod l, applied to 8·M or 8·N
    unsigned char _passwordHash[64] = {};
};

} // namespace vexmira::adb
