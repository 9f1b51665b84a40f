#pragma once
// The "reverse:" services: tunnels through which the phone connects back to the host.

#include <QString>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::phonesim {

class DaemonConnection;
class DaemonStream;

class ReverseService {
public:
    // Answers one request ("forward:[norebind:]DEVICE;HOST", "killforward:DEVICE",
    // "killforward-all", "list-forward"; `request` is the service text after "reverse:")
    // with OKAY or FAIL and a hex length, then closes the stream. Main thread.
    static QCoro::Task<void> serve(std::shared_ptr<DaemonStream> stream,
                                   DaemonConnection &connection, QString request);
};

} // namespace vexmira::phonesim
