#pragma once
// A result that is set once and awaited by any number of coroutines. Resume policy: see
// README.md.

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vexmira::async {

// Copies share one state, so the setter and the waiters may each go first and each be
// dropped first: a copy held by a waiter keeps the state alive. The first set() or fail()
// counts; waiters resume inside that call, in the order they started waiting, and later
// co_awaits complete at once. Main thread only.
template <typename T = void>
class OneShot {
    struct State;

public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    // Completes with `value`; returns false (and changes nothing) when already done.
    bool set(Value value = Value{}) const
    {
        if (_state->done)
            return false;
        _state->value = std::move(value);
        settle();
        return true;
    }
    // Completes with `error` (rethrown by every co_await); false when already done.
    bool fail(std::exception_ptr error) const
    {
        if (_state->done)
            return false;
        _state->error = std::move(error);
        settle();
        return true;
    }
    // fail(error) when there is one, else set().
    bool complete(std::exception_ptr error = nullptr) const
    {
        return error ? fail(std::move(error)) : set();
    }

    bool isDone() const { return _state->done; }
    bool failed() const { return _state->done && _state->error; }
    bool sameAs(const OneShot &other) const { return _state == other._state; }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{_state}; }

private:
    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    void settle() const
    {
        _state->done = true;
        auto state = _state; // a waiter may drop the last other copy
        for (auto h : std::exchange(state->waiters, {}))
            h.resume();
    }

    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace vexmira::async
