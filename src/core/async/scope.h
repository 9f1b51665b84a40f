#pragma once
// The coroutines an owner starts and nobody awaits, and how they learn that their owner has
// gone. Ownership rules: see README.md.

#include "core/error.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::async {

class Scope;

namespace detail {

struct ScopeState {
    bool ended = false;
    bool toldEnded = false; // ended() was emitted
    int running = 0;        // spawned tasks that have not finished
    Scope *scope = nullptr; // null once the Scope object is destroyed
};

} // namespace detail

// A pointer to an owner that reads null once the owner's scope has ended. A coroutine that
// nobody awaits holds one instead of `this`, and checks it after every co_await before it
// touches the owner. Copies share the scope's state, so they may outlive the owner.
template <typename T>
class Scoped {
public:
    Scoped() = default;

    T *get() const { return _state && !_state->ended ? _owner : nullptr; }
    T *operator->() const { return get(); }
    T &operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    friend class Scope;
    Scoped(std::shared_ptr<detail::ScopeState> state, T *owner) : _state(std::move(state)), _owner(owner) {}

    std::shared_ptr<detail::ScopeState> _state;
    T *_owner = nullptr;
};

// The one lifetime of the coroutines an owner starts without awaiting them (pipelines,
// watchers, the work behind a button). The owner holds one Scope member and ends it in its
// dispose() or destructor; from then on every Scoped<> taken from it reads null, so no task
// resumes into the owner. Ending is synchronous and cancels no coroutine frame: a task still
// suspended wakes when what it waits for completes (the owner closes its streams and queues
// as it ends, so they wake at once) and returns on finding its owner gone.
//
// A failure that escapes a task is never lost: it is logged (category "vexmira.async") with
// the task's name, and, while the scope has not ended, emitted as failed() for the owner to
// tell the user. Main thread only.
class Scope : public QObject {
    Q_OBJECT

public:
    explicit Scope(QObject *parent = nullptr);
    // Ends the scope without signals: the owner being destroyed must not be called back.
    ~Scope() override;

    // Runs `task` (already started: QCoro tasks are eager) to its end. `name` is a string
    // literal naming the task in its failures. A task spawned after end() still runs; its
    // Scoped<> pointers read null from the start.
    void spawn(QCoro::Task<void> task, const char *name);
    // The same for a task with a result nobody reads.
    template <typename T>
    void spawn(QCoro::Task<T> task, const char *name)
    {
        spawn(dropResult(std::move(task)), name);
    }

    // `owner` while this scope lasts (see Scoped).
    template <typename T>
    Scoped<T> ref(T *owner) const
    {
        return Scoped<T>(_state, owner);
    }

    // Ends the scope: every Scoped<> reads null at once, failed() is no longer emitted, and
    // ended() follows once the last task has finished (inside this call when none runs).
    // Later calls do nothing.
    void end();
    bool isEnded() const { return _state->ended; }
    // Tasks spawned here that have not finished.
    int running() const { return _state->running; }

Q_SIGNALS:
    // A task failed; `task` is the name it was spawned with. Not emitted once ended.
    void failed(const QString &task, const vexmira::Error &error);
    // Once: end() was called and every task spawned here has finished.
    void ended();

private:
    template <typename T>
    static QCoro::Task<void> dropResult(QCoro::Task<T> task)
    {
        co_await std::move(task);
    }
    static QCoro::Task<void> supervise(std::shared_ptr<detail::ScopeState> state, QCoro::Task<void> task,
                                       const char *name);

    std::shared_ptr<detail::ScopeState> _state;
};

} // namespace vexmira::async
