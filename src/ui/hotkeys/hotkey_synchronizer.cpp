#include "ui/hotkeys/hotkey_synchronizer.h"

#include "core/error.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHotkeySync, "vexmira.hotkeys")

namespace vexmira::ui {

struct HotkeySynchronizer::State {
    HotkeyHost *host = nullptr;
    async::Scoped<HotkeySynchronizer> owner; // null once the synchronizer has gone
    int syncToken = 0;
    Registered registered;
    QStringList refused; // "ACCELERATOR: reason" (or "all: reason"), since the last run began
    QHash<QString, Handler> handlers;

    qsizetype indexOf(const QString &accelerator) const
    {
        for (qsizetype i = 0; i < registered.size(); ++i) {
            if (registered.at(i).first == accelerator)
                return i;
        }
        return -1;
    }
    void remove(const QString &accelerator)
    {
        if (const qsizetype i = indexOf(accelerator); i >= 0) {
            registered.removeAt(i);
            changed();
        }
    }
    void put(const QString &accelerator, const QString &action)
    {
        if (const qsizetype i = indexOf(accelerator); i >= 0)
            registered[i].second = action;
        else
            registered.append({accelerator, action});
        changed();
    }
    void changed() const
    {
        if (owner)
            Q_EMIT owner->registeredChanged();
    }
    void refuse(const QString &what, const std::exception &e)
    {
        refused << what + QStringLiteral(": ") + errorText(e);
        if (owner)
            Q_EMIT owner->refusedChanged();
    }
};

namespace {

QString configText(const QVariantMap &config)
{
    // The six actions in their fixed order, as the stored form has them.
    QStringList fields;
    for (const char *action : {"quitApp", "increaseOpacity", "decreaseOpacity", "toggleBackground",
                               "toggleAutoMinimize", "toggleStatsOverlay"}) {
        const QVariant v = config.value(QLatin1String(action));
        const QString value = v.isValid() && !v.isNull()
            ? QString::fromUtf8(QJsonDocument(QJsonObject{{"v", v.toString()}}).toJson(QJsonDocument::Compact))
                  .mid(5).chopped(1)
            : QStringLiteral("null");
        fields << QStringLiteral("\"%1\":%2").arg(QLatin1String(action), value);
    }
    return QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString pairsText(const HotkeySynchronizer::Registered &registered)
{
    QStringList pairs;
    for (const auto &[accelerator, action] : registered)
        pairs << QStringLiteral("[\"%1\", \"%2\"]").arg(accelerator, action);
    return QLatin1Char('[') + pairs.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

const QStringList &HotkeySynchronizer::configurableActions()
{
    static const QStringList actions{QStringLiteral("quitApp"), QStringLiteral("increaseOpacity"),
                                     QStringLiteral("decreaseOpacity"), QStringLiteral("toggleBackground"),
                                     QStringLiteral("toggleStatsOverlay")};
    return actions;
}

HotkeySynchronizer::HotkeySynchronizer(HotkeyHost &host, QObject *parent)
    : QObject(parent)
    , _state(std::make_shared<State>())
{
    _state->host = &host;
    _state->owner = _scope.ref(this);
}

HotkeySynchronizer::~HotkeySynchronizer()
{
    _scope.end();
}

void HotkeySynchronizer::setHandler(const QString &action, Handler handler)
{
    _state->handlers.insert(action, std::move(handler));
}

HotkeySynchronizer::Registered HotkeySynchronizer::registered() const { return _state->registered; }
QStringList HotkeySynchronizer::shortcuts() const
{
    QStringList out;
    for (const auto &[accelerator, action] : _state->registered)
        out << accelerator + QStringLiteral(" -> ") + action;
    return out;
}
int HotkeySynchronizer::syncToken() const { return _state->syncToken; }
QStringList HotkeySynchronizer::refused() const { return _state->refused; }

QCoro::Task<void> HotkeySynchronizer::syncHotkeys(QVariantMap config)
{
    // The run keeps the state alive on its own; `this` is not touched after the first wait.
    const std::shared_ptr<State> s = _state;
    qCInfo(lcHotkeySync).noquote() << "syncHotkeys called with config:" << configText(config);
    const int token = ++s->syncToken;
    if (!s->refused.isEmpty()) {
        s->refused.clear();
        Q_EMIT refusedChanged();
    }

    Registered desired; // accelerator -> action; a repeated accelerator keeps its place
    for (const QString &action : configurableActions()) {
        const QString accelerator = config.value(action).toString();
        if (accelerator.isEmpty())
            continue;
        bool replaced = false;
        for (auto &entry : desired) {
            if (entry.first == accelerator) {
                entry.second = action;
                replaced = true;
            }
        }
        if (!replaced)
            desired.append({accelerator, action});
        qCInfo(lcHotkeySync).noquote() << "Desired hotkey: " + accelerator + " -> " + action;
    }

    const Registered snapshot = s->registered;
    for (const auto &[accelerator, action] : snapshot) {
        if (desired.contains(QPair<QString, QString>(accelerator, action)))
            continue;
        qCInfo(lcHotkeySync).noquote() << "Unregistering shortcut: " + accelerator;
        try {
            co_await s->host->unregisterHotkey(accelerator);
        } catch (const std::exception &e) {
            qCWarning(lcHotkeySync).noquote() << "Failed to unregister shortcut " + accelerator << errorText(e);
            s->refuse(accelerator, e);
        }
        if (!s->owner)
            co_return;
        s->remove(accelerator);
    }

    for (const auto &[accelerator, action] : desired) {
        if (s->syncToken != token) {
            qCInfo(lcHotkeySync) << "Sync token changed, aborting";
            co_return;
        }
        const qsizetype held = s->indexOf(accelerator);
        if (held >= 0 && s->registered.at(held).second == action) {
            qCInfo(lcHotkeySync).noquote()
                << "Shortcut " + accelerator + " already registered for " + action;
            continue;
        }
        if (held >= 0) {
            qCInfo(lcHotkeySync).noquote() << "Updating shortcut: " + accelerator;
            try {
                co_await s->host->unregisterHotkey(accelerator);
            } catch (const std::exception &e) {
                qCWarning(lcHotkeySync).noquote() << "Failed to update shortcut " + accelerator << errorText(e);
                s->refuse(accelerator, e);
            }
            if (!s->owner)
                co_return;
            s->remove(accelerator);
        }
        if (!s->handlers.contains(action)) {
            qCWarning(lcHotkeySync).noquote() << "No handler found for action: " + action;
            continue;
        }
        qCInfo(lcHotkeySync).noquote() << "Registering shortcut: " + accelerator + " for action: " + action;
        const std::weak_ptr<State> weak = s;
        // A named std::function: g++ 12 destroys a lambda's conversion inside a co_await
        // expression twice (tests/core/coroutine_faults: lambda_argument).
        HotkeyHost::Callback callback = [weak, accelerator, action](const HotkeyPress &press) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || !state->owner || press.state != QLatin1String("Pressed"))
                return;
            qCInfo(lcHotkeySync).noquote() << "Hotkey triggered: " + accelerator + " -> " + action;
            if (const auto handler = state->handlers.value(action))
                handler();
        };
        try {
            co_await s->host->registerHotkey(accelerator, std::move(callback));
            if (!s->owner)
                co_return;
            s->put(accelerator, action);
            qCInfo(lcHotkeySync).noquote() << "Successfully registered: " + accelerator;
        } catch (const std::exception &e) {
            qCWarning(lcHotkeySync).noquote() << "Failed to register shortcut " + accelerator << errorText(e);
            s->refuse(accelerator, e);
        }
        if (!s->owner)
            co_return;
    }
    qCInfo(lcHotkeySync).noquote() << "Final registered shortcuts:" << pairsText(s->registered);
}

QCoro::Task<void> HotkeySynchronizer::releaseAll()
{
    const std::shared_ptr<State> s = _state;
    if (!s->registered.isEmpty()) {
        s->registered.clear();
        s->changed();
    }
    try {
        co_await s->host->unregisterAllHotkeys();
    } catch (const std::exception &e) {
        qCWarning(lcHotkeySync).noquote() << "Failed to unregister all shortcuts" << errorText(e);
        s->refuse(QStringLiteral("all"), e);
    }
}

} // namespace vexmira::ui
