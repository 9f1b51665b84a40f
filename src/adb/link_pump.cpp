#include "adb/link_pump.h"

#include "core/async/one_shot.h"
#include "core/async/scope.h"
#include "core/async/thread_notifier.h"
#include "core/async/wait_queue.h"
#include "core/error.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace vexmira::adb {

namespace {

QString overrun(uint32_t localId)
{
    return QStringLiteral("WRTE beyond the flow-control window on local socket id: %1").arg(localId);
}

} // namespace

struct LinkPump::State {
    // Set before the link's thread starts.
    std::weak_ptr<AdbLink> link; // locked on the link's thread only
    QThread *linkThread = nullptr;
    QThread *mainThread = nullptr;
    async::ThreadNotifier *toMain = nullptr; // lives on the main thread
    async::ThreadNotifier *toLink = nullptr; // lives on the link's thread
    // The pump's, for the read loop and the writers; touched on the link's thread only while
    // it runs (the pump outlives the thread).
    async::Scope *linkScope = nullptr;

    std::mutex mutex;
    // Link's thread to main thread.
    std::deque<AdbPacket> packets;
    bool ended = false; // the read loop is over
    QString error;      // why, when it failed
    std::deque<std::pair<quint64, std::exception_ptr>> written; // finished writes with a waiter
    // Any thread to link's thread: packets to write (ticket 0: nobody waits), or a close (no
    // packet), in order.
    struct Outgoing {
        std::optional<AdbPacket> packet;
        quint64 ticket = 0;
    };
    std::deque<Outgoing> outbox;
    bool stopped = false; // the pump is going: nothing more is accepted
    bool started = false; // the link is on its thread (which reads it) or stays on this one
    struct Route {
        std::shared_ptr<StreamPipe> pipe;
        uint32_t receiveWindow = 0;
    };
    std::map<uint32_t, Route> routes;

    // Main thread only.
    async::WaitQueue arrived;
    std::map<quint64, async::OneShot<>> waitingWrites;
    quint64 nextTicket = 1;

    // Main thread: serveMain() runs. What it wakes may drop the pump's last owner, so the
    // state and the notifier that called it outlive that call.
    bool servingMain = false;

    bool onLinkThread() const { return QThread::currentThread() == linkThread; }

    // Link's thread. False (with `error` set) when a pipe's window was overrun.
    bool deliver(AdbPacket packet, qint64 arrivedUs)
    {
        std::shared_ptr<StreamPipe> pipe;
        StreamPipe::Pushed pushed;
        {
            std::lock_guard lock(mutex);
            auto it = packet.is(AdbCommand::Write) ? routes.find(packet.arg1) : routes.end();
            if (it == routes.end()) {
                packets.push_back(std::move(packet));
                toMain->notify();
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

    void endReading(const QString &failure)
    {
        std::lock_guard lock(mutex);
        ended = true;
        if (error.isEmpty())
            error = failure;
        toMain->notify();
    }

    // Link's thread: writes and closes as asked, or ends the link and this thread.
    void serveLink(const std::shared_ptr<State> &self)
    {
        std::deque<Outgoing> work;
        bool stopping;
        {
            std::lock_guard lock(mutex);
            if (!started)
                return; // the link's thread serves the outbox once it runs
            work = std::exchange(outbox, {});
            stopping = stopped;
        }
        std::shared_ptr<AdbLink> l = link.lock();
        if (!l)
            return;
        if (stopping) {
            // The end wakes the link's reader and writers here, which finish at once; then the
            // link goes back to the main thread, whose owners destroy it there.
            l->dispose();
            l->moveTransportToThread(mainThread);
            if (linkThread != mainThread)
                linkThread->quit();
            return;
        }
        for (Outgoing &o : work) {
            if (o.packet)
                linkScope->spawn(write(self, l, std::move(*o.packet), o.ticket), "ADB link writer");
            else
                l->close();
        }
    }

    static QCoro::Task<void> write(std::shared_ptr<State> self, std::shared_ptr<AdbLink> link,
                                   AdbPacket packet, quint64 ticket)
    {
        std::exception_ptr failure;
        try {
            co_await link->writePacket(std::move(packet));
        } catch (...) {
            failure = std::current_exception(); // dropped without a waiter: the reader sees a dead link
        }
        if (ticket == 0)
            co_return;
        std::lock_guard lock(self->mutex);
        if (self->stopped)
            co_return; // the waiter was let go already
        self->written.emplace_back(ticket, failure);
        self->toMain->notify();
    }

    // Main thread: finished writes complete their waiters, the reader looks again.
    void serveMain()
    {
        std::deque<std::pair<quint64, std::exception_ptr>> done;
        {
            std::lock_guard lock(mutex);
            done = std::exchange(written, {});
        }
        for (auto &[ticket, failure] : done) {
            auto it = waitingWrites.find(ticket);
            if (it == waitingWrites.end())
                continue;
            const async::OneShot<> waiter = it->second;
            waitingWrites.erase(it);
            waiter.complete(failure);
        }
        arrived.wakeAll();
    }

    // Any thread.
    void send(AdbPacket packet, quint64 ticket)
    {
        std::unique_lock lock(mutex);
        if (stopped)
            return;
        if (ticket == 0 && onLinkThread()) {
            lock.unlock();
            if (std::shared_ptr<AdbLink> l = link.lock())
                linkScope->spawn(write(nullptr, std::move(l), std::move(packet), 0), "ADB link writer");
            return;
        }
        outbox.push_back({std::move(packet), ticket});
        toLink->notify();
    }
};

std::shared_ptr<LinkPump> LinkPump::create(std::shared_ptr<AdbLink> link)
{
    return std::shared_ptr<LinkPump>(new LinkPump(std::move(link)));
}

LinkPump::LinkPump(std::shared_ptr<AdbLink> link) : _link(std::move(link)), _state(std::make_shared<State>())
{
    State *state = _state.get();
    state->link = _link;
    state->mainThread = QThread::currentThread();
    state->linkScope = &_linkScope;
    state->linkThread = state->mainThread;
    std::weak_ptr<State> weak = _state;
    state->toMain = new async::ThreadNotifier([weak] {
        std::shared_ptr<State> s = weak.lock();
        if (!s)
            return;
        s->servingMain = true;
        s->serveMain();
        s->servingMain = false;
    });
    state->toLink = new async::ThreadNotifier([weak] {
        if (std::shared_ptr<State> s = weak.lock())
            s->serveLink(s);
    });
    state->started = true;
    if (!_link->runsOnLinkThread())
        return; // read only when the multiplexer asks, one packet at a time, as it always was
    state->started = false;
    state->linkThread = nullptr; // until it runs, everything waits in the outbox
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("vexmira-link"));
    // The move waits for the event loop: the multiplexer may be made from inside one of the
    // socket's own signals (the handshake's last read resumes in readyRead), and a socket
    // moved under its own emission never gets its read notifications back.
    QMetaObject::invokeMethod(this, &LinkPump::startThread, Qt::QueuedConnection);
}

void LinkPump::startThread()
{
    State *state = _state.get();
    _link->moveTransportToThread(_thread);
    state->toLink->moveToThread(_thread);
    {
        std::lock_guard lock(state->mutex);
        state->linkThread = _thread;
        state->started = true;
    }
    // Everything the new thread needs is set before it starts.
    QObject::connect(_thread, &QThread::started, _thread, [shared = _state, reading = _link] {
        shared->linkScope->spawn(readLoop(shared, reading), "ADB link reader");
        shared->toLink->notify(); // what was asked for meanwhile
    }, Qt::DirectConnection);
    _thread->start();
}

LinkPump::~LinkPump()
{
    {
        std::lock_guard lock(_state->mutex);
        _state->stopped = true;
        _state->routes.clear();
        if (_thread)
            _state->toLink->notify();
    }
    if (_thread) {
        if (_thread->isRunning() || _thread->isFinished())
            _thread->wait(); // the link's thread never waits for this one
        delete _thread;
    }
    _linkScope.end();
    delete _state->toLink;
    if (_state->servingMain)
        _state->toMain->deleteLater(); // it is calling serveMain(), which destroyed the pump
    else
        delete _state->toMain;
    // Writes still under way are let go (the link is gone with the pump).
    for (auto &[ticket, waiter] : std::exchange(_state->waitingWrites, {}))
        waiter.set();
}

QCoro::Task<void> LinkPump::readLoop(std::shared_ptr<State> state, std::shared_ptr<AdbLink> link)
{
    QString error;
    try {
        for (;;) {
            std::optional<AdbPacket> packet = co_await link->readPacket();
            if (!packet)
                break;
            if (!state->deliver(std::move(*packet), StreamPipe::nowUs()))
                break;
        }
    } catch (const std::exception &e) {
        error = errorText(e);
        if (error.isEmpty())
            error = QStringLiteral("Connection failed");
    }
    state->endReading(error);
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
            bool accepted = false;
            {
                // Packets for the main thread go through the same sorting, and come back here.
                std::lock_guard lock(state->mutex);
                if (!state->error.isEmpty())
                    throw Error(state->error, ErrorKind::NetworkError);
                if (!packet->is(AdbCommand::Write) || !state->routes.count(packet->arg1))
                    co_return packet;
            }
            accepted = state->deliver(std::move(*packet), StreamPipe::nowUs());
            if (!accepted)
                throw Error(state->error, ErrorKind::NetworkError);
        }
    }
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->packets.empty()) {
                AdbPacket packet = std::move(state->packets.front());
                state->packets.pop_front();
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
    const std::shared_ptr<State> state = _state;
    const quint64 ticket = state->nextTicket++;
    async::OneShot<> done;
    state->waitingWrites.emplace(ticket, done);
    state->send(std::move(packet), ticket);
    co_await done;
}

void LinkPump::sendDetached(AdbPacket packet)
{
    _state->send(std::move(packet), 0);
}

std::function<void(AdbPacket)> LinkPump::detachedSender() const
{
    return [state = _state](AdbPacket packet) { state->send(std::move(packet), 0); };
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
    _state->outbox.push_back({});
    _state->toLink->notify();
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
        for (AdbPacket &p : _state->packets) {
            if (overrun || !p.is(AdbCommand::Write) || p.arg1 != localId) {
                others.push_back(std::move(p));
                continue;
            }
            const StreamPipe::Pushed pushed = pipe->push(std::move(p.payload), StreamPipe::nowUs(), receiveWindow);
            overrun = !pushed.accepted;
            if (pushed.acknowledgeBytes >= 0)
                acknowledgements.push_back(pushed.acknowledgeBytes);
        }
        _state->packets = std::move(others);
        if (overrun) {
            // As the read loop would have: the connection is broken.
            if (_state->error.isEmpty())
                _state->error = adb::overrun(localId);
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
