#include "adb/key_offer.h"

#include "adb/adb_key_store.h"
#include "adb/adb_rsa_key.h"

namespace vexmira::adb {

QCoro::Task<std::optional<AdbPacket>> KeyOffer::reply(const AdbPacket &latest, AdbKeyStore &store)
{
    if (_offered || latest.arg0 != static_cast<uint32_t>(AdbAuthType::Token))
        co_return std::nullopt;
    _offered = true;
    auto keys = co_await store.iterateKeys();
    // No co_await in the arms of a conditional expression: g++ 12 destroys the chosen
    // result twice (tests/core/coroutine_faults: await_in_conditional).
    AdbPrivateKey key;
    if (keys.empty())
        key = co_await store.generateKey();
    else
        key = keys.front();
    QByteArray text = AdbRsaKey::fromPkcs8(key.buffer).publicKeyText(key.name);
    co_return AdbPacket::make(AdbCommand::Auth, static_cast<uint32_t>(AdbAuthType::PublicKey), 0,
                              std::move(text), true);
}

} // namespace vexmira::adb
