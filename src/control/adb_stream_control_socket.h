#pragma once

#include "adb/adb_stream.h"
#include "control/control_socket.h"
#include "core/async/scope.h"

#include <memory>

namespace vexmira::control {

// The control socket as an ADB stream. Main thread only: its device messages (the phone's
// clipboard) go to the desktop's clipboard, which only the main thread may touch, and its
// writes (input events) come from the main thread's event handlers. Its bytes come off the
// link on the connection's link thread and reach this stream through the multiplexer's
// queue to the main thread; its writes go out on the link thread in the order they were made.
//
// Cancelling the readable side keeps draining the stream: the multiplexer hands a stream's
// chunks out one at a time, so a stream nobody reads would hold back every stream of the
// connection, the video socket included. Drained bytes are dropped.
class AdbStreamControlSocket : public ControlSocket {
public:
    explicit AdbStreamControlSocket(adb::AdbStreamPtr stream);
    ~AdbStreamControlSocket() override;

    // Fails with "Socket closed" or the link's error, as AdbStream::write() does.
    QCoro::Task<void> write(QByteArray bytes) override;
    // The stream's next chunk; nothing once the stream ended or the read side was cancelled.
    QCoro::Task<std::optional<QByteArray>> read() override;
    void cancelRead() override;

    const adb::AdbStreamPtr &stream() const { return _stream; }

private:
    struct State {
        bool cancelled = false;
        bool reading = false;
        bool draining = false;
        async::Scope drains; // the drain, which outlives the socket
    };
    static QCoro::Task<void> drain(adb::AdbStreamPtr stream, std::shared_ptr<State> state);

    adb::AdbStreamPtr _stream;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

} // namespace vexmira::control
