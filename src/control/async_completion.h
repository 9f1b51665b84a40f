#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>

namespace vexmira::control {

// A one-shot result that one coroutine awaits and other code completes later (an
// acknowledgement from the phone, a queued write). Shared by the waiter and the completer, so
// either may go first and either may be dropped first. Main thread only.
class AsyncCompletion {
public:
    AsyncCompletion() : _state(std::make_shared<State>()) {}

    // Completes the waiter, or the next co_await, with success or with `error`. Only the first
    // call counts. A waiting coroutine resumes inside this call.
    void complete(std::exception_ptr error = nullptr) const
    {
        if (_state->done)
            return;
        _state->done = true;
        _state->error = error;
        if (auto waiter = std::exchange(_state->waiter, {}))
            waiter.resume();
    }

    bool isDone() const { return _state->done; }
    bool sameAs(const AsyncCompletion &other) const { return _state == other._state; }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            void await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
            }
        };
        return Awaiter{_state};
    }

private:
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> _state;
};

} // namespace vexmira::control
