#pragma once

#include "adb/adb_authenticator.h"
#include "adb/adb_key_store.h"

#include <vector>

namespace vexmira::adb {

// Signs one token with each stored key in store order, then gives up. Gives up as soon as
// the phone's latest AUTH is not a token.
class TokenSigner : public AdbAuthenticator {
public:
    QCoro::Task<std::optional<AdbPacket>> reply(const AdbPacket &latest,
                                                AdbKeyStore &store) override;

private:
    std::optional<std::vector<AdbPrivateKey>> _keys; // read at the first token
    size_t _next = 0;
};

} // namespace vexmira::adb
