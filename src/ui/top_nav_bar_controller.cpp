#include "ui/top_nav_bar_controller.h"

#include "core/error.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/mouse_leave_watcher.h"
#include "ui/window_host.h"

#include <QLoggingCategory>
#include <QCoro/QCoroTask>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace vexmira::ui {
namespace {

using SelfRef = async::Scoped<TopNavBarController>;

QCoro::Task<> readPinned(WindowHost &host, SelfRef self, std::function<void(bool)> apply)
{
    try {
        const bool onTop = co_await host.isAlwaysOnTop();
        if (self)
            apply(onTop);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Failed to read always-on-top state" << errorText(e);
    }
}

QCoro::Task<> writePinned(WindowHost &host, bool next, SelfRef self, std::function<void(bool)> apply)
{
    try {
        co_await host.setAlwaysOnTop(next);
        if (self)
            apply(next);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Failed to toggle always-on-top state" << errorText(e);
    }
}

QCoro::Task<> requestClose(WindowHost &host)
{
    // Not caught by the title bar in spirit: the window stays, and the console says why.
    try {
        co_await host.closeWindow();
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Uncaught close window failure:" << errorText(e);
    }
}

} // namespace

TopNavBarController::TopNavBarController(AppearanceSettings &settings, WindowHost &host, QObject *parent)
    : QObject(parent), _settings(settings), _host(host),
      _watcher(std::make_unique<MouseLeaveWatcher>(settings, host))
{
    connect(&_settings, &AppearanceSettings::autoMinimizeOnMouseLeaveChanged, this, [this] {
        if (_started)
            _watcher->arm(_settings.autoMinimizeOnMouseLeave());
    });
}

TopNavBarController::~TopNavBarController()
{
    _scope.end();
}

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
    _scope.spawn(readPinned(_host, _scope.ref(this), [this](bool onTop) { setPinned(onTop); }), "read pinned");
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
    _scope.spawn(writePinned(_host, !_pinned, _scope.ref(this), [this](bool next) { setPinned(next); }),
                 "write pinned");
}

void TopNavBarController::closeWindow()
{
    _scope.spawn(requestClose(_host), "close window");
}

void TopNavBarController::setPinned(bool pinned)
{
    if (_pinned == pinned)
        return;
    _pinned = pinned;
    emit pinnedChanged();
}

} // namespace vexmira::ui
