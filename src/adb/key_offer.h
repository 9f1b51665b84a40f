#pragma once

#include "adb/adb_authenticator.h"

namespace vexmira::adb {

// Offers the public key of the first stored key (a new key when there is none) once, in
// answer to a token; the phone then asks its user. Gives up on anything else.
class KeyOffer : public AdbAuthenticator {
public:
    QCoro::Task<std::optional<AdbPacket>> reply(const AdbPacket &latest,
                                                AdbKeyStore &store) override;

private:
    bool _offered = false;
};

} // namespace vexmira::adb
