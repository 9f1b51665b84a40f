#pragma once

#include "ui/hotkeys/hotkey_host.h"

namespace vexmira::host {
class HostOperations;
}

namespace vexmira::ui {

// HotkeyHost over the host operations global_shortcut.register / unregister /
// unregister_all (the last one is refused by the host's allow-list).
class HostHotkeyBridge final : public HotkeyHost {
public:
    // `host` is borrowed and must outlive this object.
    explicit HostHotkeyBridge(host::HostOperations &host) : _host(host) {}

    QCoro::Task<void> registerHotkey(QString accelerator, Callback callback) override;
    QCoro::Task<void> unregisterHotkey(QString accelerator) override;
    QCoro::Task<void> unregisterAllHotkeys() override;

private:
    host::HostOperations &_host;
};

} // namespace vexmira::ui
