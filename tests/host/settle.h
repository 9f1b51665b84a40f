#pragma once
// Runs a task to its end from a synchronous test body and keeps its failure as text.
// (QCoro::waitFor never returns when the awaited task throws.)

#include "core/error.h"
#include "support/run_task.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <type_traits>

namespace vexmira::test {

template<typename T>
struct Settled {
    std::optional<T> value;
    QString error;
    bool done = false;
};

template<typename T>
Settled<T> settle(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    Settled<T> out;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            out.value = co_await std::move(task);
        } catch (const std::exception &e) {
            out.error = errorText(e);
        }
        out.done = true;
    };
    auto running = run();
    spinUntil([&] { return out.done; }, timeout);
    return out;
}

inline Settled<bool> settle(QCoro::Task<void> task,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    return settle(wrapped(std::move(task)), timeout);
}

} // namespace vexmira::test
