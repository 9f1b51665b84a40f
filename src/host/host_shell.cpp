#include "host/host_shell.h"

#include "core/error.h"
#include "core/termination_signals.h"
#include "host/global_hotkey_service.h"
#include "host/main_window.h"
#include "host/tray_icon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcHostOps, "vexmira.host")

namespace vexmira::host {

HostShell::HostShell(QObject *parent)
    : QObject(parent)
    , _window(std::make_unique<MainWindow>())
    , _hotkeys(GlobalHotkeyService::create())
{
    _tray = std::make_unique<TrayIcon>(_window.get(), [this] { requestExit(); });
}

HostShell::~HostShell()
{
    // The view goes before the services it shows.
    destroyWindow();
}

MainWindow &HostShell::window() const { return *_window; }
TrayIcon &HostShell::tray() const { return *_tray; }
GlobalHotkeyService &HostShell::hotkeys() const { return *_hotkeys; }

void HostShell::load(const QUrl &root)
{
    _window->setSource(root);
    if (_window->status() == QQuickView::Error || !_window->rootObject()) {
        QStringList texts;
        for (const QQmlError &e : _window->errors())
            texts << e.toString();
        throw Error(QStringLiteral("Failed to load the interface: %1").arg(texts.join(QLatin1Char('\n'))));
    }
}

void HostShell::start()
{
    _window->showAndFocus();
    // The tray icon follows the window's first frame: asking the desktop for its
    // notification area (D-Bus and X) and putting the icon there would otherwise hold up that
    // frame. A window that never draws (no exposure) still gets its icon, a second later.
    const auto showTray = [this] {
        if (_exiting || _traySettled || !_window)
            return;
        _traySettled = true;
        if (!TrayIcon::isAvailable()) {
            qCWarning(lcHostOps) << "No system tray on this desktop: the window keeps its taskbar"
                                    " button and closing it minimises it instead of hiding it";
            _window->setCloseMinimizes(true);
            return;
        }
        _tray->show();
    };
    connect(_window.get(), &MainWindow::firstFrameShown, this, showTray,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    QTimer::singleShot(std::chrono::seconds(1), this, showTray);
}

void HostShell::addExitStep(std::function<QCoro::Task<void>()> step)
{
    _exitSteps.push_back(std::move(step));
}

void HostShell::requestExit()
{
    if (_exiting)
        return;
    _exiting = true;
    emit exitRequested();
    _scope.spawn(runExit(), "exit");
}

void HostShell::endOnSignalsAndLogout()
{
    auto *termination = new TerminationSignals(this);
    connect(termination, &TerminationSignals::received, this, [this](int number) {
        qCInfo(lcHostOps) << "Ending on signal" << number;
        requestExit();
    });
#ifndef QT_NO_SESSIONMANAGER
    // The session ends (logout, shutdown): save what is running before the session manager
    // ends the process.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { requestExit(); });
#endif
}

QCoro::Task<void> HostShell::runExit()
{
    for (const auto &step : _exitSteps) {
        try {
            co_await step();
        } catch (const std::exception &e) {
            qCWarning(lcHostOps).noquote() << "Exit step failed:" << errorText(e);
        }
    }
    if (!QCoreApplication::instance()) {
        // Nothing left to hand the exit to: end at once, without a stale tray icon.
        _tray->hide();
        std::exit(0);
    }
    _tray->hide();
    QCoreApplication::exit(0);
}

void HostShell::destroyWindow()
{
    if (!_window)
        return;
    _window->hide();
    _window.reset();
}

} // namespace vexmira::host
