#pragma once

#include "adb/adb_authenticator.h"

#include <memory>
#include <vector>

namespace vexmira::adb {

// Runs the authenticators in order, one AUTH packet at a time. Main thread.
class AuthSequence {
public:
    // Empty: TokenSigner, then KeyOffer.
    AuthSequence(AdbKeyStore &store, std::vector<std::shared_ptr<AdbAuthenticator>> authenticators);

    // The reply to the phone's AUTH packet. Fails with "No authenticator can handle the
    // request" once every authenticator has given up.
    QCoro::Task<AdbPacket> process(const AdbPacket &authPacket);

private:
    AdbKeyStore &_store;
    std::vector<std::shared_ptr<AdbAuthenticator>> _authenticators;
    size_t _current = 0;
};

} // namespace vexmira::adb
