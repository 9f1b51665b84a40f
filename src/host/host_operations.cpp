/*
 * Offers the interface a fixed set of operations on the window, the tray icon, the hotkeys and the
 * program's exit, each found by its name. The constructor fills one table of handlers; call()
 * looks the name up there, and a name that is absent is refused, so the table is also the
 * allow-list. Hotkeys take a second path, because they need a callback: the service returns an id,
 * the callback is stored under it, and the service's signals find it again by that id. Window,
 * tray, service and engine are held by weak pointers, so handlers check them at each use.
 */
#include "host/host_operations.h"

#include "core/error.h"
#include "host/accelerator.h"
#include "host/application_record.h"
#include "host/global_hotkey_service.h"
#include "host/main_window.h"
#include "host/tray_icon.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QJSEngine>
#include <QJsonArray>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

#include <functional>

namespace vexmira::host {

namespace {

// The most recently constructed object, not owned; null before the first one and after that one is
// destroyed.
HostOperations *gInstance = nullptr;

using Handler = std::function<QJsonValue(const QJsonObject &)>;

QJsonObject point(QPoint p) { return {{"x", p.x()}, {"y", p.y()}}; }
QJsonObject size(QSize s) { return {{"width", s.width()}, {"height", s.height()}}; }

// Describes a screen in physical pixels, while Qt's geometry is in logical ones: a size of 1280 x
// 720 with a ratio of 2 is reported as 2560 x 1440. Without a screen the answer is Null, not an
// error.
QJsonValue monitor(const QScreen *screen)
{
    if (!screen)
        return QJsonValue::Null;
    const qreal dpr = screen->devicePixelRatio();
    const QRect g = screen->geometry();
    return QJsonObject{{"name", screen->name()},
                       {"position", point(g.topLeft() * dpr)},
                       {"size", size(g.size() * dpr)},
                       {"scaleFactor", dpr}};
}

// Accepts one text or a list of texts. The whole list is checked before it is returned, so an
// entry of the wrong type stops the caller before it has released anything.
QStringList shortcutsOf(const QJsonObject &args)
{
    QStringList list;
    const QJsonValue value = args.value(QStringLiteral("shortcuts"));
    if (value.isString())
        list << value.toString();
    // For a single text toArray() is empty and the loop does nothing.
    for (const QJsonValue &v : value.toArray()) {
        if (!v.isString())
            throw Error(QStringLiteral("shortcuts must be a list of accelerator texts"));
        list << v.toString();
    }
    if (list.isEmpty())
        throw Error(QStringLiteral("no shortcut given"));
    return list;
}

} // namespace

struct HostOperations::Impl {
    // Stays null in the temporary object that allowedOperations() builds, so it may be used only
    // when a handler runs.
    HostOperations *q = nullptr;
    // The pointers below turn null by themselves when their object is deleted elsewhere; nothing
    // here deletes it.
    QPointer<QQuickWindow> window;
    QPointer<TrayIcon> tray;
    QPointer<GlobalHotkeyService> hotkeys;
    QPointer<QJSEngine> engine;
    QuitHandler quit;
    QHash<QString, Handler> handlers;
    struct Registration {
        // Kept so that a release written differently from the registration still finds its entry.
        QString canonical;
        HotkeyHandler handler;
    };
    QHash<int, Registration> hotkeyHandlers; // registration id -> callback

    // Fills the table. It also runs on an object without window, tray or service, so the functions
    // it calls may capture this but must not touch those members until a handler is invoked.
    void addAll();

    QQuickWindow &mainWindow(const QJsonObject &args) const;
    GlobalHotkeyService &hotkeyService() const;
    TrayIcon &trayIcon(const QJsonObject &args) const;
    void addWindowOperations();
    void addWindowQueries();
    void addTrayOperations();
    void addHotkeyOperations();
    int registerHotkey(const QString &accelerator, HotkeyHandler handler);
};

QQuickWindow &HostOperations::Impl::mainWindow(const QJsonObject &args) const
{
    // A label that is absent or not a text falls back to the main window's, so callers may leave
    // it out.
    const QString label = args.value(QStringLiteral("label")).toString(MainWindowConfig::label);
    if (label != MainWindowConfig::label || !window)
        throw Error(QStringLiteral("window not found: %1").arg(label), ErrorKind::NotFoundError);
    return *window;
}

// Turns a service that was not given, or has since been deleted, into an Error instead of a null
// dereference.
GlobalHotkeyService &HostOperations::Impl::hotkeyService() const
{
    if (!hotkeys)
        throw Error(QStringLiteral("global hotkeys are not available"));
    return *hotkeys;
}

// Works like mainWindow(): an absent id means the host's own icon, another id or a deleted icon is
// a NotFoundError.
TrayIcon &HostOperations::Impl::trayIcon(const QJsonObject &args) const
{
    const QString id = args.value(QStringLiteral("id")).toString(TrayIcon::id);
    if (id != TrayIcon::id || !tray)
        throw Error(QStringLiteral("tray icon not found: %1").arg(id), ErrorKind::NotFoundError);
    return *tray;
}

void HostOperations::Impl::addWindowOperations()
{
    auto &h = handlers;
    h["window.minimize"] = [this](const QJsonObject &a) { mainWindow(a).showMinimized(); return QJsonValue(); };
    h["window.close"] = [this](const QJsonObject &a) { mainWindow(a).close(); return QJsonValue(); };
    h["window.show"] = [this](const QJsonObject &a) { mainWindow(a).show(); return QJsonValue(); };
    h["window.hide"] = [this](const QJsonObject &a) { mainWindow(a).hide(); return QJsonValue(); };
    h["window.toggle_maximize"] = [this](const QJsonObject &a) {
        QQuickWindow &w = mainWindow(a);
        // The states are a set of bits, so only the maximized bit is tested; comparing the whole
        // value would fail when another state is set as well.
        if (w.windowStates() & Qt::WindowMaximized)
            w.showNormal();
        else
            w.showMaximized();
        return QJsonValue();
    };
    h["window.is_always_on_top"] = [this](const QJsonObject &a) {
        return QJsonValue(mainWindow(a).flags().testFlag(Qt::WindowStaysOnTopHint));
    };
    h["window.set_always_on_top"] = [this](const QJsonObject &a) {
        QQuickWindow &w = mainWindow(a);
        const QJsonValue value = a.value(QStringLiteral("value"));
        // No conversion takes place: 1, "true" or an absent value is refused rather than read as
        // false.
        if (!value.isBool())
            throw Error(QStringLiteral("set_always_on_top needs a boolean value"));
        // The program's own window class has its own setter for this and goes through it; another
        // kind of window gets the bare flag.
        if (auto *main = qobject_cast<MainWindow *>(&w))
            main->setAlwaysOnTop(value.toBool());
        else
            w.setFlag(Qt::WindowStaysOnTopHint, value.toBool());
        return QJsonValue();
    };
}

void HostOperations::Impl::addWindowQueries()
{
    auto &h = handlers;
    // Wraps a yes-or-no question about the window into a handler. The window is looked up before
    // the question is asked, so even the answers that are constant below fail for an unknown
    // label. The question is captured by value because it is called long after this function has
    // returned.
    auto flag = [this](std::function<bool(const QQuickWindow &)> read) {
        return [this, read](const QJsonObject &a) { return QJsonValue(read(mainWindow(a))); };
    };
    h["window.get_all_windows"] = [this](const QJsonObject &) {
        // A window that is gone gives an empty list here, where the other window queries throw.
        return window ? QJsonValue(QJsonArray{MainWindowConfig::label}) : QJsonValue(QJsonArray{});
    };
    h["window.scale_factor"] = [this](const QJsonObject &a) { return QJsonValue(mainWindow(a).devicePixelRatio()); };
    h["window.inner_position"] = [this](const QJsonObject &a) {
        const QQuickWindow &w = mainWindow(a);
        // position() is the corner of the content and framePosition() that of the frame around it;
        // both are scaled to physical pixels, as monitor() does.
        return QJsonValue(point(w.position() * w.devicePixelRatio()));
    };
    h["window.outer_position"] = [this](const QJsonObject &a) {
        const QQuickWindow &w = mainWindow(a);
        return QJsonValue(point(w.framePosition() * w.devicePixelRatio()));
    };
    h["window.inner_size"] = [this](const QJsonObject &a) {
        const QQuickWindow &w = mainWindow(a);
        // A content size of 375 x 667 with a ratio of 2 is reported as 750 x 1334.
        return QJsonValue(size(w.size() * w.devicePixelRatio()));
    };
    h["window.outer_size"] = [this](const QJsonObject &a) {
        const QQuickWindow &w = mainWindow(a);
        return QJsonValue(size(w.frameGeometry().size() * w.devicePixelRatio()));
    };
    h["window.current_monitor"] = [this](const QJsonObject &a) { return monitor(mainWindow(a).screen()); };
    h["window.primary_monitor"] = [](const QJsonObject &) { return monitor(QGuiApplication::primaryScreen()); };
    h["window.available_monitors"] = [](const QJsonObject &) {
        QJsonArray list;
        for (const QScreen *s : QGuiApplication::screens())
            list << monitor(s);
        return QJsonValue(list);
    };
    h["window.monitor_from_point"] = [](const QJsonObject &a) {
        // The point is expected in physical pixels, and an absent coordinate counts as 0.
        const QPoint p(a.value(QStringLiteral("x")).toInt(), a.value(QStringLiteral("y")).toInt());
        for (const QScreen *s : QGuiApplication::screens()) {
            // Each screen is scaled by its own ratio to match what monitor() reports. A screen at
            // 0,0 of 1280 x 720 with ratio 2 covers x from 0 to 2559. The first screen that
            // contains the point wins, and a point outside them gives Null.
            if (QRect(s->geometry().topLeft() * s->devicePixelRatio(),
                      s->geometry().size() * s->devicePixelRatio()).contains(p))
                return monitor(s);
        }
        return QJsonValue(QJsonValue::Null);
    };
    h["window.cursor_position"] = [](const QJsonObject &) {
        const QScreen *s = QGuiApplication::primaryScreen();
        // Without a primary screen the position is passed on unscaled.
        return QJsonValue(point(QCursor::pos() * (s ? s->devicePixelRatio() : 1.0)));
    };
    h["window.title"] = [this](const QJsonObject &a) { return QJsonValue(mainWindow(a).title()); };
    h["window.theme"] = [this](const QJsonObject &a) {
        // Called only for its check, so that an unknown label fails here too.
        mainWindow(a);
        // Lightness runs from 0 to 255, so a window background of 127 counts as dark and one of
        // 128 as light.
        const bool dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
        return QJsonValue(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    };
    h["window.is_fullscreen"] = flag([](const QQuickWindow &w) { return bool(w.windowStates() & Qt::WindowFullScreen); });
    h["window.is_minimized"] = flag([](const QQuickWindow &w) { return bool(w.windowStates() & Qt::WindowMinimized); });
    h["window.is_maximized"] = flag([](const QQuickWindow &w) { return bool(w.windowStates() & Qt::WindowMaximized); });
    h["window.is_focused"] = flag([](const QQuickWindow &w) { return w.isActive(); });
    h["window.is_decorated"] = flag([](const QQuickWindow &w) { return !w.flags().testFlag(Qt::FramelessWindowHint); });
    // A window of fixed size has equal minimum and maximum sizes.
    h["window.is_resizable"] = flag([](const QQuickWindow &w) { return w.minimumSize() != w.maximumSize(); });
    h["window.is_maximizable"] = flag([](const QQuickWindow &) { return true; });
    h["window.is_minimizable"] = flag([](const QQuickWindow &) { return true; });
    h["window.is_closable"] = flag([](const QQuickWindow &) { return true; });
    h["window.is_visible"] = flag([](const QQuickWindow &w) { return w.isVisible(); });
    h["window.is_enabled"] = flag([](const QQuickWindow &) { return true; });
}

void HostOperations::Impl::addTrayOperations()
{
    auto &h = handlers;
    // Makes a handler that refuses. It keeps only the pointer to the name, so the argument has to
    // be a string literal or something else that outlives the table.
    auto unsupported = [](const char *what) {
        return [what](const QJsonObject &) -> QJsonValue {
            throw Error(QStringLiteral("%1 is not supported for the tray icon").arg(QLatin1String(what)));
        };
    };
    // The host creates the one icon itself; the interface can find and adjust it.
    h["tray.new"] = [](const QJsonObject &) -> QJsonValue {
        throw Error(QStringLiteral("tray icon %1 already exists").arg(TrayIcon::id));
    };
    h["tray.get_by_id"] = [this](const QJsonObject &a) {
        const QString id = a.value(QStringLiteral("id")).toString();
        // An unknown id or a deleted icon gives Null here, not the error of trayIcon(), and no
        // default id is filled in.
        return tray && id == TrayIcon::id ? QJsonValue(id) : QJsonValue(QJsonValue::Null);
    };
    // Only hides the icon; the object stays, so tray.set_visible can bring it back.
    h["tray.remove_by_id"] = [this](const QJsonObject &a) { trayIcon(a).hide(); return QJsonValue(); };
    h["tray.set_icon"] = [this](const QJsonObject &a) {
        TrayIcon &t = trayIcon(a);
        // Only an explicit null passes. An absent icon is undefined, which isNull() does not
        // accept, so it is refused like an image.
        if (!a.value(QStringLiteral("icon")).isNull())
            throw Error(QStringLiteral("only the window icon can be shown in the tray"));
        if (window)
            t.icon().setIcon(window->icon());
        return QJsonValue();
    };
    // Accepted without effect, as are set_title, set_temp_dir_path and
    // set_show_menu_on_left_click; the lookup still reports an unknown icon.
    h["tray.set_icon_as_template"] = [this](const QJsonObject &a) { trayIcon(a); return QJsonValue(); };
    h["tray.set_menu"] = unsupported("set_menu");
    h["tray.set_tooltip"] = [this](const QJsonObject &a) {
        trayIcon(a).icon().setToolTip(a.value(QStringLiteral("tooltip")).toString());
        return QJsonValue();
    };
    h["tray.set_title"] = [this](const QJsonObject &a) { trayIcon(a); return QJsonValue(); };
    h["tray.set_visible"] = [this](const QJsonObject &a) {
        TrayIcon &t = trayIcon(a);
        // An absent or non-boolean value means show.
        if (a.value(QStringLiteral("visible")).toBool(true))
            t.show();
        else
            t.hide();
        return QJsonValue();
    };
    h["tray.set_temp_dir_path"] = [this](const QJsonObject &a) { trayIcon(a); return QJsonValue(); };
    h["tray.set_show_menu_on_left_click"] = [this](const QJsonObject &a) { trayIcon(a); return QJsonValue(); };
}

void HostOperations::Impl::addHotkeyOperations()
{
    auto &h = handlers;
    // Registration needs a callback and goes through registerHotkey / invoke.
    h["global_shortcut.register"] = [](const QJsonObject &) -> QJsonValue {
        throw Error(QStringLiteral("global_shortcut.register needs an event handler"));
    };
    h["global_shortcut.unregister"] = [this](const QJsonObject &a) {
        GlobalHotkeyService &service = hotkeyService();
        const QStringList list = shortcutsOf(a);
        for (const QString &accelerator : list) {
            service.unregisterHotkey(accelerator);
            const QString canonical = Accelerator::parse(accelerator)->canonical();
            // The table is keyed by id but the caller names a combination, so entries are compared
            // by canonical text: "shift+ctrl+q" removes what "Ctrl+Shift+Q" registered. This
            // follows the release, so a release that throws leaves the callback in place.
            hotkeyHandlers.removeIf([&](const auto &r) { return r.value().canonical == canonical; });
        }
        return QJsonValue();
    };
    h["global_shortcut.is_registered"] = [this](const QJsonObject &a) {
        return QJsonValue(hotkeyService().isRegistered(a.value(QStringLiteral("shortcut")).toString()));
    };
}

int HostOperations::Impl::registerHotkey(const QString &accelerator, HotkeyHandler handler)
{
    // The service goes first: if it throws, no callback is stored for a hotkey that is not held.
    const int id = hotkeyService().registerHotkey(accelerator);
    hotkeyHandlers.insert(id, {Accelerator::parse(accelerator)->canonical(), std::move(handler)});
    return id;
}

void HostOperations::Impl::addAll()
{
    handlers["quit_app"] = [this](const QJsonObject &) {
        // Leave the caller's stack first: the exit may tear the interface down.
        QMetaObject::invokeMethod(q, [this] { quit(); }, Qt::QueuedConnection);
        return QJsonValue();
    };
    addWindowOperations();
    addWindowQueries();
    addTrayOperations();
    addHotkeyOperations();
}

HostOperations::HostOperations(QQuickWindow *window, TrayIcon *tray, GlobalHotkeyService *hotkeys,
                               QObject *parent)
    : QObject(parent)
    , _d(std::make_unique<Impl>())
{
    _d->q = this;
    _d->window = window;
    _d->tray = tray;
    _d->hotkeys = hotkeys;
    // The default until setQuitHandler() replaces it.
    _d->quit = [] { QCoreApplication::exit(0); };
    _d->addAll();
    if (hotkeys) {
        auto dispatch = [this](const QString &accelerator, int id, const char *state) {
            // An id without an entry, or with an empty callback, is ignored.
            const auto it = _d->hotkeyHandlers.constFind(id);
            if (it != _d->hotkeyHandlers.constEnd() && it->handler)
                it->handler(HotkeyEvent{accelerator, id, QString::fromLatin1(state)});
        };
        // With this as the context object, the connection ends when either side is destroyed, so
        // dispatch does not run on a dead object.
        connect(hotkeys, &GlobalHotkeyService::pressed, this,
                [dispatch](const QString &a, int id) { dispatch(a, id, "Pressed"); });
        connect(hotkeys, &GlobalHotkeyService::released, this,
                [dispatch](const QString &a, int id) { dispatch(a, id, "Released"); });
    }
    gInstance = this;
}

HostOperations::~HostOperations()
{
    // An older object that is destroyed after a newer one was made must not clear the newer one's
    // entry.
    if (gInstance == this)
        gInstance = nullptr;
}

HostOperations *HostOperations::instance() { return gInstance; }

// Lists the names by filling a blank table through the same functions as a real one, so the list
// cannot drift from the handlers. Only the keys are read and no handler is invoked. The list is
// sorted because QHash keeps no order, and it is built once, on first use.
const QStringList &HostOperations::allowedOperations()
{
    static const QStringList names = [] {
        Impl probe;
        probe.addAll();
        QStringList list = probe.handlers.keys();
        list.sort();
        return list;
    }();
    return names;
}

bool HostOperations::isAllowed(const QString &operation)
{
    return allowedOperations().contains(operation);
}

// The handler has to be callable, because quit_app invokes it without a test.
void HostOperations::setQuitHandler(QuitHandler handler) { _d->quit = std::move(handler); }
void HostOperations::setEngine(QJSEngine *engine) { _d->engine = engine; }

// This is a coroutine, so its arguments are taken by value and live in its frame. An Error from
// the lookup or from the handler is kept in the task and reaches the caller when the task is
// awaited.
QCoro::Task<QJsonValue> HostOperations::call(QString operation, OperationArgs args)
{
    const auto it = _d->handlers.constFind(operation);
    if (it == _d->handlers.constEnd())
        throw Error(QStringLiteral("%1 not allowed: the operation is not on the host's allow-list")
                        .arg(operation));
    co_return (*it)(args.object);
}

QCoro::Task<QJsonValue> HostOperations::call(QString operation)
{
    return call(std::move(operation), OperationArgs());
}

QCoro::Task<void> HostOperations::registerHotkey(QString accelerator, HotkeyHandler handler)
{
    // The id is not returned; the callback receives it in each event.
    _d->registerHotkey(accelerator, std::move(handler));
    co_return;
}

QJSEngine *HostOperations::jsEngine() const
{
    // The engine that Qt associates with this object comes first. The one given to setEngine() is
    // the fallback, and the result is null if there is neither.
    if (QJSEngine *e = qjsEngine(this))
        return e;
    return _d->engine;
}

} // namespace vexmira::host
