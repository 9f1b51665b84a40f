#pragma once
// The host's side of wireless-debugging pairing ("Pair device with pairing code").

#include "adb/adb_key_store.h"

#include <QString>
#include <QCoro/QCoroTask>

namespace vexmira::adb {

struct PairingOutcome {
    QString guid; // the phone's GUID: its name on the network (_adb-tls-connect._tcp)
};

inline constexpr int DefaultPairingTimeoutMs = 30000;

// Connects to the phone's pairing port (HOST:PORT), runs the TLS handshake with `key`'s
// certificate and the exchange (pairing_session.h) with `code`, so that the phone trusts
// `key` from now on. Fails with "Wrong pairing code" (PairingRefused), "Pairing timed out"
// (TimedOut) when it has not finished in `timeoutMs`, "Invalid address: TEXT", the
// connection's error (NetworkError) or "Invalid pairing packet: ..." (NetworkError).
QCoro::Task<PairingOutcome> pairWithPhone(QString hostAndPort, QByteArray code, AdbPrivateKey key,
                                          int timeoutMs = DefaultPairingTimeoutMs);

} // namespace vexmira::adb
