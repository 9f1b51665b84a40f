#pragma once
// A command running on the phone.

#include "adb/adb_stream.h"
#include "adb/wait_queue.h"

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>

#include <deque>
#include <optional>

namespace vexmira::adb {

// The two ways of running a command: the shell protocol v2 ("shell,v2,raw:") and the plain
// "exec:" service.
enum class AdbSubprocessProtocol { ShellV2, None };

// One running command (AdbSubprocess::spawn). Owns its stream; destroying the process
// closes it. Read both outputs (or neither): an output nobody reads fills up to 1 MiB and
// then holds the command back. Main thread only.
class AdbProcess : public QObject, public std::enable_shared_from_this<AdbProcess> {
    Q_OBJECT
public:
    // Takes over `stream`, which runs a command of the given protocol.
    static std::shared_ptr<AdbProcess> start(AdbStreamPtr stream, AdbSubprocessProtocol protocol);
    ~AdbProcess() override;

    AdbSubprocessProtocol protocol() const { return _protocol; }
    const AdbStreamPtr &stream() const { return _stream; }

    // The next chunk of standard output / error; std::nullopt at the end. Fail with the
    // stream's failure. On the plain protocol stderr is empty and ends with the stream.
    QCoro::Task<std::optional<QByteArray>> readStdout();
    QCoro::Task<std::optional<QByteArray>> readStderr();

    // Sends bytes to the command's standard input (one Stdin packet on the shell protocol).
    // Fails with "Socket closed" once the stream is closed.
    QCoro::Task<void> writeStdin(QByteArray data);
    // Tells the shell protocol's command its terminal size; nothing on the plain protocol.
    QCoro::Task<void> resize(int columns, int rows);

    // The exit code. Plain protocol: 0 once the stream is closed. Shell protocol: the Exit
    // packet's first byte; fails with "Socket ended without exit message" when the stream
    // ends without one.
    QCoro::Task<int> exit();
    // Closes the stream.
    void kill();

private:
    struct Output {
        std::deque<QByteArray> chunks;
        qsizetype bytes = 0;
        bool ended = false;
        WaitQueue changed;
    };
    AdbProcess(AdbStreamPtr stream, AdbSubprocessProtocol protocol);
    QCoro::Task<void> pump();
    QCoro::Task<void> pumpShell();
    QCoro::Task<void> pumpExec();
    QCoro::Task<void> deliver(Output &out, QByteArray data);
    QCoro::Task<std::optional<QByteArray>> take(Output &out);
    void endAll(std::optional<int> exitCode, const QString &error);

    AdbStreamPtr _stream;
    AdbSubprocessProtocol _protocol;
    Output _stdout;
    Output _stderr;
    bool _exited = false;
    std::optional<int> _exitCode;
    QString _error; // set when the process ended without an exit code
    WaitQueue _exitQueue;
};

using AdbProcessPtr = std::shared_ptr<AdbProcess>;

} // namespace vexmira::adb
