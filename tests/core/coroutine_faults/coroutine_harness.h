#pragma once
// A minimal coroutine task and a value that records its own lifetime, for the reduced
// reproducers of compiler faults. No Qt: each reproducer is plain C++20.

#include <coroutine>
#include <deque>
#include <exception>
#include <set>
#include <utility>

namespace vexmira::test::faults {

// Suspends until drain() resumes it, as a reply from the event loop would.
inline std::deque<std::coroutine_handle<>> &pending()
{
    static std::deque<std::coroutine_handle<>> queue;
    return queue;
}
struct Later {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { pending().push_back(h); }
    void await_resume() const noexcept {}
};
inline void drain()
{
    while (!pending().empty()) {
        const auto h = pending().front();
        pending().pop_front();
        h.resume();
    }
}

// An eager task returning T; the awaiting coroutine resumes when it finishes.
template<typename T>
class Task {
public:
    struct promise_type {
        T value{};
        std::coroutine_handle<> continuation;
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept
        {
            struct Resume {
                bool await_ready() const noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept
                {
                    const auto next = h.promise().continuation;
                    return next ? next : std::noop_coroutine();
                }
                void await_resume() const noexcept {}
            };
            return Resume{};
        }
        template<typename U>
        void return_value(U &&v) { value = std::forward<U>(v); }
        void unhandled_exception() { std::terminate(); }
    };

    explicit Task(std::coroutine_handle<promise_type> h) : _h(h) {}
    Task(Task &&o) noexcept : _h(std::exchange(o._h, {})) {}
    ~Task()
    {
        if (_h)
            _h.destroy();
    }

    bool await_ready() const noexcept { return _h.done(); }
    void await_suspend(std::coroutine_handle<> awaiting) { _h.promise().continuation = awaiting; }
    T await_resume() { return std::move(_h.promise().value); }
    bool done() const { return _h.done(); }

private:
    std::coroutine_handle<promise_type> _h;
};

// Records every construction and destruction by address: a second destruction, or a read of
// a destroyed value, is noted instead of corrupting memory, so a fault fails a check rather
// than crashing the test.
struct Tracked {
    static std::set<const Tracked *> &live()
    {
        static std::set<const Tracked *> set;
        return set;
    }
    static int &faults()
    {
        static int count = 0;
        return count;
    }

    int value = 7;
    Tracked() { live().insert(this); }
    explicit Tracked(int v) : value(v) { live().insert(this); }
    Tracked(const Tracked &o) : value(o.read()) { live().insert(this); }
    ~Tracked()
    {
        if (live().erase(this) == 0)
            ++faults(); // destroyed twice
    }
    Tracked &operator=(const Tracked &o)
    {
        value = o.read();
        return *this;
    }
    int read() const
    {
        if (!live().count(this))
            ++faults(); // used after its destruction
        return value;
    }
};

} // namespace vexmira::test::faults
