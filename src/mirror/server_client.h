#pragma once

#include "adb/adb_process.h"
#include "adb/adb_stream.h"
#include "core/async/one_shot.h"
#include "core/async/scope.h"
#include "mirror/audio_stream_reader.h"
#include "mirror/server_connection.h"
#include "mirror/server_options.h"
#include "mirror/server_output.h"
#include "mirror/video_stream_reader.h"

#include "core/error.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::mirror {

// The client of one running scrcpy server: its process, its output, its video socket and its
// control socket. Created by start(); destroying it kills the server. Main thread only.
class ServerClient : public QObject {
    Q_OBJECT
public:
    static inline const QString DefaultPath = QStringLiteral("/data/local/tmp/scrcpy-server.jar");
    static inline const QString Version = QStringLiteral("2.6.1");

    ~ServerClient() override;

    // The command words: CLASSPATH=<path> app_process / com.genymobile.scrcpy.Server <version>
    // and the written options.
    static QStringList commandLine(const QString &path, const QString &version,
                                   const ServerOptions &options);

    // Copies `file` to `path` on the phone over a sync channel (regular file, mode 0666, now
    // as its time) and disposes the channel, also on failure. Fails with the sync error.
    static QCoro::Task<void> push(adb::AdbDevice &device, QByteArray file, QString path = DefaultPath);

    // Starts the server and waits for its sockets (video, audio when options.audio, control): through a reverse tunnel, or, when the
    // phone refuses reverse tunnels, by connecting to the server (tunnel_forward=true). Fails
    // with the tunnel's error, the spawn error, "scrcpy server exited prematurely" (its
    // output so far is logged first), or "Can't connect to server after 100 retries"; a
    // server already started is killed before the failure is passed on. The device must
    // outlive the client.
    // `deadline`: the sockets not there by then fail the launch with launchTimedOut().
    static QCoro::Task<std::unique_ptr<ServerClient>> start(adb::AdbDevice &device,
                                                            QString path, QString version,
                                                            ServerOptions options,
                                                            QDeadlineTimer deadline = QDeadlineTimer::Forever);
    // The failure of a launch that ran out of time (kind LaunchTimedOut).
    static Error launchTimedOut();

    const ServerOptions &options() const { return _options; }

    // The server's output lines: those written during the launch first, then the later ones;
    // std::nullopt at the end of the output.
    QCoro::Task<std::optional<QString>> readOutputLine() { return _output->readLine(); }

    // The video socket: its codec header (std::nullopt if it ends first), then its packets.
    const std::shared_ptr<VideoStreamReader> &videoStream() const { return _video; }
    // The output, shared with whoever logs it.
    const std::shared_ptr<ServerOutput> &output() const { return _output; }
    // The audio socket when the options asked for sound (options().audio), else nullptr.
    const std::shared_ptr<AudioStreamReader> &audioStream() const { return _audio; }
    // The control socket, both ways, for whoever speaks the control protocol on it.
    const adb::AdbStreamPtr &controlStream() const { return _control; }

    // Completes once the server process has ended (at once if it has). Never fails.
    QCoro::Task<void> exit();
    bool hasExited() const;

    // Kills the server process: its stream and both sockets close. Idempotent.
    void close();

Q_SIGNALS:
    // The server process ended (emitted once).
    void exited();

private:
    ServerClient(adb::AdbProcessPtr process, std::shared_ptr<ServerOutput> output,
                 ServerOptions options, ServerStreams streams);
    static QCoro::Task<void> watchExit(async::Scoped<ServerClient> self,
                                       async::OneShot<> exited,
                                       adb::AdbProcessPtr process);

    adb::AdbProcessPtr _process;
    std::shared_ptr<ServerOutput> _output;
    ServerOptions _options;
    std::shared_ptr<VideoStreamReader> _video;
    std::shared_ptr<AudioStreamReader> _audio;
    adb::AdbStreamPtr _control;
    async::OneShot<> _exit; // set when the process has ended
    async::Scope _scope;    // the exit watcher
};

} // namespace vexmira::mirror
