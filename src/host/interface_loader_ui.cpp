#include "host/interface_loader.h"

#include "core/error.h"
#include "host/command_line.h"
#include "host/host_operations.h"
#include "host/host_shell.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/hotkeys/hotkey_bindings.h"
#include "ui/hotkeys/host_hotkey_bridge.h"
#include "ui/interface.h"

#ifdef VEXMIRA_HAVE_MIRROR
#include "mirror/server_file.h"
#endif

namespace vexmira::host {

namespace {

// The program's interface. The hotkey bindings stand in for the title bar's hotkey
// synchroniser: they live exactly as long as the root view (the title bar never goes away
// before the view does), synchronise at start and on every change, and release at the end.
// A recording in progress is saved by the recording service itself when the event loop ends
// (QCoreApplication::aboutToQuit), which quit_app and the tray's quit both lead to.
class ProgramInterface final : public InterfaceLoader {
public:
    ProgramInterface(HostShell &shell, const StartOptions &options)
        : _interface(std::make_unique<ui::Interface>(shell.operations()))
        , _bridge(shell.operations())
    {
#ifdef VEXMIRA_HAVE_MIRROR
        mirror::ServerFile::setUserFile(options.serverFile);
#endif
        if (!options.device.isEmpty())
            _interface->connectAtStart(options.device, options.network, options.recordFile);
        registerQmlTypes(&shell.operations());
        ui::registerHotkeyQmlTypes();
        HostOperations *operations = &shell.operations();
        _hotkeys = std::make_unique<ui::HotkeyBindings>(
            &_interface->appearanceSettings(), _bridge, [operations]() -> QCoro::Task<void> {
                co_await operations->call(QStringLiteral("quit_app"));
            });
        _hotkeys->start();
    }

    ~ProgramInterface() override
    {
        _hotkeys->stop();
        _hotkeys.reset();
    }

    QUrl rootUrl() const override { return ui::Interface::rootUrl(); }

private:
    std::unique_ptr<ui::Interface> _interface;
    ui::HostHotkeyBridge _bridge;
    std::unique_ptr<ui::HotkeyBindings> _hotkeys;
};

} // namespace

std::unique_ptr<InterfaceLoader> InterfaceLoader::create(HostShell &shell, const StartOptions &options)
{
    return std::make_unique<ProgramInterface>(shell, options);
}

} // namespace vexmira::host
