#pragma once
// Helpers for tests that drive coroutines from synchronous test bodies.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace vexmira::test {

// Runs the event loop until the task finishes and returns its result (rethrowing its
// failure). The task must finish; tests that might hang wrap it with a timeout of their own.
template<typename T>
T runTask(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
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
