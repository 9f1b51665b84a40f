#pragma once
// The byte stream under a ControlChannel: an ADB stream to the server's control socket in the
// program (adb_stream_control_socket.h), an in-memory pipe in tests.

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <optional>

namespace vexmira::control {

// Main thread only.
class ControlSocket {
public:
    virtual ~ControlSocket() = default;

    // Sends `bytes` as one write. Writes leave in call order and never interleave; completes
    // when the transport has taken the bytes. Fails with vexmira::Error when the write fails.
    virtual QCoro::Task<void> write(QByteArray bytes) = 0;

    // The next bytes the peer sent (any split), or nothing once the readable side has ended.
    // At most one read is outstanding. Fails with vexmira::Error when reading fails.
    virtual QCoro::Task<std::optional<QByteArray>> read() = 0;

    // Ends the readable side: an outstanding read() and all later ones return nothing. The
    // writable side stays open.
    virtual void cancelRead() = 0;
};

} // namespace vexmira::control
