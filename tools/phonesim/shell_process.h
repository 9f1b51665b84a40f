#pragma once
// A command running on the simulated phone, with its input and output on one ADB stream:
// raw bytes ("exec:", "shell:") or shell protocol v2 packets ("shell,v2,...:").

#ifndef Q_MOC_RUN // moc cannot parse <coroutine>
#include "core/async/scope.h"
#include "core/async/wait_queue.h"
#endif

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>

namespace vexmira::phonesim {

class DaemonStream;

// Shell protocol v2 packet ids.
enum class ShellPacketId : uint8_t { Stdin = 0, Stdout = 1, Stderr = 2, Exit = 3, CloseStdin = 4,
                                     WindowSizeChange = 5 };

class ShellProcess : public QObject {
    Q_OBJECT
public:
    ShellProcess(std::shared_ptr<DaemonStream> stream, bool shellProtocol);
    ~ShellProcess() override;

    // Starts reading input from the stream. Main thread, once.
    void start();

    // Output; completes when the stream took it (after the host's window allowed it).
    QCoro::Task<void> writeOut(QByteArray bytes);
    QCoro::Task<void> writeErr(QByteArray bytes);
    // The next bytes of standard input; std::nullopt at its end or when killed.
    QCoro::Task<std::optional<QByteArray>> readIn();
    // Waits `ms` or until killed. Returns false when killed.
    QCoro::Task<bool> sleep(int ms);
    // Killed: the host closed the stream. Commands stop at their next step.
    bool isKilled() const { return _killed; }
    // Sends the exit status (protocol v2) and closes the stream.
    QCoro::Task<void> exit(int status);

Q_SIGNALS:
    void killed();

private:
    QCoro::Task<void> inputLoop();
    QCoro::Task<void> writePacket(ShellPacketId id, QByteArray data);
    void kill();

    std::shared_ptr<DaemonStream> _stream;
    bool _shellProtocol;
    bool _killed = false;
    bool _inputEnded = false;
    bool _exited = false;
    std::deque<QByteArray> _input;
    async::WaitQueue _inputWaiters;
    async::Scope _scope; // the input reader
};

} // namespace vexmira::phonesim
