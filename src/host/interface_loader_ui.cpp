// The program's one composition point: the only host file that includes the interface layer.
#include "host/interface_loader.h"

#include "adb/manager/phone_backend.h"
#include "core/error.h"
#include "host/accelerator.h"
#include "host/command_line.h"
#include "host/global_hotkey_service.h"
#include "host/host_shell.h"
#include "host/main_window.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/hotkeys/hotkey_bindings.h"
#include "ui/hotkeys/hotkey_host.h"
#include "ui/hotkeys/hotkey_synchronizer.h"
#include "ui/interface.h"
#include "ui/models/state_file.h"
#include "ui/window_host.h"

#include "mirror/server_file.h"

#include <QHash>
#include <QPointer>

namespace vexmira::host {

namespace {

// The window labelled "main", for the title bar and the mouse-leave watcher. Every call
// completes at once; a destroyed window fails it.
class MainWindowHost final : public ui::WindowHost {
public:
    explicit MainWindowHost(MainWindow &window) : _window(&window) {}

    QCoro::Task<bool> isAlwaysOnTop() override { co_return window().isAlwaysOnTop(); }
    QCoro::Task<void> setAlwaysOnTop(bool onTop) override
    {
        window().setAlwaysOnTop(onTop);
        co_return;
    }
    QCoro::Task<void> closeWindow() override
    {
        // A close request like any other: the window intercepts it and hides.
        window().close();
        co_return;
    }
    // Immediate; nothing happens once the window is gone.
    QRect geometry() const override { return _window ? _window->geometry() : QRect(); }
    void setGeometry(const QRect &geometry) override
    {
        // Without a window manager nothing enforces the minimum size; the window does it here.
        if (_window)
            _window->setGeometry(QRect(geometry.topLeft(), geometry.size().expandedTo(_window->minimumSize())));
    }
    bool startSystemResize(Qt::Edges edges) override { return _window && _window->startSystemResize(edges); }

private:
    MainWindow &window() const
    {
        if (!_window)
            throw Error(QStringLiteral("window not found: main"), ErrorKind::NotFoundError);
        return *_window;
    }

    QPointer<MainWindow> _window;
};

// The global hotkey service for the hotkey synchroniser: each registration's callback sees
// every press and release of its accelerator until it is unregistered.
class ServiceHotkeyHost final : public QObject, public ui::HotkeyHost {
public:
    explicit ServiceHotkeyHost(GlobalHotkeyService &service) : _service(&service)
    {
        connect(&service, &GlobalHotkeyService::pressed, this,
                [this](const QString &a, int id) { dispatch(a, id, QStringLiteral("Pressed")); });
        connect(&service, &GlobalHotkeyService::released, this,
                [this](const QString &a, int id) { dispatch(a, id, QStringLiteral("Released")); });
    }

    QCoro::Task<void> registerHotkey(QString accelerator, Callback callback) override
    {
        const int id = service().registerHotkey(accelerator);
        _callbacks.insert(id, {Accelerator::parse(accelerator)->canonical(), std::move(callback)});
        co_return;
    }
    QCoro::Task<void> unregisterHotkey(QString accelerator) override
    {
        service().unregisterHotkey(accelerator);
        const QString canonical = Accelerator::parse(accelerator)->canonical();
        _callbacks.removeIf([&](const auto &entry) { return entry.value().canonical == canonical; });
        co_return;
    }
    QCoro::Task<void> unregisterAllHotkeys() override
    {
        service().unregisterAll();
        co_return;
    }

private:
    struct Registration {
        QString canonical;
        Callback callback;
    };

    GlobalHotkeyService &service() const
    {
        if (!_service)
            throw Error(QStringLiteral("global hotkeys are not available"));
        return *_service;
    }
    void dispatch(const QString &accelerator, int id, const QString &state)
    {
        const auto it = _callbacks.constFind(id);
        if (it != _callbacks.constEnd() && it->callback)
            it->callback(ui::HotkeyPress{accelerator, id, state});
    }

    QPointer<GlobalHotkeyService> _service;
    QHash<int, Registration> _callbacks; // registration id -> callback
};

// quit_app: the exit starts once the caller's stack is left, since it may tear the
// interface down.
QCoro::Task<void> quitApp(QPointer<HostShell> shell)
{
    QMetaObject::invokeMethod(shell, [shell] {
        if (shell)
            shell->requestExit();
    }, Qt::QueuedConnection);
    co_return;
}

// The program's interface. The hotkey bindings stand in for the title bar's hotkey
// synchroniser: they live exactly as long as the root view (the title bar never goes away
// before the view does), synchronise at start and on every change, and release at the end.
// A recording in progress is saved by the recording service itself when the event loop ends
// (QCoreApplication::aboutToQuit), which every way of ending the program leads to.
class ProgramInterface final : public InterfaceLoader {
public:
    ProgramInterface(HostShell &shell, const StartOptions &options)
        : _interface(std::make_unique<ui::Interface>(windowHostFor(shell.window())))
        , _hotkeyHost(hotkeyHostFor(shell.hotkeys()))
    {
        mirror::ServerFile::setUserFile(options.serverFile);
        if (!options.device.isEmpty())
            _interface->connectAtStart(options.device, options.network, options.recordFile);
        ui::registerHotkeyQmlTypes();
        QPointer<HostShell> host(&shell);
        _hotkeys = std::make_unique<ui::HotkeyBindings>(&_interface->appearanceSettings(), *_hotkeyHost,
                                                        [host] { return quitApp(host); });
        ui::StateFile::expose(QStringLiteral("hotkeys"), &_hotkeys->synchronizer());
        _hotkeys->start();
    }

    ~ProgramInterface() override
    {
        _hotkeys->stop();
        _hotkeys.reset();
    }

    QUrl rootUrl() const override { return ui::Interface::rootUrl(); }

private:
    std::unique_ptr<ui::Interface> _interface;
    std::unique_ptr<ui::HotkeyHost> _hotkeyHost;
    std::unique_ptr<ui::HotkeyBindings> _hotkeys;
};

} // namespace

std::unique_ptr<ui::WindowHost> windowHostFor(MainWindow &window)
{
    return std::make_unique<MainWindowHost>(window);
}

std::unique_ptr<ui::HotkeyHost> hotkeyHostFor(GlobalHotkeyService &service)
{
    return std::make_unique<ServiceHotkeyHost>(service);
}

std::unique_ptr<InterfaceLoader> InterfaceLoader::create(HostShell &shell, const StartOptions &options)
{
    return std::make_unique<ProgramInterface>(shell, options);
}

} // namespace vexmira::host
