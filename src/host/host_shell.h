#pragma once

#include "core/async/scope.h"

#include <QObject>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace vexmira::host {

class GlobalHotkeyService;
class MainWindow;
class TrayIcon;

// The host's start-up and exit: the window labelled "main", the global hotkey service, the
// tray icon "main-tray". The interface reaches them through typed interfaces that only the
// program's composition point binds. Main thread only.
class HostShell : public QObject {
    Q_OBJECT
public:
    // Builds everything but loads and shows nothing yet. Throws vexmira::Error when the
    // window, the tray icon or its menu cannot be created.
    explicit HostShell(QObject *parent = nullptr);
    ~HostShell() override;

    MainWindow &window() const;
    TrayIcon &tray() const;
    GlobalHotkeyService &hotkeys() const;

    // Loads the root view into the window. Throws vexmira::Error when it has errors.
    void load(const QUrl &root);
    // Shows and focuses the window, and the tray icon once the window's first frame is out
    // (at the latest a second later). Where the desktop has no tray, the window then keeps
    // a taskbar button and closing it minimises it (logged once).
    void start();
    // Whether the tray step after the first frame has run: the icon is in the notification
    // area, or the desktop has none and closing the window minimises it.
    bool isTraySettled() const { return _traySettled; }

    // Steps awaited, in order, before the event loop is ended (saving a recording in
    // progress, for one). A failing step is logged and the exit goes on.
    void addExitStep(std::function<QCoro::Task<void>()> step);
    // Ends the program with status 0 after the exit steps: quit_app, the tray's quit, the
    // termination signals and the session's logout. Later requests are ignored.
    void requestExit();
    // From now on SIGTERM, SIGINT, SIGHUP and the desktop session's logout request the exit
    // like the tray's "退出": a running recording is saved under its final name, status 0.
    void endOnSignalsAndLogout();
    // Destroys the window and its view; window calls then fail with "window not found". For
    // the owner of the interface's services, which must outlive the view.
    void destroyWindow();

Q_SIGNALS:
    void exitRequested();

private:
    QCoro::Task<void> runExit();

    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<GlobalHotkeyService> _hotkeys;
    std::unique_ptr<TrayIcon> _tray;
    std::vector<std::function<QCoro::Task<void>()>> _exitSteps;
    bool _exiting = false;
    bool _traySettled = false;
    async::Scope _scope; // the exit steps
};

} // namespace vexmira::host
