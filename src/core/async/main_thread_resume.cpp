#include "core/async/main_thread_resume.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <atomic>

namespace vexmira::async {

namespace {

std::atomic<int> expected{0};

} // namespace

void expectResumption()
{
    expected.fetch_add(1);
}

void resumeExpected(std::coroutine_handle<> h)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        expected.fetch_sub(1);
        h.resume();
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [h] {
            expected.fetch_sub(1);
            h.resume();
        },
        Qt::QueuedConnection);
}

namespace detail {

void runOnPool(std::function<void()> job)
{
    QThreadPool::globalInstance()->start(std::move(job));
}

} // namespace detail

bool finishResumptions(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // A pass runs what was posted before it; what the resumed coroutines post in turn (a
    // mutex passed on) waits for the next.
    int quietPasses = 0;
    while (quietPasses < 3) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (expected.load() > 0) {
            quietPasses = 0;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(2);
        } else {
            ++quietPasses;
        }
    }
    return true;
}

} // namespace vexmira::async
