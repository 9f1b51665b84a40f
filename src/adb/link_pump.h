#pragma once
// Reads one connection's link on a thread of its own and hands its packets over.

#include "adb/adb_link.h"
#include "adb/stream_pipe.h"
#include "core/async/scope.h"

#include <QObject>
#include <QThread>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vexmira::adb {

// Between a StreamMux (main thread) and its link. A link that can run on another thread
// (AdbLink::runsOnLinkThread()) is moved to a "vexmira-link" thread of its own, with its own
// event loop, where its socket is read and written: a busy main thread then delays none of
// the link's reading. The pump there reads packet after packet and sorts them:
// - a WRTE for a stream whose chunks go to a StreamPipe (route()) is pushed to that pipe at
//   once, on the link's thread, and its consumer takes it from there;
// - every other packet goes to the main thread through a locked queue, in order, where the
//   multiplexer takes it with readPacket().
// Other links (the in-process loopback, USB, whose transfers complete on the main thread)
// stay on the main thread and are pumped there, through the same code.
//
// Threads:
// - the main thread (the one that made the pump) calls everything but sendDetached(), and
//   owns the queue's waiters;
// - the link's thread runs the link (every call on it), the read loop and the routing;
// - sendDetached() is for any thread (a pipe's acknowledgements).
// The state both threads touch (the queue to the main thread, the end, the routes) is behind
// one mutex; the link itself is touched on its own thread only.
class LinkPump : public QObject {
    Q_OBJECT
public:
    // Takes the link over (nobody else reads or writes it from now on) and starts reading it.
    // Main thread.
    static std::shared_ptr<LinkPump> create(std::shared_ptr<AdbLink> link);
    // Ends the link (disposes it when it was not closed) and stops its thread, waiting for it
    // (the link's thread never waits for the main thread). The link is back on the main
    // thread afterwards.
    ~LinkPump() override;

    // The next packet that is not a routed WRTE; std::nullopt once the link ended normally.
    // Fails with the link's error (or a WRTE beyond a pipe's window). One reader.
    QCoro::Task<std::optional<AdbPacket>> readPacket();
    // As AdbLink::writePacket, run on the link's thread; completes when the link did.
    QCoro::Task<void> writePacket(AdbPacket packet);
    // Any thread: writes without waiting; a failure is dropped (the read loop reports a dead
    // link).
    void sendDetached(AdbPacket packet);
    // sendDetached() as a function that may outlive the pump (it then sends nothing).
    std::function<void(AdbPacket)> detachedSender() const;
    // As the link's, run on its thread (after the writes asked for before).
    void close();

    // From now on, WRTE payloads for `localId` go to `pipe` on the link's thread, with the
    // window `receiveWindow` (see StreamPipe::push). The WRTEs for it that are already on
    // their way to the main thread are pushed to the pipe first, before this returns, so the
    // order holds. The pipe's listener is then called on the link's thread.
    void route(uint32_t localId, std::shared_ptr<StreamPipe> pipe, uint32_t receiveWindow);
    // Ends a route: later WRTEs for the id go to the main thread again.
    void unroute(uint32_t localId);

    // True when the link runs on a thread of its own.
    bool offMainThread() const { return _thread != nullptr; }
    AdbLink &link() const { return *_link; }

private:
    struct State;
    explicit LinkPump(std::shared_ptr<AdbLink> link);
    // Moves the link to its thread and starts it, from the main thread's event loop.
    void startThread();
    // Link's thread: reads until the link ends, sorting each packet.
    static QCoro::Task<void> readLoop(std::shared_ptr<State> state, std::shared_ptr<AdbLink> link);

    std::shared_ptr<AdbLink> _link;
    QThread *_thread = nullptr; // owned; null when the link stays on the main thread
    // Shared with the read loop and the posted calls, which may outlive the pump.
    std::shared_ptr<State> _state;
    // The read loop and the writers, which run on the link's thread (or here, for a link that
    // stays on the main thread). Only ever touched by one thread at a time: the link's while
    // it runs, this one after it stopped.
    async::Scope _linkScope;
};

} // namespace vexmira::adb
