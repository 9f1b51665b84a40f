#pragma once

#include "adb/adb_stream.h"

#include <QCoro/QCoroTask>

namespace vexmira::mirror {

// The two sockets a started server opens: video first, then control.
struct ServerStreams {
    adb::AdbStreamPtr video;
    adb::AdbStreamPtr control;
};

// How the program reaches a server's sockets: the phone connecting back through a reverse
// tunnel, or the program connecting to the server's listening socket. Main thread.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;

    // Prepares the phone side. Fails with the tunnel's error.
    virtual QCoro::Task<void> initialize() = 0;
    // Completes with both sockets. Fails when they cannot be had, or with "Connection
    // disposed" (kind Cancelled) once dispose() was called.
    virtual QCoro::Task<ServerStreams> getStreams() = 0;
    // Ends a pending getStreams() at once, then undoes initialize(). Idempotent; never fails.
    virtual QCoro::Task<void> dispose() = 0;
};

} // namespace vexmira::mirror
