#include "control/adb_stream_control_socket.h"

namespace vexmira::control {

AdbStreamControlSocket::AdbStreamControlSocket(adb::AdbStreamPtr stream)
    : _stream(std::move(stream))
{
}

AdbStreamControlSocket::~AdbStreamControlSocket() = default;

QCoro::Task<void> AdbStreamControlSocket::write(QByteArray bytes)
{
    auto stream = _stream; // the write may outlive this object
    co_await stream->write(std::move(bytes));
}

QCoro::Task<std::optional<QByteArray>> AdbStreamControlSocket::read()
{
    auto stream = _stream;
    auto state = _state;
    if (state->cancelled)
        co_return std::nullopt;
    state->reading = true;
    std::optional<QByteArray> chunk = co_await stream->read();
    state->reading = false;
    if (state->cancelled) {
        if (chunk)
            state->drains.spawn(drain(stream, state), "control drain");
        co_return std::nullopt;
    }
    co_return chunk;
}

void AdbStreamControlSocket::cancelRead()
{
    if (_state->cancelled)
        return;
    _state->cancelled = true;
    // With a read outstanding, that read starts draining once it returns.
    if (!_state->reading)
        _state->drains.spawn(drain(_stream, _state), "control drain");
}

// Reads and drops chunks until the stream ends; holds the stream until then.
QCoro::Task<void> AdbStreamControlSocket::drain(adb::AdbStreamPtr stream,
                                                std::shared_ptr<State> state)
{
    if (state->draining)
        co_return;
    state->draining = true;
    while (true) {
        std::optional<QByteArray> chunk = co_await stream->read();
        if (!chunk)
            break;
    }
}

} // namespace vexmira::control
