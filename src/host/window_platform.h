#pragma once

#include <memory>

class QWindow;

namespace vexmira::host {

// What the main window needs from the window system beyond what Qt offers everywhere.
// One implementation per system (window_platform_<os>.cpp); create() picks it.
class WindowPlatform {
public:
    virtual ~WindowPlatform() = default;

    // The implementation for the running platform plugin (a no-op where none is needed).
    static std::unique_ptr<WindowPlatform> create();

    // Keeps `window` off the taskbar (and task switchers that follow the same hint). Called
    // before every show, while the window is not mapped, and may be called while it is shown.
    // Main thread. Failures are ignored: the window then merely has a taskbar button.
    virtual void setSkipTaskbar(QWindow *window, bool skip) = 0;
};

} // namespace vexmira::host
