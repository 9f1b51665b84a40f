#pragma once
// The A_STLS upgrade: a phone with wireless debugging answers the host's CNXN with A_STLS,
// and the connection goes on inside TLS with the host's own ADB key as its certificate.

#include "adb/adb_key_store.h"
#include "adb/adb_link.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace vexmira::adb {

// The A_STLS version this host answers with.
inline constexpr uint32_t AdbStlsVersion = 0x01000000;

// Answers the phone's A_STLS on `link` (a TcpLink nobody else reads) and runs the TLS
// handshake with the first key, whose certificate the phone checks against the keys it
// paired with. Returns the TLS link (same serial); the plain link is left without its
// socket. Fails with "This phone wants TLS: pair it first (wireless pairing)" (TlsRefused)
// when there is no key or the link is not TCP, with "TLS refused: ..." (TlsRefused) when
// the phone does not take the key (on the first read of the returned link), and with the
// handshake's errors.
QCoro::Task<std::shared_ptr<AdbLink>> upgradeToTls(std::shared_ptr<AdbLink> link,
                                                   std::vector<AdbPrivateKey> keys);

} // namespace vexmira::adb
