#include "mirror/forward_server_connection.h"

#include "adb/adb_device.h"
#include "core/error.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace vexmira::mirror {

ForwardServerConnection::ForwardServerConnection(adb::AdbDevice &device, QString socketName)
    : _device(device), _socketName(std::move(socketName))
{
}

ForwardServerConnection::~ForwardServerConnection()
{
    _scope.end();
}

QCoro::Task<void> ForwardServerConnection::dispose()
{
    _scope.end();
    co_return;
}

QCoro::Task<adb::AdbStreamPtr> ForwardServerConnection::connect(async::Scoped<ForwardServerConnection> self)
{
    for (int attempt = 1;; ++attempt) {
        if (!self)
            throw Error(QString::fromUtf8("Connection disposed"), ErrorKind::Cancelled);
        try {
            adb::AdbStreamPtr stream = co_await self->_device.createSocket(self->_socketName);
            co_return stream;
        } catch (const std::exception &) {
            if (attempt >= MaxAttempts)
                break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(RetryDelayMs));
    }
    throw Error(QString::fromUtf8("Can't connect to server after %1 retries").arg(MaxAttempts));
}

QCoro::Task<ServerStreams> ForwardServerConnection::getStreams(bool withAudio)
{
    const auto self = _scope.ref(this);
    ServerStreams streams;
    // The server accepts its sockets in this order and tells them apart by it.
    streams.video = co_await connect(self);
    try {
        if (withAudio)
            streams.audio = co_await connect(self);
        streams.control = co_await connect(self);
    } catch (...) {
        streams.close();
        throw;
    }
    co_return streams;
}

} // namespace vexmira::mirror
