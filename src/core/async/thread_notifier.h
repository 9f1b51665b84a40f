#pragma once
// Waking one thread's event loop from any thread, with nothing carried across.

#include <QObject>

#include <atomic>
#include <functional>

namespace vexmira::async {

// Calls `callback` on the thread the notifier lives on (moveToThread() it there), from that
// thread's event loop, after notify(). Notifications that come while one is pending are one
// call. Whatever the callback needs from other threads it takes from a lock-protected queue
// of its owner: the wake-up itself carries no data, so every hand-over between threads goes
// through a lock that ThreadSanitizer sees (Qt's own event queue locks are not seen by it).
//
// notify() may be called on any thread while the notifier exists; the callback is set at
// construction and runs on the notifier's thread only. Destroy it on its own thread, or on
// any thread once its thread has finished (or with deleteLater()).
class ThreadNotifier : public QObject {
    Q_OBJECT
public:
    explicit ThreadNotifier(std::function<void()> callback) : _callback(std::move(callback)) {}

    void notify()
    {
        if (!_pending.exchange(true))
            QMetaObject::invokeMethod(this, "run", Qt::QueuedConnection);
    }

private:
    Q_INVOKABLE void run()
    {
        _pending = false;
        _callback();
    }

    const std::function<void()> _callback;
    std::atomic<bool> _pending{false};
};

} // namespace vexmira::async
