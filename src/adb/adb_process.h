#pragma once
// A command running on the phone.

#include "adb/adb_stream.h"
#include "core/async/scope.h"

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vexmira::adb {

// The two ways of running a command: the shell protocol v2 ("shell,v2,raw:") and the plain
// "exec:" service.
enum class AdbSubprocessProtocol { ShellV2, None };

// One running command (AdbSubprocess::spawn). Owns its stream; destroying the process
// closes it. Read both outputs (or neither): an output nobody reads fills up to 1 MiB and
// then holds the command back. Main thread only.
class AdbProcess : public QObject {
    Q_OBJECT
public:
    // Takes over `stream`, which runs a command of the given protocol.
    static std::shared_ptr<AdbProcess> start(AdbStreamPtr stream, AdbSubprocessProtocol protocol);
    // Closes the stream.
    ~AdbProcess() override;

    AdbSubprocessProtocol protocol() const { return _protocol; }
    const AdbStreamPtr &stream() const { return _stream; }

    // The next chunk of standard output / error; std::nullopt at the end. On the plain
    // protocol stderr is empty and ends with the stream.
    QCoro::Task<std::optional<QByteArray>> readStdout();
    QCoro::Task<std::optional<QByteArray>> readStderr();

    // Sends bytes to the command's standard input (one Stdin packet on the shell protocol).
    // Fails with "Socket closed" once the stream is closed.
    QCoro::Task<void> writeStdin(QByteArray data);
    // Tells the shell protocol's command its terminal size; nothing on the plain protocol.
    QCoro::Task<void> resize(int columns, int rows);

    // The exit code. Plain protocol: 0 once the stream is closed. Shell protocol: the Exit
    // packet's first byte; fails with "Socket ended without exit message" when the stream
    // ends without one, and with "Invalid shell packet length: N" when the phone announces
    // a packet over 16 MiB.
    QCoro::Task<int> exit();
    // Closes the stream; both outputs end.
    void kill();

    struct State; // internal: shared with the task that reads the stream

private:
    AdbProcess(AdbStreamPtr stream, AdbSubprocessProtocol protocol);

    AdbStreamPtr _stream;
    AdbSubprocessProtocol _protocol;
    std::shared_ptr<State> _state;
    async::Scope _scope; // the reader; it holds the state and the stream, not the process
};

using AdbProcessPtr = std::shared_ptr<AdbProcess>;

} // namespace vexmira::adb
