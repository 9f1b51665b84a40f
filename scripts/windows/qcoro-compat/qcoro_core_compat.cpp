// The out-of-line members of QCoro 0.8's QTimer and QThread awaiters, for the Windows SDK's
// QCoro built from headers alone.
#include "qcorosignal.h"
#include "qcorothread.h"
#include "qcorotimer.h"

#include <QThread>

namespace QCoro::detail {

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer *timer) : mTimer(timer) {}

QCoroTimer::WaitForTimeoutOperation::WaitForTimeoutOperation(QTimer &timer) : mTimer(&timer) {}

bool QCoroTimer::WaitForTimeoutOperation::await_ready() const noexcept
{
    return !mTimer || !mTimer->isActive();
}

void QCoroTimer::WaitForTimeoutOperation::await_suspend(std::coroutine_handle<> awaitingCoroutine)
{
    mConn = QObject::connect(mTimer, &QTimer::timeout, mTimer, [this, awaitingCoroutine]() mutable {
        QObject::disconnect(mConn);
        awaitingCoroutine.resume();
    });
}

void QCoroTimer::WaitForTimeoutOperation::await_resume() const {}

QCoroTimer::QCoroTimer(QTimer *timer) : mTimer(timer) {}

Task<void> QCoroTimer::waitForTimeout() const
{
    if (mTimer && mTimer->isActive())
        co_await WaitForTimeoutOperation(mTimer.data());
}

QCoroThread::QCoroThread(QThread *thread) : mThread(thread) {}

// The signal's awaiter connects before the state is checked, so a thread that starts or ends
// in between is still seen (the signal then arrives queued and is ignored).
Task<bool> QCoroThread::waitForStarted(std::chrono::milliseconds timeout)
{
    if (!mThread)
        co_return false;
    auto started = qCoro(mThread.data(), &QThread::started, timeout);
    if (mThread->isRunning() || mThread->isFinished())
        co_return true;
    co_return (co_await started).has_value();
}

Task<bool> QCoroThread::waitForFinished(std::chrono::milliseconds timeout)
{
    if (!mThread)
        co_return false;
    auto finished = qCoro(mThread.data(), &QThread::finished, timeout);
    if (mThread->isFinished())
        co_return true;
    co_return (co_await finished).has_value();
}

} // namespace QCoro::detail
