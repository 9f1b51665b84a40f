#pragma once
// A lock for coroutines: one holder at a time, later callers wait their turn. Main thread.

#include "adb/wait_queue.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::adb {

class AsyncMutex {
public:
    // Releases the lock when destroyed.
    class Guard {
    public:
        explicit Guard(AsyncMutex *m) : _m(m) {}
        Guard(Guard &&o) noexcept : _m(o._m) { o._m = nullptr; }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        Guard &operator=(Guard &&) = delete;
        ~Guard()
        {
            if (_m)
                _m->unlock();
        }

    private:
        AsyncMutex *_m;
    };

    // Completes once the caller holds the lock; callers are served in arrival order.
    QCoro::Task<Guard> lock();
    bool isLocked() const { return _locked; }

private:
    void unlock();

    bool _locked = false;
    unsigned long long _nextTicket = 0;
    unsigned long long _serving = 0;
    WaitQueue _queue;
};

} // namespace vexmira::adb
