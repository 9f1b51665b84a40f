#pragma once
// The emulated mirroring server (scrcpy 2.6.1) that `app_process` starts on the phone.

#ifndef Q_MOC_RUN // moc cannot parse <coroutine>
#include "core/async/scope.h"
#include "core/async/wait_queue.h"
#endif
#include "server_options.h"

#include <QObject>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <vector>

namespace vexmira::phonesim {

class DaemonConnection;
class DaemonStream;
class PhoneSimulator;
class ShellProcess;
class StreamWriter;
struct ControlMessage;

// Runs for as long as its sockets and its process live. Log lines go to the process's
// standard output, as the real server prints them ("[server] INFO: ...").
class ScrcpyServer : public QObject {
    Q_OBJECT
public:
    ScrcpyServer(PhoneSimulator &phone, DaemonConnection &connection, ShellProcess &process);
    ~ScrcpyServer() override;

    // `args`: the version, then key=value options. Returns the exit status: 1 for a
    // version mismatch, a bad option or sockets that cannot be connected; 0 when the host
    // closed a socket or killed the process.
    QCoro::Task<int> run(QStringList args);

private:
    QCoro::Task<bool> connectSockets(int count);
    QCoro::Task<void> controlLoop(std::shared_ptr<DaemonStream> control);
    void apply(const ControlMessage &message);
    void applyToScreen(const ControlMessage &message);
    // Writes a Clipboard device message (and logs it as a "device-message" event).
    void sendClipboard(const QString &text);
    QCoro::Task<void> log(const char *level, QString text);
    void wake();

    PhoneSimulator &_phone;
    DaemonConnection &_connection;
    ShellProcess &_process;
    ServerOptions _options;
    std::vector<std::shared_ptr<DaemonStream>> _sockets;
    std::deque<std::shared_ptr<DaemonStream>> _accepted; // forward mode
    StreamWriter *_controlWriter = nullptr;
    class VideoStreamer *_video = nullptr;
    class AudioStreamer *_audio = nullptr;
    bool _ending = false;
    async::WaitQueue _wake;
    async::Scope _scope; // the control reader, the log lines, the first byte
};

} // namespace vexmira::phonesim
