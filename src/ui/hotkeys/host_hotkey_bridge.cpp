#include "ui/hotkeys/host_hotkey_bridge.h"

#include "host/host_operations.h"

#include <QJsonArray>
#include <QJsonObject>

namespace vexmira::ui {

QCoro::Task<void> HostHotkeyBridge::registerHotkey(QString accelerator, Callback callback)
{
    co_await _host.registerHotkey(accelerator, [callback](const host::HotkeyEvent &e) {
        callback(HotkeyPress{e.shortcut, e.id, e.state});
    });
}

QCoro::Task<void> HostHotkeyBridge::unregisterHotkey(QString accelerator)
{
    QJsonObject args;
    args.insert(QStringLiteral("shortcuts"), QJsonArray{accelerator});
    co_await _host.call(QStringLiteral("global_shortcut.unregister"), args);
}

QCoro::Task<void> HostHotkeyBridge::unregisterAllHotkeys()
{
    co_await _host.call(QStringLiteral("global_shortcut.unregister_all"));
}

} // namespace vexmira::ui
