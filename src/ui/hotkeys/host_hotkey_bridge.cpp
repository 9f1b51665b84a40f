/*
 * Passes hotkey registration and release on to the host's operations and wraps the caller's
 * callback so that it receives presses in this interface's own type. Errors thrown by the host
 * reach the awaiting caller.
 */
#include "ui/hotkeys/host_hotkey_bridge.h"

#include "host/host_operations.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vexmira::ui {

QCoro::Task<void> HostHotkeyBridge::registerHotkey(QString accelerator, Callback callback)
{
    // Built outside the co_await expression: g++ 12 destroys temporaries captured there twice.
    host::HostOperations::HotkeyHandler handler = [callback](const host::HotkeyEvent &e) {
        callback(HotkeyPress{e.shortcut, e.id, e.state});
    };
    co_await _host.registerHotkey(accelerator, std::move(handler));
}

QCoro::Task<void> HostHotkeyBridge::unregisterHotkey(QString accelerator)
{
    QJsonObject args;
    // The argument is a list, so one accelerator travels as a one-element array.
    args.insert(QStringLiteral("shortcuts"), QJsonArray{accelerator});
    co_await _host.call(QStringLiteral("global_shortcut.unregister"), args);
}

QCoro::Task<void> HostHotkeyBridge::unregisterAllHotkeys()
{
    co_await _host.call(QStringLiteral("global_shortcut.unregister_all"));
}

} // namespace vexmira::ui
