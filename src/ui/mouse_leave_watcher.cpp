#include "ui/mouse_leave_watcher.h"

#include "core/error.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/window_host.h"

#include <QCursor>
#include <QEvent>
#include <QLoggingCategory>
#include <QCoro/QCoroTask>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace vexmira::ui {

MouseLeaveWatcher::MouseLeaveWatcher(AppearanceSettings &settings, WindowHost &host, QObject *parent)
    : QObject(parent), _settings(settings), _host(host)
{
}

void MouseLeaveWatcher::arm(bool flag)
{
    _armedFlag = flag;
    if (_listening && _window)
        _window->removeEventFilter(this);
    _listening = false;
    if (!flag || !_window)
        return;
    _window->installEventFilter(this);
    _listening = true;
}

void MouseLeaveWatcher::setWindow(QWindow *window)
{
    if (_listening && _window)
        _window->removeEventFilter(this);
    _listening = false;
    _window = window;
    arm(_armedFlag);
}

bool MouseLeaveWatcher::isAcrossEdge(QPointF pos, QSizeF size)
{
    return pos.x() <= 0 || pos.x() >= size.width() || pos.y() <= 0 || pos.y() >= size.height();
}

bool MouseLeaveWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Leave)
        handleLeave(_window->mapFromGlobal(QCursor::pos()));
    return false;
}

void MouseLeaveWatcher::handleLeave(QPointF pos)
{
    if (!_settings.autoMinimizeOnMouseLeave() || !_window)
        return;
    if (!isAcrossEdge(pos, _window->size()))
        return;
    if (_settings.mouseLeaveAction() == QLatin1String("transparent")) {
        _settings.setWindowOpacity(10);
        _settings.setTransparentBackground(true);
        return;
    }
    hideWindow();
}

void MouseLeaveWatcher::hideWindow()
{
    // The host answers quickly, and the watcher's owner outlives the window's host.
    _scope.spawn([](WindowHost &host) -> QCoro::Task<> {
        try {
            co_await host.closeWindow();
        } catch (const std::exception &e) {
            qCWarning(lcUi).noquote() << "Failed to close window" << errorText(e);
        }
    }(_host), "hide window");
}

} // namespace vexmira::ui
