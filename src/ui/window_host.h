#pragma once
// What the interface may ask of the window it lives in.

#include <QRect>

namespace vexmira::ui {

// The window operations the title bar and the mouse-leave watcher use (moving the window is
// the drag region's business, not an operation). The host's window implements it, bound in
// the program's composition point; tests give a fake. Main thread. Every call completes
// before it returns; failures throw vexmira::Error carrying the host's rejection text.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    // Whether the window currently stays above other windows.
    virtual bool isAlwaysOnTop() const = 0;
    virtual void setAlwaysOnTop(bool onTop) = 0;
    // Hides the window; the interface keeps running.
    virtual void closeWindow() = 0;

    // The window's inner geometry on the desktop, in logical pixels; empty when there is no
    // window.
    virtual QRect geometry() const = 0;
    // Moves and resizes the window (its minimum size still applies).
    virtual void setGeometry(const QRect &geometry) = 0;
    // Hands a resize from the given edges to the window manager, which follows the pointer
    // until the button is released. False where the system offers no such resize.
    virtual bool startSystemResize(Qt::Edges edges) = 0;
};

} // namespace vexmira::ui
