#include "ui/top_nav_bar_controller.h"

#include "core/error.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/mouse_leave_watcher.h"
#include "ui/window_host.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace vexmira::ui {

TopNavBarController::TopNavBarController(AppearanceSettings &settings, WindowHost &host, QObject *parent)
    : QObject(parent), _settings(settings), _host(host),
      _watcher(std::make_unique<MouseLeaveWatcher>(settings, host))
{
    connect(&_settings, &AppearanceSettings::autoMinimizeOnMouseLeaveChanged, this, [this] {
        if (_started)
            _watcher->arm(_settings.autoMinimizeOnMouseLeave());
    });
}

TopNavBarController::~TopNavBarController() = default;

void TopNavBarController::setLifecycleHooks(std::function<void()> onStart, std::function<void()> onStop)
{
    _onStart = std::move(onStart);
    _onStop = std::move(onStop);
}

void TopNavBarController::start(QWindow *window)
{
    _watcher->setWindow(window);
    _watcher->arm(_settings.autoMinimizeOnMouseLeave());
    if (!_started) {
        _started = true;
        if (_onStart)
            _onStart();
        emit startedChanged();
    }
    try {
        setPinned(_host.isAlwaysOnTop());
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Failed to read always-on-top state" << errorText(e);
    }
}

void TopNavBarController::stop()
{
    _watcher->arm(false);
    if (_started) {
        _started = false;
        if (_onStop)
            _onStop();
        emit startedChanged();
    }
}

void TopNavBarController::togglePin()
{
    const bool next = !_pinned;
    try {
        _host.setAlwaysOnTop(next);
        setPinned(next);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Failed to toggle always-on-top state" << errorText(e);
    }
}

void TopNavBarController::closeWindow()
{
    // Not caught by the title bar in spirit: the window stays, and the console says why.
    try {
        _host.closeWindow();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Uncaught close window failure:" << errorText(e);
    }
}

void TopNavBarController::setPinned(bool pinned)
{
    if (_pinned == pinned)
        return;
    _pinned = pinned;
    emit pinnedChanged();
}

} // namespace vexmira::ui
