/*
 * Hands each caller a ticket; unlock() wakes the waiters, but only the one whose ticket equals
 * _serving goes on.
 */
#include "adb/async_mutex.h"

namespace vexmira::adb {

QCoro::Task<AsyncMutex::Guard> AsyncMutex::lock()
{
    const auto ticket = _nextTicket++;
    while (_locked || ticket != _serving)
        co_await _queue.wait();
    _locked = true;
    co_return Guard(this);
}

void AsyncMutex::unlock()
{
    _locked = false;
    ++_serving;
    _queue.wakeAll();
}

} // namespace vexmira::adb
