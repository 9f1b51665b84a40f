#pragma once

#include <QQuickView>

#include <atomic>

#include <memory>

namespace vexmira::host {

class WindowPlatform;

// The one window, labelled "main": frameless, transparent (window and scene), no taskbar
// button, no shadow, resizable, 375 × 667 logical pixels, not always on top. Every close
// request (the interface's close, Alt+F4, the window manager) is cancelled and hides the
// window instead; the view and everything it holds stay alive. Main thread only.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    explicit MainWindow(QQmlEngine *engine = nullptr, QWindow *parent = nullptr);
    ~MainWindow() override;

    // Where the desktop has no tray, a hidden window could never come back: then the window
    // keeps its taskbar button and a close request minimises it instead of hiding it.
    void setCloseMinimizes(bool minimize);
    bool closeMinimizes() const { return _closeMinimizes; }

    // Shows the window and brings it to the foreground unless it already is the active
    // window or is minimised. Never changes size, position or always-on-top.
    void showAndFocus();

    bool isAlwaysOnTop() const;
    void setAlwaysOnTop(bool onTop);

Q_SIGNALS:
    // A close request was intercepted (the window is hidden or minimised by then).
    void closeIntercepted();
    // The first frame of the window reached the screen. Emitted on the thread that rendered
    // it (the render thread, unless Qt Quick renders on the main thread), right after the
    // frame was handed to the window system: a receiver that needs the main thread connects
    // with a queued connection.
    void firstFrameShown();

protected:
    bool event(QEvent *event) override;

private:
    std::unique_ptr<WindowPlatform> _platform;
    bool _closeMinimizes = false;
    std::atomic_bool _firstFrameSeen = false;
};

} // namespace vexmira::host
