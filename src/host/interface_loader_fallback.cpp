/*
 * Implements the loader factory without services: the shell goes unused, and the root view gets a
 * fixed QML page from the resources.
 */
#include "host/interface_loader.h"

#include "host/command_line.h"
#include "host/host_shell.h"

namespace vexmira::host {

namespace {

class FallbackInterface final : public InterfaceLoader {
public:
    QUrl rootUrl() const override { return QUrl(QStringLiteral("qrc:/vexmira/host/qml/FallbackRoot.qml")); }
};

} // namespace

std::unique_ptr<InterfaceLoader> InterfaceLoader::create(HostShell &, const StartOptions &options)
{
    // A requested device only causes a warning, so start-up continues; other options are ignored
    // silently here.
    if (!options.device.isEmpty())
        qWarning("This build has no device view: %s is not connected", qPrintable(options.device));
    return std::make_unique<FallbackInterface>();
}

} // namespace vexmira::host
