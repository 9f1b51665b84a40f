// The QML side of HostOperations: JS promises and the hotkey callback.
#include "host/host_operations.h"

#include "core/error.h"

#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QCoro/QCoroTimer>

Q_LOGGING_CATEGORY(lcHostOps, "vexmira.host")

namespace vexmira::host {

namespace {

// A Promise with its two settling functions, built inside `engine`.
QJSValue makeDeferred(QJSEngine &engine)
{
    // The Promise constructor runs its function argument at once, so d.resolve and d.reject are
    // already set when the factory returns d.
    QJSValue factory = engine.evaluate(QStringLiteral(
        "(function () { var d = {}; d.promise = new Promise(function (resolve, reject) {"
        " d.resolve = resolve; d.reject = reject; }); return d; })"));
    return factory.call();
}

} // namespace

QJSValue HostOperations::invoke(const QString &operation, const QVariantMap &args)
{
    QJSEngine *engine = jsEngine();
    // No Promise can be built without an engine, so the caller gets undefined instead of a
    // rejection, and the operation is not started.
    if (!engine) {
        qCWarning(lcHostOps) << "invoke" << operation << "called without a QML engine";
        return QJSValue(QJSValue::UndefinedValue);
    }
    QJSValue deferred = makeDeferred(*engine);
    // The promise settles later, never inside this call.
    settle(operation, args, deferred.property(QStringLiteral("resolve")),
           deferred.property(QStringLiteral("reject")));
    return deferred.property(QStringLiteral("promise"));
}

// The parameters are taken by value because the coroutine goes on after invoke has returned;
// references to its arguments could dangle by then.
QCoro::Task<void> HostOperations::settle(QString operation, QVariantMap args, QJSValue resolve,
                                         QJSValue reject)
{
    QPointer<HostOperations> self(this);
    // One turn of the event loop first, so results are asynchronous for every operation.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // When the object was destroyed during the wait, the promise is left unsettled.
    if (!self)
        co_return;
    QJSEngine *engine = jsEngine();
    if (!engine)
        co_return;
    // A refusal or failure thrown below as a std::exception becomes the rejection of the promise.
    try {
        QJsonValue result;
        if (operation == QLatin1String("global_shortcut.register")) {
            // The function is taken from the variant map itself, since JSON has no form for a
            // callable value.
            QJSValue handler = args.value(QStringLiteral("handler")).value<QJSValue>();
            if (!handler.isCallable())
                throw Error(QStringLiteral("global_shortcut.register needs an event handler"));
            const QJsonObject json = QJsonObject::fromVariantMap(args);
            QStringList shortcuts;
            const QJsonValue list = json.value(QStringLiteral("shortcuts"));
            // A lone text is accepted as well as an array. For a text, toArray() is empty, so the
            // loop below adds nothing more.
            if (list.isString())
                shortcuts << list.toString();
            for (const QJsonValue &v : list.toArray())
                shortcuts << v.toString();
            if (shortcuts.isEmpty())
                throw Error(QStringLiteral("no shortcut given"));
            // The shortcuts are registered one after the other in list order, each with its own
            // callback holding the same JS function.
            for (const QString &accelerator : shortcuts) {
                // Named, not a temporary inside co_await: g++ 12 destroys those twice.
                HotkeyHandler callback = [self, handler](const HotkeyEvent &e) mutable {
                    // The callback can be called long after this coroutine has ended, so the
                    // object and its engine are looked up again at each event.
                    QJSEngine *engine = self ? self->jsEngine() : nullptr;
                    if (!engine)
                        return;
                    QJSValue event = engine->newObject();
                    event.setProperty(QStringLiteral("shortcut"), e.shortcut);
                    event.setProperty(QStringLiteral("id"), e.id);
                    event.setProperty(QStringLiteral("state"), e.state);
                    handler.call({event});
                };
                co_await registerHotkey(accelerator, std::move(callback));
            }
        } else {
            // A stray handler is dropped, so only plain data is converted to JSON.
            args.remove(QStringLiteral("handler"));
            result = co_await call(operation, QJsonObject::fromVariantMap(args));
        }
        if (!self)
            co_return;
        // For global_shortcut.register the result was never assigned, so the promise resolves with
        // null.
        resolve.call({engine->toScriptValue(result.toVariant())});
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        reject.call({engine->newErrorObject(QJSValue::GenericError, errorText(e))});
    }
}

void registerQmlTypes(HostOperations *operations)
{
    // QML gets this existing object and does not own it, so it must stay alive as long as the
    // engine uses it; only one engine can use it.
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "HostOperations", operations);
}

} // namespace vexmira::host
