#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

namespace vexmira::host {

class HostShell;
struct StartOptions;

// Puts the interface into the host's window. Two builds of it exist: one over the program's
// interface (when it is part of the build) and a minimal one showing the logo and the name.
class InterfaceLoader {
public:
    virtual ~InterfaceLoader() = default;

    // Creates the interface's services over `shell`'s operations, registers its QML types and
    // exit steps, and hands them what the command line asked for. Called once, before the
    // root view is loaded.
    static std::unique_ptr<InterfaceLoader> create(HostShell &shell, const StartOptions &options);

    virtual QUrl rootUrl() const = 0;
};

} // namespace vexmira::host
