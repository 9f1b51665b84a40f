#pragma once
// What the interface may ask of the window it lives in.

#include <QCoro/QCoroTask>

namespace vexmira::ui {

// The window operations the title bar and the mouse-leave watcher use (moving the window is
// the drag region's business, not an operation). The host's window implements it, bound in
// the program's composition point; tests give a fake. Main thread. Failures are
// vexmira::Error carrying the host's rejection text.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Whether the window currently stays above other windows.
    virtual QCoro::Task<bool> isAlwaysOnTop() = 0;
    virtual QCoro::Task<void> setAlwaysOnTop(bool onTop) = 0;
    // Hides the window; the interface keeps running.
    virtual QCoro::Task<void> closeWindow() = 0;
};

} // namespace vexmira::ui
