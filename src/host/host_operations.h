#pragma once

#include <QJSValue>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class QJSEngine;
class QQuickWindow;

namespace vexmira::host {

class GlobalHotkeyService;
class TrayIcon;

// The named arguments of one operation. Besides a QJsonObject it takes a short brace list,
// OperationArgs args{{"label", "main"}, {"value", true}}. Inside a coroutine, build it in a
// local before the co_await: g++ 12 destroys braced temporaries of a co_await expression twice.
struct OperationArgs {
    struct Arg {
        const char *name;
        QJsonValue value;
    };
    OperationArgs() = default;
    OperationArgs(QJsonObject args) : object(std::move(args)) {}
    OperationArgs(Arg a) { add(a); }
    OperationArgs(Arg a, Arg b) { add(a), add(b); }
    OperationArgs(Arg a, Arg b, Arg c) { add(a), add(b), add(c); }
    OperationArgs(Arg a, Arg b, Arg c, Arg d) { add(a), add(b), add(c), add(d); }
    void add(const Arg &a) { object.insert(QString::fromUtf8(a.name), a.value); }

    QJsonObject object;
};

// One press or release of a registered global hotkey, as handed to a registration's callback.
struct HotkeyEvent {
    QString shortcut; // the accelerator text as it was registered
    int id = 0;       // the registration's id
    QString state;    // "Pressed" or "Released"
};

// The only way the interface reaches the window, the tray and the global hotkeys. It offers
// exactly the allow-list below; any other operation name is refused with an error text and
// changes nothing. Everything runs on the main thread; results reach the caller
// asynchronously (a QCoro task in C++, a JS Promise in QML).
//
// Operation names and arguments (window operations take "label", which must be "main"):
//   quit_app                                  -> null; ends the process with status 0
//   window.minimize | close | show | hide | toggle_maximize            -> null
//   window.is_always_on_top                   -> bool
//   window.set_always_on_top {value: bool}    -> null
//   window.get_all_windows                    -> ["main"]
//   window.scale_factor                       -> number
//   window.inner_position | outer_position    -> {x, y}   (physical pixels)
//   window.inner_size | outer_size            -> {width, height} (physical pixels)
//   window.current_monitor | primary_monitor  -> monitor object or null
//   window.available_monitors                 -> [monitor]
//   window.monitor_from_point {x, y}          -> monitor object or null
//   window.cursor_position                    -> {x, y}
//   window.title                              -> "Vexmira"
//   window.theme                              -> "light" | "dark"
//   window.is_fullscreen | is_minimized | is_maximized | is_focused | is_decorated |
//     is_resizable | is_maximizable | is_minimizable | is_closable | is_visible |
//     is_enabled                              -> bool
//   tray.new | get_by_id | remove_by_id | set_icon | set_icon_as_template | set_menu |
//     set_tooltip | set_title | set_visible | set_temp_dir_path |
//     set_show_menu_on_left_click {id, ...}   -> operates on the tray icon "main-tray"
//   global_shortcut.register {shortcuts: [text], handler: function}  -> null
//   global_shortcut.unregister {shortcuts: [text]}                   -> null
//   global_shortcut.is_registered {shortcut: text}                   -> bool
// Refused (examples): global_shortcut.unregister_all, clipboard.*, dialog.*, window.set_position,
// window.set_size, window.set_focus, window.start_dragging.
//
// Moving the window by its title bar is not a host operation: the interface declares its drag
// region with the QML item qrc:/vexmira/host/WindowDragRegion.qml, which the view serves itself.
class HostOperations : public QObject {
    Q_OBJECT
public:
    // Called (on the main thread) when the process is asked to end; the default quits the
    // event loop with status 0.
    using QuitHandler = std::function<void()>;
    using HotkeyHandler = std::function<void(const HotkeyEvent &)>;

    // `window` is the window labelled "main"; `tray` and `hotkeys` may be null (the matching
    // operations then reject). None of them is owned; all must outlive this object.
    HostOperations(QQuickWindow *window, TrayIcon *tray, GlobalHotkeyService *hotkeys,
                   QObject *parent = nullptr);
    ~HostOperations() override;

    // The process-wide instance (the last one constructed and not yet destroyed), or null.
    static HostOperations *instance();

    // Every operation name on the allow-list.
    static const QStringList &allowedOperations();
    static bool isAllowed(const QString &operation);

    void setQuitHandler(QuitHandler handler);

    // Runs one operation. Resolves with its JSON result (null when it has none). Throws
    // vexmira::Error with the refusal or failure text; a refused operation changes nothing.
    QCoro::Task<QJsonValue> call(QString operation, OperationArgs args);
    QCoro::Task<QJsonValue> call(QString operation);

    // global_shortcut.register for C++ callers: `handler` is called on the main thread with
    // every press and release until the accelerator is unregistered. Throws vexmira::Error
    // when the text cannot be parsed, is already registered here, or is held by another
    // program.
    QCoro::Task<void> registerHotkey(QString accelerator, HotkeyHandler handler);

    // QML: runs `operation` and returns a JS Promise that resolves with the result or rejects
    // with an Error whose message is the error text. For global_shortcut.register, pass the
    // event callback as args.handler; it receives {shortcut, id, state}.
    Q_INVOKABLE QJSValue invoke(const QString &operation, const QVariantMap &args = {});

    // The JS engine used to build promises when the object is not yet known to one.
    void setEngine(QJSEngine *engine);

private:
    QJSEngine *jsEngine() const;
    QCoro::Task<void> settle(QString operation, QVariantMap args, QJSValue resolve, QJSValue reject);

    struct Impl;
    std::unique_ptr<Impl> _d;
};

// Makes `operations` reachable from QML as the singleton "Vexmira" 1.0 `HostOperations`.
void registerQmlTypes(HostOperations *operations);

} // namespace vexmira::host
