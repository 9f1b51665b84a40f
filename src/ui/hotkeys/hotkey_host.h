#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>

namespace vexmira::ui {

// One press or release of a registered hotkey.
struct HotkeyPress {
    QString shortcut;
    int id = 0;
    QString state; // "Pressed" or "Released"
};

// The host's hotkey operations as the synchroniser sees them. The host's global hotkey service
// implements it, bound in the program's composition point; tests give a fake. Main thread.
// Failures are vexmira::Error with the host's rejection text.
class HotkeyHost {
public:
    using Callback = std::function<void(const HotkeyPress &)>;
    virtual ~HotkeyHost() = default;

    // Resolves once the accelerator is registered; `callback` then sees every press and
    // release until it is unregistered.
    virtual QCoro::Task<void> registerHotkey(QString accelerator, Callback callback) = 0;
    virtual QCoro::Task<void> unregisterHotkey(QString accelerator) = 0;
    // The host refuses it (a registration is released only by name).
    virtual QCoro::Task<void> unregisterAllHotkeys() = 0;
};

} // namespace vexmira::ui
