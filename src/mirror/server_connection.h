#pragma once

#include "adb/adb_stream.h"

#include <QCoro/QCoroTask>

namespace vexmira::mirror {

// The sockets a started server opens, in this order: video, audio (only when the session
// asked for sound), control.
struct ServerStreams {
    adb::AdbStreamPtr video;
    adb::AdbStreamPtr audio; // null without sound
    adb::AdbStreamPtr control;

    // Closes every socket that is there.
    void close() const
    {
        for (const adb::AdbStreamPtr &stream : {video, audio, control}) {
            if (stream)
                stream->close();
        }
    }
};

// How the program reaches a server's sockets: the phone connecting back through a reverse
// tunnel, or the program connecting to the server's listening socket. Main thread.
class ServerConnection {
public:
    virtual ~ServerConnection() = default;

    // Prepares the phone side. Fails with the tunnel's error.
    virtual QCoro::Task<void> initialize() = 0;
    // Completes with the sockets: video, audio when `withAudio`, control, taken in that
    // order. Fails when they cannot be had, or with "Connection disposed" (kind Cancelled)
    // once dispose() was called.
    virtual QCoro::Task<ServerStreams> getStreams(bool withAudio) = 0;
    // Ends a pending getStreams() at once, then undoes initialize(). Idempotent; never fails.
    virtual QCoro::Task<void> dispose() = 0;
};

} // namespace vexmira::mirror
