/*
 * Answers AUTH packets by asking one authenticator at a time, moving to the next when the current
 * one returns no reply. _current lasts across process() calls, so an authenticator that gave up is
 * not asked again.
 */
#include "adb/auth_sequence.h"

#include "adb/key_offer.h"
#include "adb/token_signer.h"
#include "core/error.h"

namespace vexmira::adb {

AuthSequence::AuthSequence(AdbKeyStore &store,
                           std::vector<std::shared_ptr<AdbAuthenticator>> authenticators)
    : _store(store), _authenticators(std::move(authenticators))
{
    if (_authenticators.empty())
        _authenticators = {std::make_shared<TokenSigner>(), std::make_shared<KeyOffer>()};
}

QCoro::Task<AdbPacket> AuthSequence::process(const AdbPacket &authPacket)
{
    while (_current < _authenticators.size()) {
        auto authenticator = _authenticators[_current];
        if (auto reply = co_await authenticator->reply(authPacket, _store))
            co_return std::move(*reply);
        // The next authenticator gets the same packet.
        ++_current;
    }
    throw Error(QStringLiteral("No authenticator can handle the request"), ErrorKind::AuthRefused);
}

} // namespace vexmira::adb
