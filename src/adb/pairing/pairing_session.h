#pragma once
// The wireless-debugging pairing exchange on a TLS channel, either side: the host (client,
// SPAKE2's Alice) or the phone (server, Bob).
//
// Packets: version (1 byte, 1), type (1 byte: 0 SPAKE2 message, 1 peer record), payload
// length (4 bytes big-endian), payload. The SPAKE2 password is the pairing code's bytes
// and 64 bytes of the TLS channel's keying material (label "adb-label\0"). Then each side
// sends one peer record, the host first, sealed with AES-128-GCM: the key is HKDF-SHA256
// of SPAKE2's key (no salt, info "adb pairing_auth aes-128-gcm key"), the nonce each
// direction's message count (8 bytes little-endian, 4 zero bytes) from 0, no associated
// data. A record is 8192 bytes before sealing: its type and its data padded with zeros.

#include "adb/tls/tls_channel.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <cstdint>

namespace vexmira::adb {

struct PairingPeerInfo {
    enum Type : uint8_t { RsaPublicKey = 0, DeviceGuid = 1 };
    uint8_t type = RsaPublicKey;
    // The host's key as an adb_keys line ("BASE64 user@host"), or the phone's GUID; up to
    // MaxDataSize bytes, no zeros.
    QByteArray data;
};

class PairingSession {
public:
    enum class Role { Host, Phone };
    static constexpr int HeaderSize = 6;
    static constexpr int RecordSize = 8192;
    static constexpr int MaxDataSize = RecordSize - 1;
    static constexpr int SealedRecordSize = RecordSize + 16;
    // The largest payload a header may announce; a larger one ends the exchange before
    // anything is read or reserved for it.
    static constexpr uint32_t MaxPayload = 16384;

    PairingSession(TlsChannel &channel, Role role, QByteArray code);

    // Runs the exchange after the channel's handshake and returns the peer's record.
    // Fails with "Wrong pairing code" (PairingRefused) when the peer's record does not open
    // or the peer hangs up after the keys were exchanged (it could not open ours); with
    // "Invalid pairing packet: REASON" (NetworkError) on a malformed packet; with
    // "Pairing connection closed" (NetworkError) when the peer leaves earlier.
    QCoro::Task<PairingPeerInfo> run(PairingPeerInfo mine);

private:
    QCoro::Task<QByteArray> readPacket(uint8_t expectedType, bool keysExchanged);
    void writePacket(uint8_t type, const QByteArray &payload);

    TlsChannel &_channel;
    Role _role;
    QByteArray _code;
};

} // namespace vexmira::adb
