#pragma once
// Helpers for tests that drive coroutines from synchronous test bodies.

#include "core/error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace vexmira::test {

// How long runTask waits before it fails the test instead of hanging it.
constexpr std::chrono::milliseconds TaskLimit{60000};

namespace detail {

template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T> &result,
                          std::exception_ptr &failure, bool &done)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr &failure, bool &done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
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
    std::exception_ptr failure;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::capture(std::move(task), failure, done);
        detail::spinUntilDone(done);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        auto runner = detail::capture<T>(std::move(task), result, failure, done);
        detail::spinUntilDone(done);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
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
