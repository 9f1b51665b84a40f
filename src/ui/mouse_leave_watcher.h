#pragma once
// Hides the window (or fades it) when the pointer leaves it across an edge.

#include "core/async/scope.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWindow>

namespace vexmira::ui {

class AppearanceSettings;
class WindowHost;

// Listens to the window's leave events while armed. Owned by the title bar's controller.
// Main thread.
class MouseLeaveWatcher : public QObject {
    Q_OBJECT
public:
    MouseLeaveWatcher(AppearanceSettings &settings, WindowHost &host, QObject *parent = nullptr);

    // Removes the current listener; with `flag` set and a window known, listens again.
    void arm(bool flag);
    // The window whose leave events count; re-arms with the current state.
    void setWindow(QWindow *window);
    bool isListening() const { return _listening; }

    // True when a pointer at `pos` (window coordinates) is on or beyond an edge of a window of
    // `size`: the only leave that acts, so moving onto a popup inside the window does nothing.
    static bool isAcrossEdge(QPointF pos, QSizeF size);

    // Runs the configured action as the pointer left at `pos` (window coordinates).
    void handleLeave(QPointF pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hideWindow();

    AppearanceSettings &_settings;
    WindowHost &_host;
    QPointer<QWindow> _window;
    bool _armedFlag = false;
    bool _listening = false;
    async::Scope _scope; // the window host's calls
};

} // namespace vexmira::ui
