#include "adb/link_pump.h"

#include "core/async/detach.h"
#include "core/async/one_shot.h"
#include "core/async/wait_queue.h"
#include "core/error.h"

#include <QCoreApplication>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace vexmira::adb {

namespace {

qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs `call` on the main thread's event loop (at once when there is no application).
template <typename Call>
void postToMain(Call call)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
    else
        call();
}

QCoro::Task<void> writeDetached(std::shared_ptr<AdbLink> link, AdbPacket packet)
{
    try {
        co_await link->writePacket(std::move(packet));
    } catch (const std::exception &) {
        // The read loop sees a dead link.
    }
}

} // namespace

struct LinkPump::State {
    // Set once, before the read loop starts. Locked only on the link's thread or under
    // `mutex` while not `stopped`: the pump holds the link until it stopped.
    std::weak_ptr<AdbLink> link;
    QThread *linkThread = nullptr; // the thread the link runs on
    bool offMainThread = false;

    std::mutex mutex;
    std::deque<AdbPacket> toMain;
    bool ended = false;   // the read loop is over
    QString error;        // why, when it failed
    bool wakePosted = false;
    bool stopped = false; // the pump is going: nothing more is posted to the link
    struct Route {
        std::shared_ptr<StreamPipe> pipe;
        uint32_t receiveWindow = 0;
    };
    std::map<uint32_t, Route> routes;

    async::WaitQueue arrived; // main thread only

    // Any thread.
    void sendDetached(AdbPacket packet)
    {
        std::unique_lock lock(mutex);
        if (stopped)
            return;
        if (QThread::currentThread() == linkThread) {
            std::shared_ptr<AdbLink> l = link.lock();
            lock.unlock();
            if (l)
                async::detach(writeDetached(std::move(l), std::move(packet)), "ADB link writer");
            return;
        }
        std::shared_ptr<AdbLink> l = link.lock();
        if (!l)
            return;
        QMetaObject::invokeMethod(l.get(), [weak = link, packet = std::move(packet)]() mutable {
            if (std::shared_ptr<AdbLink> l = weak.lock())
                async::detach(writeDetached(std::move(l), std::move(packet)), "ADB link writer");
        }, Qt::QueuedConnection);
    }

    bool isStopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }

    // Under `mutex`.
    void wakeMainLocked(const std::shared_ptr<State> &self)
    {
        if (wakePosted || !offMainThread)
            return;
        wakePosted = true;
        postToMain([self] {
            {
                std::lock_guard lock(self->mutex);
                self->wakePosted = false;
            }
            self->arrived.wakeAll();
        });
    }

    // Link's thread. False (with `error` set) when a pipe's window was overrun.
    bool deliver(const std::shared_ptr<State> &self, AdbPacket packet, qint64 arrivedUs)
    {
        std::shared_ptr<StreamPipe> pipe;
        StreamPipe::Pushed pushed;
        {
            std::lock_guard lock(mutex);
            auto it = packet.is(AdbCommand::Write) ? routes.find(packet.arg1) : routes.end();
            if (it == routes.end()) {
                toMain.push_back(std::move(packet));
                wakeMainLocked(self);
                return true;
            }
            // Pushed under the lock: route() must not slip queued chunks in behind it.
            pipe = it->second.pipe;
            pushed = pipe->push(std::move(packet.payload), arrivedUs, it->second.receiveWindow);
            if (!pushed.accepted) {
                error = overrun(packet.arg1);
                return false;
            }
        }
        if (pushed.acknowledgeBytes >= 0)
            pipe->acknowledge(pushed.acknowledgeBytes);
        pipe->notify();
        return true;
    }

    static QString overrun(uint32_t localId)
    {
        return QStringLiteral("WRTE beyond the flow-control window on local socket id: %1").arg(localId);
    }

    void endReading(const std::shared_ptr<State> &self, const QString &failure)
    {
        std::lock_guard lock(mutex);
        ended = true;
        if (error.isEmpty())
            error = failure;
        wakeMainLocked(self);
    }
};

std::shared_ptr<LinkPump> LinkPump::create(std::shared_ptr<AdbLink> link)
{
    std::shared_ptr<LinkPump> pump(new LinkPump(std::move(link)));
    std::shared_ptr<State> state = pump->_state;
    std::shared_ptr<AdbLink> reading = pump->_link;
    // A link on the main thread is read only when the multiplexer asks (readPacket()), one
    // packet at a time, as it always was.
    if (pump->_thread) {
        QMetaObject::invokeMethod(reading.get(), [state, reading] {
            async::detach(readLoop(state, reading), "ADB link reader");
        }, Qt::QueuedConnection);
    }
    return pump;
}

LinkPump::LinkPump(std::shared_ptr<AdbLink> link) : _link(std::move(link)), _state(std::make_shared<State>())
{
    _state->link = _link;
    _state->linkThread = QThread::currentThread();
    if (_link->runsOnLinkThread()) {
        _thread = new QThread;
        _thread->setObjectName(QStringLiteral("vexmira-link"));
        _link->moveTransportToThread(_thread);
        _state->linkThread = _thread;
        _state->offMainThread = true;
        _thread->start();
    }
}

LinkPump::~LinkPump()
{
    {
        std::lock_guard lock(_state->mutex);
        _state->stopped = true;
        _state->routes.clear();
    }
    if (!_thread)
        return;
    // The link's end wakes its reader and writers there, which finish at once; then it comes
    // back, so that its owners may destroy it here.
    QThread *mainThread = QThread::currentThread();
    AdbLink *link = _link.get();
    QMetaObject::invokeMethod(link, [link, mainThread] {
        link->dispose();
        link->moveTransportToThread(mainThread);
    }, Qt::BlockingQueuedConnection);
    _thread->quit();
    _thread->wait();
    delete _thread;
}

QCoro::Task<void> LinkPump::readLoop(std::shared_ptr<State> state, std::shared_ptr<AdbLink> link)
{
    QString error;
    try {
        for (;;) {
            std::optional<AdbPacket> packet = co_await link->readPacket();
            if (!packet)
                break;
            if (!state->deliver(state, std::move(*packet), steadyMicroseconds()))
                break;
        }
    } catch (const std::exception &e) {
        error = errorText(e);
        if (error.isEmpty())
            error = QStringLiteral("Connection failed");
    }
    state->endReading(state, error);
}

QCoro::Task<std::optional<AdbPacket>> LinkPump::readPacket()
{
    const std::shared_ptr<State> state = _state;
    if (!_thread) {
        const std::shared_ptr<AdbLink> link = _link;
        for (;;) {
            std::optional<AdbPacket> packet = co_await link->readPacket();
            if (!packet)
                co_return packet;
            {
                std::lock_guard lock(state->mutex);
                if (!state->error.isEmpty())
                    throw Error(state->error, ErrorKind::NetworkError);
            }
            if (!state->deliver(state, std::move(*packet), steadyMicroseconds()))
                throw Error(state->error, ErrorKind::NetworkError);
            std::lock_guard lock(state->mutex);
            if (!state->toMain.empty()) {
                AdbPacket next = std::move(state->toMain.front());
                state->toMain.pop_front();
                co_return next;
            }
        }
    }
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->toMain.empty()) {
                AdbPacket packet = std::move(state->toMain.front());
                state->toMain.pop_front();
                co_return packet;
            }
            if (state->ended) {
                if (!state->error.isEmpty())
                    throw Error(state->error, ErrorKind::NetworkError);
                co_return std::nullopt;
            }
        }
        co_await state->arrived.wait();
    }
}

QCoro::Task<void> LinkPump::writePacket(AdbPacket packet)
{
    if (!_thread) {
        std::shared_ptr<AdbLink> link = _link;
        co_await link->writePacket(std::move(packet));
        co_return;
    }
    async::OneShot<> done;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped)
            co_return;
        std::shared_ptr<AdbLink> link = _link;
        QMetaObject::invokeMethod(link.get(), [state = _state, link, packet = std::move(packet), done]() mutable {
            if (state->isStopped()) {
                postToMain([done] { done.set(); });
                return;
            }
            auto write = [](std::shared_ptr<AdbLink> link, AdbPacket packet, async::OneShot<> done) -> QCoro::Task<void> {
                std::exception_ptr failure;
                try {
                    co_await link->writePacket(std::move(packet));
                } catch (...) {
                    failure = std::current_exception();
                }
                postToMain([done, failure] { done.complete(failure); });
            };
            async::detach(write(std::move(link), std::move(packet), std::move(done)), "ADB link writer");
        }, Qt::QueuedConnection);
    }
    co_await done;
}

void LinkPump::sendDetached(AdbPacket packet)
{
    _state->sendDetached(std::move(packet));
}

std::function<void(AdbPacket)> LinkPump::detachedSender() const
{
    return [state = _state](AdbPacket packet) { state->sendDetached(std::move(packet)); };
}

void LinkPump::close()
{
    if (!_thread) {
        _link->close();
        return;
    }
    std::lock_guard lock(_state->mutex);
    if (_state->stopped)
        return;
    AdbLink *link = _link.get();
    // Also after the pump stopped: closing lets what was written go out first.
    QMetaObject::invokeMethod(link, [link] { link->close(); }, Qt::QueuedConnection);
}

void LinkPump::route(uint32_t localId, std::shared_ptr<StreamPipe> pipe, uint32_t receiveWindow)
{
    std::vector<qsizetype> acknowledgements;
    bool overrun = false;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped)
            return;
        // The stream's WRTEs already queued for the main thread go to the pipe first.
        std::deque<AdbPacket> others;
        for (AdbPacket &p : _state->toMain) {
            if (overrun || !p.is(AdbCommand::Write) || p.arg1 != localId) {
                others.push_back(std::move(p));
                continue;
            }
            const StreamPipe::Pushed pushed = pipe->push(std::move(p.payload), steadyMicroseconds(), receiveWindow);
            overrun = !pushed.accepted;
            if (pushed.acknowledgeBytes >= 0)
                acknowledgements.push_back(pushed.acknowledgeBytes);
        }
        _state->toMain = std::move(others);
        if (overrun) {
            // As the read loop would have: the connection is broken.
            if (_state->error.isEmpty())
                _state->error = State::overrun(localId);
        } else {
            _state->routes[localId] = State::Route{pipe, receiveWindow};
        }
    }
    if (overrun) {
        close();
        return;
    }
    for (qsizetype bytes : acknowledgements)
        pipe->acknowledge(bytes);
    pipe->notify();
}

void LinkPump::unroute(uint32_t localId)
{
    std::lock_guard lock(_state->mutex);
    _state->routes.erase(localId);
}

} // namespace vexmira::adb
