#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

namespace vexmira::ui {
class HotkeyHost;
class WindowHost;
}

namespace vexmira::host {

class GlobalHotkeyService;
class HostShell;
class MainWindow;
struct StartOptions;

// Puts the interface into the host's window. Two builds of it exist: one over the program's
// interface (when it is part of the build) and a minimal one showing the logo and the name.
// The first is the program's one composition point: the only host file that knows the
// interface layer, binding the interface's typed window and hotkey interfaces to the host's
// window and hotkey service.
class InterfaceLoader {
public:
    virtual ~InterfaceLoader() = default;

    // Creates the interface's services over `shell`'s window and hotkeys, registers its QML
    // types and exit steps, and hands them what the command line asked for. Called once,
    // before the root view is loaded.
    static std::unique_ptr<InterfaceLoader> create(HostShell &shell, const StartOptions &options);

    virtual QUrl rootUrl() const = 0;
};

// The host's window and hotkey service as the interface sees them (only in the build with the
// interface). Both borrow their argument; a window that is gone fails every call with
// "window not found: main".
std::unique_ptr<ui::WindowHost> windowHostFor(MainWindow &window);
std::unique_ptr<ui::HotkeyHost> hotkeyHostFor(GlobalHotkeyService &service);

} // namespace vexmira::host
