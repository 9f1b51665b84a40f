#pragma once
// Runs a coroutine to its end from a synchronous test body, rethrowing its failure. A task that
// does not finish within a generous limit fails the test instead of hanging it.

#include "core/error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace vexmira::adb::usb::test {

constexpr int TaskLimitMs = 60000;

template<typename T>
QCoro::Task<void> captureTask(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &failure, bool &done)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<void> captureTask(QCoro::Task<void> task, std::exception_ptr &failure, bool &done)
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
    while (!done && t.elapsed() < TaskLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!done)
        throw Error(QStringLiteral("test task did not finish"));
}

template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    std::exception_ptr failure;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = captureTask(std::move(task), failure, done);
        spinUntilDone(done);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        auto runner = captureTask<T>(std::move(task), result, failure, done);
        spinUntilDone(done);
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }
}

} // namespace vexmira::adb::usb::test
