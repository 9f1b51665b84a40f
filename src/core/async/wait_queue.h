#pragma once
// Coroutines that wait for a state change, woken together. Resume policy: see README.md.

#include <coroutine>
#include <vector>

namespace vexmira::async {

// A list of suspended coroutines. `co_await queue.wait()` suspends until the next wakeAll(),
// which resumes every waiter synchronously, in the order they started waiting. Waiters
// re-check their condition after waking (a state changed, not necessarily theirs).
//
// Owners wake every waiter when they close or dispose, before they are destroyed: a
// coroutine left waiting in a destroyed queue is never resumed. Main thread only.
class WaitQueue {
public:
    WaitQueue() = default;
    WaitQueue(const WaitQueue &) = delete;
    WaitQueue &operator=(const WaitQueue &) = delete;
    ~WaitQueue() = default;

    struct Awaiter {
        WaitQueue *queue;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { queue->_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    Awaiter wait() { return Awaiter{this}; }

    // Resumes the current waiters; coroutines that start waiting meanwhile wait for the
    // next call.
    void wakeAll()
    {
        if (_waiters.empty())
            return;
        std::vector<std::coroutine_handle<>> current;
        current.swap(_waiters);
        for (auto h : current)
            h.resume();
    }

    bool hasWaiters() const { return !_waiters.empty(); }

private:
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace vexmira::async
