/*
 * Answers an AUTH token with a signature from the next stored key, keeping the key list and the
 * position in it between calls.
 */
#include "adb/token_signer.h"

#include "adb/adb_rsa_key.h"

namespace vexmira::adb {

QCoro::Task<std::optional<AdbPacket>> TokenSigner::reply(const AdbPacket &latest, AdbKeyStore &store)
{
    if (latest.arg0 != static_cast<uint32_t>(AdbAuthType::Token))
        co_return std::nullopt;
    if (!_keys)
        _keys = co_await store.iterateKeys();
    // With two keys, the third token finds _next at 2 and gets no reply.
    if (_next >= _keys->size())
        co_return std::nullopt;
    const AdbPrivateKey &key = (*_keys)[_next++];
    QByteArray signature = AdbRsaKey::fromPkcs8(key.buffer).signToken(latest.payload);
    co_return AdbPacket::make(AdbCommand::Auth, static_cast<uint32_t>(AdbAuthType::Signature), 0,
                              std::move(signature), true);
}

} // namespace vexmira::adb
