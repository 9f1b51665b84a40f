#pragma once
// One way of answering the phone's AUTH requests.

#include "adb/adb_packet.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::adb {

class AdbKeyStore;

// AUTH packet types (arg0).
enum class AdbAuthType : uint32_t { Token = 1, Signature = 2, PublicKey = 3 };

// An authenticator is asked for a reply each time the phone sends AUTH, until it gives up;
// then AuthSequence moves on to the next one and never comes back. Main thread.
class AdbAuthenticator {
public:
    virtual ~AdbAuthenticator() = default;
    // The reply to `latest` (the most recent AUTH packet from the phone), or std::nullopt
    // to give up. May fail with a key-store error.
    virtual QCoro::Task<std::optional<AdbPacket>> reply(const AdbPacket &latest,
                                                        AdbKeyStore &store) = 0;
};

} // namespace vexmira::adb
