#include "mirror/reverse_server_connection.h"

#include "adb/adb_device.h"
#include "core/async/wait_queue.h"
#include "core/error.h"

#include <deque>

namespace vexmira::mirror {

// Shared with the tunnel's handler, which may run after this object is gone.
struct ReverseServerConnection::Incoming {
    std::deque<adb::AdbStreamPtr> streams;
    bool disposed = false;
    async::WaitQueue changed;
};

ReverseServerConnection::ReverseServerConnection(adb::AdbDevice &device, QString socketName)
    : _device(device), _socketName(std::move(socketName)), _incoming(std::make_shared<Incoming>())
{
}

// The tunnel can only be removed by an awaited dispose(); here only the waiters are ended.
ReverseServerConnection::~ReverseServerConnection()
{
    _incoming->disposed = true;
    _incoming->changed.wakeAll();
}

bool ReverseServerConnection::isRefusal(const std::exception &error)
{
    return errorKind(error) == ErrorKind::ReverseUnsupported;
}

QCoro::Task<void> ReverseServerConnection::initialize()
{
    try {
        co_await _device.reverse().remove(_socketName);
    } catch (const std::exception &e) {
        if (isRefusal(e))
            throw;
    }
    std::weak_ptr<Incoming> incoming = _incoming;
    // Made a std::function here, not in the co_await below: g++ 12 destroys a lambda's
    // conversion temporary inside a co_await expression twice (tests/core/coroutine_faults:
    // lambda_argument).
    adb::ReverseTunnelHandler handler = [incoming](adb::AdbStreamPtr stream) -> QCoro::Task<void> {
        auto state = incoming.lock();
        if (!state || state->disposed) {
            stream->close();
            co_return;
        }
        state->streams.push_back(std::move(stream));
        state->changed.wakeAll();
    };
    _deviceAddress = co_await _device.reverse().add(_socketName, std::move(handler));
}

QCoro::Task<ServerStreams> ReverseServerConnection::getStreams(bool withAudio)
{
    auto state = _incoming; // keeps the queue alive while waiting in it
    // The server opens its sockets one after the other, in this order.
    const std::size_t count = withAudio ? 3 : 2;
    while (!state->disposed && state->streams.size() < count)
        co_await state->changed.wait();
    if (state->disposed)
        throw Error(QString::fromUtf8("Connection disposed"), ErrorKind::Cancelled);
    ServerStreams streams;
    streams.video = state->streams[0];
    if (withAudio)
        streams.audio = state->streams[1];
    streams.control = state->streams[count - 1];
    state->streams.erase(state->streams.begin(), state->streams.begin() + qsizetype(count));
    co_return streams;
}

QCoro::Task<void> ReverseServerConnection::dispose()
{
    if (_incoming->disposed)
        co_return;
    _incoming->disposed = true;
    _incoming->changed.wakeAll();
    if (_deviceAddress.isEmpty() || _device.isDisconnected())
        co_return;
    try {
        co_await _device.reverse().remove(_deviceAddress);
    } catch (const std::exception &) {
    }
}

} // namespace vexmira::mirror
