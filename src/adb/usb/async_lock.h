#pragma once
// A first-come-first-served lock for coroutines on one thread: the writers of a link take it
// so that one packet's transfers never interleave with another's.

#include <QCoreApplication>

#include <coroutine>
#include <deque>
#include <utility>

namespace vexmira::adb::usb {

// Main thread only. lock() is awaited; unlock() hands the lock to the oldest waiter, which
// resumes from the event loop (not inside unlock(), so a long queue never deepens the stack).
// A waiter resumed after the lock's owner is gone must not touch the lock.
class AsyncLock {
public:
    struct Awaiter {
        AsyncLock &lock;
        bool await_ready() const noexcept
        {
            if (lock._held)
                return false;
            lock._held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { lock._waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    Awaiter lock() { return Awaiter{*this}; }

    void unlock()
    {
        if (_waiters.empty()) {
            _held = false;
            return;
        }
        // The lock passes straight to the next waiter; _held stays set.
        auto next = _waiters.front();
        _waiters.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    // Resumes every waiter (from the event loop) without handing the lock on: for an owner
    // that is closing, whose waiters then see it closed and return.
    void releaseAll()
    {
        for (auto waiter : std::exchange(_waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    bool isHeld() const { return _held; }

private:
    bool _held = false;
    std::deque<std::coroutine_handle<>> _waiters;
};

// Releases an AsyncLock when it goes out of scope, also when the holder throws.
class AsyncLockGuard {
public:
    explicit AsyncLockGuard(AsyncLock &lock) : _lock(lock) {}
    ~AsyncLockGuard() { _lock.unlock(); }
    AsyncLockGuard(const AsyncLockGuard &) = delete;
    AsyncLockGuard &operator=(const AsyncLockGuard &) = delete;

private:
    AsyncLock &_lock;
};

} // namespace vexmira::adb::usb
