#pragma once

#include "core/async/scope.h"

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vexmira::ui {

class HotkeyHost;
class HotkeySynchronizer;

// The hotkeys' side of the title bar: binds the five actions (and toggleAutoMinimize, which
// is never registered) to the appearance settings and the quit command, synchronises once
// at start() and after every change of the settings' `hotkeys`, and releases everything at
// stop(). Lives exactly as long as the interface's root view. Main thread.
class HotkeyBindings : public QObject {
    Q_OBJECT
public:
    using QuitApp = std::function<QCoro::Task<void>()>;

    // `settings` is the AppearanceSettings object (its `hotkeys` property, hotkeysChanged()
    // signal and the increaseOpacity / decreaseOpacity / toggleTransparentBackground /
    // toggleAutoMinimizeOnMouseLeave / toggleStatsOverlay methods are used by name). `host` is borrowed and must
    // outlive this object. `quitApp` runs the host command quit_app.
    HotkeyBindings(QObject *settings, HotkeyHost &host, QuitApp quitApp, QObject *parent = nullptr);
    ~HotkeyBindings() override;

    void start();
    void stop();

    HotkeySynchronizer &synchronizer() const { return *_sync; }

private Q_SLOTS:
    void sync();

private:

    QPointer<QObject> _settings;
    std::unique_ptr<HotkeySynchronizer> _sync;
    QuitApp _quitApp;
    bool _started = false;
    QMetaObject::Connection _changes;
    async::Scope _scope; // the synchronizer's runs and the quit started here
};

// Makes the QML module vexmira.hotkeys (the singleton HotkeyCapture) available to QML engines
// of a program linked against this static library. Call once before loading the interface.
void registerHotkeyQmlTypes();

} // namespace vexmira::ui
