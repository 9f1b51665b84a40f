#pragma once

#include "adb/adb_process.h"
#include "core/async/scope.h"
#include "core/async/wait_queue.h"
#include "mirror/server_output_lines.h"

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>

namespace vexmira::mirror {

// The server's output as lines, read from the moment the process starts: every line is kept
// until taken, so the lines written before the sockets connected come first, then the later
// ones, none lost or repeated. Main thread.
class ServerOutput : public std::enable_shared_from_this<ServerOutput> {
public:
    // Starts reading the process's standard output; the reading holds the process and this
    // object until the output ends.
    static std::shared_ptr<ServerOutput> start(adb::AdbProcessPtr process);

    // The next line; std::nullopt once the output ended and every line was taken. One reader.
    QCoro::Task<std::optional<QString>> readLine();
    // The lines not yet taken.
    QStringList pendingLines() const { return {_lines.begin(), _lines.end()}; }
    bool hasEnded() const { return _ended; }
    // The last line that reported a problem that ends the server (injection refused, an
    // encoder failure; recognised as it arrived, taken or not), and the problem;
    // ServerProblem::None when no line did. The sound's problems leave the video running and
    // are not counted.
    ServerProblem lastProblem() const { return _lastProblem; }
    const QString &lastProblemLine() const { return _lastProblemLine; }
    // The last such problem as a failure with `message` for the console: its kind, and as detail
    // the listed encoders (", "-separated) for an encoder failure, else the problem's line.
    // std::nullopt when no line reported a problem.
    std::optional<Error> problemError(const QString &message) const;
    // The video encoders the server listed (after an encoder failure), in its order.
    const QStringList &listedVideoEncoders() const { return _videoEncoders; }

private:
    ServerOutput() = default;
    static QCoro::Task<void> pump(std::shared_ptr<ServerOutput> self, adb::AdbProcessPtr process);
    void append(const QStringList &lines);

    ServerOutputLines _splitter;
    std::deque<QString> _lines;
    ServerProblem _lastProblem = ServerProblem::None;
    QString _lastProblemLine;
    QStringList _videoEncoders;
    bool _ended = false;
    async::WaitQueue _changed;
    async::Scope _scope; // the pump, which holds the output
};

} // namespace vexmira::mirror
