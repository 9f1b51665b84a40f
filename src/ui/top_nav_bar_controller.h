#pragma once
// The title bar's state and its calls to the window.

#include "core/async/scope.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>

namespace vexmira::ui {

class AppearanceSettings;
class MouseLeaveWatcher;
class WindowHost;

// Behind TopNavBar.qml (one instance; the title bar lives as long as the interface). Holds
// `pinned`, which mirrors the window's always-on-top flag as far as this title bar read or
// changed it, and owns the mouse-leave watcher. Main thread.
class TopNavBarController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pinned READ pinned NOTIFY pinnedChanged)
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
public:
    TopNavBarController(AppearanceSettings &settings, WindowHost &host, QObject *parent = nullptr);
    ~TopNavBarController() override;

    bool pinned() const { return _pinned; }
    bool started() const { return _started; }
    MouseLeaveWatcher &mouseLeaveWatcher() const { return *_watcher; }
    // What else lives as long as the title bar (the hotkeys): run by start() and stop().
    void setLifecycleHooks(std::function<void()> onStart, std::function<void()> onStop);

    // The title bar was created in `window`: reads always-on-top into `pinned` (a rejection is
    // logged, pinned stays false) and arms the mouse-leave watcher, re-arming it on every
    // change of autoMinimizeOnMouseLeave.
    Q_INVOKABLE void start(QWindow *window);
    // The title bar goes away: the watcher stops listening.
    Q_INVOKABLE void stop();
    // Asks the host for the opposite of `pinned`; pinned changes only when the host agrees
    // (a rejection logs "Failed to toggle always-on-top state").
    Q_INVOKABLE void togglePin();
    // Hides the window. A rejection is not caught here: the window simply stays.
    Q_INVOKABLE void closeWindow();

Q_SIGNALS:
    void pinnedChanged();
    void startedChanged();

private:
    void setPinned(bool pinned);

    AppearanceSettings &_settings;
    WindowHost &_host;
    std::unique_ptr<MouseLeaveWatcher> _watcher;
    bool _pinned = false;
    bool _started = false;
    std::function<void()> _onStart;
    std::function<void()> _onStop;
    // The host calls; they skip their update once this object is gone.
    async::Scope _scope;
};

} // namespace vexmira::ui
