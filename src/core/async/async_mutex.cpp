#include "core/async/async_mutex.h"

#include <QCoreApplication>

namespace vexmira::async {

namespace {

void resumeFromEventLoop(std::coroutine_handle<> waiter)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        waiter.resume();
        return;
    }
    QMetaObject::invokeMethod(app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

} // namespace

void AsyncMutex::close()
{
    _state->closed = true;
    for (auto waiter : std::exchange(_state->waiters, {}))
        resumeFromEventLoop(waiter);
}

void AsyncMutex::release(State &state)
{
    if (state.waiters.empty() || state.closed) {
        state.locked = false;
        return;
    }
    // Handed on: `locked` stays set for the next holder.
    auto next = state.waiters.front();
    state.waiters.pop_front();
    resumeFromEventLoop(next);
}

} // namespace vexmira::async
