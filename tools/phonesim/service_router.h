#pragma once
// Where a daemon connection looks up the service a host opens.

#include <QString>

#include <functional>
#include <memory>

namespace vexmira::phonesim {

class DaemonConnection;
class DaemonStream;

using StreamHandler = std::function<void(std::shared_ptr<DaemonStream>)>;

class ServiceRouter {
public:
    virtual ~ServiceRouter() = default;
    // The handler that serves `service` on `connection`, or an empty function when the
    // phone has no such service (the open is then refused). The handler is called after
    // the open was acknowledged. Main thread.
    virtual StreamHandler route(DaemonConnection &connection, const QString &service) = 0;
};

} // namespace vexmira::phonesim
