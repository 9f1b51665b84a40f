/*
 * Ties the settings object and the quit command to a HotkeySynchronizer. The constructor installs
 * one handler per action, start() runs a first synchronisation and listens for hotkeysChanged(),
 * and stop() ends the listening and releases the hotkeys. The settings are reached only by name
 * through the meta-object system, and the coroutines started here run in _scope.
 */
#include "ui/hotkeys/hotkey_bindings.h"

#include "core/error.h"
#include "ui/hotkeys/hotkey_capture.h"
#include "ui/hotkeys/hotkey_synchronizer.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_DECLARE_LOGGING_CATEGORY(lcHotkeySync)

namespace vexmira::ui {

namespace {

// Takes the function by value, so the coroutine's own copy lasts across the wait. A failure ends
// here as a log line.
QCoro::Task<void> runQuit(HotkeyBindings::QuitApp quit)
{
    try {
        co_await quit();
    } catch (const std::exception &e) {
        qCWarning(lcHotkeySync).noquote() << "Failed to quit app" << errorText(e);
    }
}

} // namespace

HotkeyBindings::HotkeyBindings(QObject *settings, HotkeyHost &host, QuitApp quitApp, QObject *parent)
    : QObject(parent)
    , _settings(settings)
    , _sync(std::make_unique<HotkeySynchronizer>(host))
    , _quitApp(std::move(quitApp))
{
    _sync->setHandler(QStringLiteral("quitApp"), [this] { _scope.spawn(runQuit(_quitApp), "quit"); });
    const std::pair<const char *, const char *> onSettings[] = {
        {"increaseOpacity", "increaseOpacity"},
        {"decreaseOpacity", "decreaseOpacity"},
        {"toggleBackground", "toggleTransparentBackground"},
        {"toggleAutoMinimize", "toggleAutoMinimizeOnMouseLeave"},
        {"toggleStatsOverlay", "toggleStatsOverlay"},
    };
    // The lambda copies `method` under its own name because C++17 does not let a structured
    // binding be captured directly. The pointer outlives the loop, since it points to a string
    // literal.
    for (const auto &[action, method] : onSettings) {
        const bool opacity = QLatin1String(action).endsWith(QLatin1String("Opacity"));
        _sync->setHandler(QLatin1String(action), [this, method = method, opacity] {
            if (!_settings)
                return;
            QMetaObject::invokeMethod(_settings, method);
            // The window may be hidden while these are pressed; the log shows where they led.
            if (opacity)
                qCInfo(lcHotkeySync).noquote()
                    << "Video opacity:" << _settings->property("windowOpacity").toInt();
        });
    }
}

HotkeyBindings::~HotkeyBindings() = default;

// Does nothing when already started or when the settings are gone. After stop() it can be called
// again.
void HotkeyBindings::start()
{
    if (_started || !_settings)
        return;
    _started = true;
    // By name, so this target needs none of the interface's headers.
    _changes = connect(_settings, SIGNAL(hotkeysChanged()), this, SLOT(sync()));
    sync();
}

void HotkeyBindings::stop()
{
    if (!_started)
        return;
    _started = false;
    // Disconnected before the release, so a later settings change starts no new synchronisation.
    disconnect(_changes);
    _scope.spawn(_sync->releaseAll(), "release hotkeys");
}

void HotkeyBindings::sync()
{
    if (!_settings)
        return;
    _scope.spawn(_sync->syncHotkeys(_settings->property("hotkeys").toMap()), "hotkey sync");
}

void registerHotkeyQmlTypes()
{
    qmlRegisterSingletonType<HotkeyCapture>("Vexmira", 1, 0, "HotkeyCapture",
                                            [](QQmlEngine *, QJSEngine *) -> QObject * {
                                                return new HotkeyCapture;
                                            });
}

} // namespace vexmira::ui
