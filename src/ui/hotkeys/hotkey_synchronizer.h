#pragma once

#include "core/async/scope.h"
#include "ui/hotkeys/hotkey_host.h"

#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVariantMap>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vexmira::ui {

// Keeps the host's hotkey registrations in line with the hotkey configuration. Holds the
// registered map (accelerator -> action, in registration order) and the sync token; runs may
// overlap: a run notices a newer one only when it is about to register the next accelerator.
// Every host rejection is logged and the run goes on; nothing is retried until the next run.
// Main thread. Runs still waiting on the host when this object is destroyed end quietly.
class HotkeySynchronizer : public QObject {
    Q_OBJECT
    // The registered map as "ACCELERATOR -> action" texts, in registration order.
    Q_PROPERTY(QStringList shortcuts READ shortcuts NOTIFY registeredChanged)
    // What the host refused since the last run began: "ACCELERATOR: reason" texts, in order
    // ("all: reason" for the release of all).
    Q_PROPERTY(QStringList refused READ refused NOTIFY refusedChanged)
public:
    using Handler = std::function<void()>;
    using Registered = QList<QPair<QString, QString>>;

    // quitApp, increaseOpacity, decreaseOpacity, toggleBackground, toggleStatsOverlay: the
    // actions registered with the host, in this order (toggleAutoMinimize has a handler but is
    // never registered).
    static const QStringList &configurableActions();

    // `host` is borrowed and must outlive this object.
    explicit HotkeySynchronizer(HotkeyHost &host, QObject *parent = nullptr);
    ~HotkeySynchronizer() override;

    // The handler run when the action's hotkey is pressed. An action without one is logged
    // and not registered.
    void setHandler(const QString &action, Handler handler);

    // One synchronisation with `config` (action -> accelerator text, or null / empty for
    // none). Completes when the run has finished or stopped; never throws.
    QCoro::Task<void> syncHotkeys(QVariantMap config);
    // Empties the registered map, then asks the host to unregister all hotkeys (which it
    // refuses; the rejection is logged). Never throws.
    QCoro::Task<void> releaseAll();

    Registered registered() const;
    QStringList shortcuts() const;
    int syncToken() const;
    QStringList refused() const;

Q_SIGNALS:
    // The registered map changed.
    void registeredChanged();
    void refusedChanged();

private:
    struct State;
    std::shared_ptr<State> _state;
    async::Scope _scope; // ends in the destructor: the state's owner reads null from then on
};

} // namespace vexmira::ui
