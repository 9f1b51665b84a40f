#pragma once
// Resuming a coroutine on the main thread, from its event loop, whatever thread asks: a USB
// transfer's completion on libusb's thread, a worker thread's result. Such resumptions are
// counted from the moment the work starts; when the event loop has ended with some of them
// still to come (the program ends while a transfer is being cancelled, or a device closed on
// a worker), finishResumptions() runs them, so that their coroutines end and free what they
// hold.

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

namespace vexmira::async {

// Any thread: work has started elsewhere that will end in resumeExpected().
void expectResumption();

// Any thread: the work announced by expectResumption() is done; `h` resumes on the main
// thread from its event loop (on the calling thread when there is no application object).
void resumeExpected(std::coroutine_handle<> h);

// Main thread, once the event loop has ended: runs the resumptions posted so far and those
// still expected as they arrive, for at most `limit`, and the event loop's other posted calls
// with them. False when some did not arrive in time.
bool finishResumptions(std::chrono::milliseconds limit);

namespace detail {

// Any thread: runs `job` on a thread of the global pool.
void runOnPool(std::function<void()> job);

template <typename R>
struct WorkerHop {
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::function<R()> work;
    std::optional<Value> value;
    std::exception_ptr error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        expectResumption();
        runOnPool([this, h] {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    value.emplace();
                } else {
                    value.emplace(work());
                }
            } catch (...) {
                error = std::current_exception();
            }
            resumeExpected(h);
        });
    }
    R await_resume()
    {
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*value);
    }
};

} // namespace detail

// Main thread: runs `work` on a pool thread and resumes on the main thread, from its event
// loop, with what it returned (or rethrows what it threw), counted for finishResumptions().
// The one way to move blocking work (a file on a slow mount, a key generation, a blocking
// libusb call) off the main thread. `work` is a named callable that outlives the co_await:
// g++ 12 destroys a lambda converted inside a co_await expression twice
// (tests/core/coroutine_faults: lambda_argument).
template <typename Work>
QCoro::Task<std::invoke_result_t<Work &>> onWorkerThread(Work &work)
{
    using R = std::invoke_result_t<Work &>;
    detail::WorkerHop<R> hop{std::function<R()>(std::ref(work)), std::nullopt, nullptr};
    if constexpr (std::is_void_v<R>)
        co_await hop;
    else
        co_return co_await hop;
}

} // namespace vexmira::async
