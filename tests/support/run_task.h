#pragma once
// Helpers for tests that drive coroutines from synchronous test bodies.

#include "core/error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace vexmira::test {

// How long runTask waits before it fails the test instead of hanging it.
constexpr std::chrono::milliseconds TaskLimit{60000};

namespace detail {

// What the task ended with. Shared with the capturing coroutine: when runTask gives up
// waiting, the task still runs and finishes later, and must not write into runTask's
// finished stack frame (that corrupted the stack of whichever test ran next).
template<typename T>
struct Outcome {
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
};

template<>
struct Outcome<void> {
    std::exception_ptr failure;
    bool done = false;
};

template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->result.emplace(co_await std::move(task));
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
}

inline QCoro::Task<void> capture(QCoro::Task<void> task, std::shared_ptr<Outcome<void>> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    outcome->done = true;
}

inline void spinUntilDone(const bool &done)
{
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < TaskLimit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!done)
        throw Error(QStringLiteral("test task did not finish"));
}

} // namespace detail

// Runs the event loop until the task finishes and returns its result, rethrowing its failure.
// A task that does not finish within TaskLimit fails with "test task did not finish".
// (QCoro::waitFor is not used: it never returns when the task throws.)
template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::capture(std::move(task), outcome);
        detail::spinUntilDone(outcome->done);
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
    } else {
        auto runner = detail::capture<T>(std::move(task), outcome);
        detail::spinUntilDone(outcome->done);
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
        return std::move(*outcome->result);
    }
}

// Processes events until pred() holds or the timeout passes; returns pred().
inline bool spinUntil(const std::function<bool()> &pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

} // namespace vexmira::test
