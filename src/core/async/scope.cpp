/*
 * Runs tasks without an awaiter, counts them, and reports their failures and the end of the last
 * one. The count and flags live in a shared state that each supervisor holds, so a task may
 * outlast the scope; it then emits nothing.
 */
#include "core/async/scope.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAsync, "vexmira.async")

namespace vexmira::async {

Scope::Scope(QObject *parent)
    : QObject(parent)
    , _state(std::make_shared<detail::ScopeState>())
{
    _state->scope = this;
}

Scope::~Scope()
{
    _state->ended = true;
    _state->toldEnded = true;
    _state->scope = nullptr;
}

void Scope::spawn(QCoro::Task<void> task, const char *name)
{
    // Counted before the start, because a task that never suspends finishes, and is counted off,
    // inside the supervise call.
    ++_state->running;
    supervise(_state, std::move(task), name);
}

void Scope::end()
{
    if (_state->ended)
        return;
    _state->ended = true;
    if (_state->running == 0) {
        _state->toldEnded = true;
        Q_EMIT ended();
    }
}

QCoro::Task<void> Scope::supervise(std::shared_ptr<detail::ScopeState> state, QCoro::Task<void> task,
                                   const char *name)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // Counted off before failed() is emitted: if its handler calls end() after the last task,
    // end() finds 0 and emits ended() itself, and toldEnded prevents a second one below.
    --state->running;
    if (failure) {
        std::optional<Error> error;
        try {
            std::rethrow_exception(failure);
        } catch (const Error &e) {
            error = e;
        } catch (const std::exception &e) {
            error = Error(errorText(e));
        } catch (...) {
            error = Error(QStringLiteral("unknown failure"));
        }
        qCWarning(lcAsync).noquote() << "Unhandled failure in" << name << "task:" << error->message();
        // The handler may end or destroy the scope.
        if (!state->ended && state->scope)
            Q_EMIT state->scope->failed(QString::fromUtf8(name), *error);
    }
    if (state->ended && state->running == 0 && !state->toldEnded && state->scope) {
        state->toldEnded = true;
        Q_EMIT state->scope->ended();
    }
}

} // namespace vexmira::async
