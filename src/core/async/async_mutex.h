#pragma once
// A lock for coroutines: one holder at a time, later callers wait their turn.

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace vexmira::async {

// First come, first served: unlock hands the lock straight to the oldest waiter (no one can
// take it in between). Resume policy: the mutex resumes a waiter from the event loop, never
// inside the call that unlocks or closes, so the holder that lets go runs on to its next
// suspension first (its caller sees its writes complete in call order) and a long queue
// never deepens the stack. close() (also run by the destructor) hands every waiter an empty
// guard and makes later lock() calls return one at once, so a waiter never needs the mutex's
// owner to still exist. Main thread only, with a QCoreApplication.
class AsyncMutex {
    struct State {
        bool locked = false;
        bool closed = false;
        std::deque<std::coroutine_handle<>> waiters;
    };

public:
    // Holds the lock until destroyed or unlock(). It shares the mutex's state, so it stays
    // safe to destroy after the mutex (and its owner) are gone. Empty when the mutex was
    // closed before the lock was obtained: test it before going on.
    class [[nodiscard]] Guard {
    public:
        Guard() = default;
        Guard(Guard &&o) noexcept : _state(std::exchange(o._state, nullptr)) {}
        Guard &operator=(Guard &&o) noexcept
        {
            if (this != &o) {
                unlock();
                _state = std::exchange(o._state, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        explicit operator bool() const { return _state != nullptr; }
        void unlock()
        {
            if (auto state = std::exchange(_state, nullptr))
                AsyncMutex::release(*state);
        }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept
        {
            if (state->closed)
                return true;
            if (state->locked)
                return false;
            state->locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        Guard await_resume() const { return state->closed ? Guard() : Guard(state); }
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;
    ~AsyncMutex() { close(); }

    // `Guard g = co_await mutex.lock();` completes once the caller holds the lock (the guard
    // is then non-empty) or the mutex is closed (empty guard).
    Awaiter lock() { return Awaiter{_state}; }
    bool isLocked() const { return _state->locked; }
    bool isClosed() const { return _state->closed; }

    // Ends the mutex's use: the waiters resume (from the event loop) with empty guards. A
    // holder keeps its guard until it lets go. Idempotent.
    void close();

private:
    static void release(State &state);

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace vexmira::async
