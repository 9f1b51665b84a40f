#include "mirror/server_output.h"

namespace vexmira::mirror {

std::shared_ptr<ServerOutput> ServerOutput::start(adb::AdbProcessPtr process)
{
    std::shared_ptr<ServerOutput> output(new ServerOutput);
    output->_scope.spawn(pump(output, std::move(process)), "server output");
    return output;
}

QCoro::Task<void> ServerOutput::pump(std::shared_ptr<ServerOutput> self, adb::AdbProcessPtr process)
{
    try {
        for (;;) {
            auto chunk = co_await process->readStdout();
            if (!chunk)
                break;
            self->append(self->_splitter.feed(*chunk));
        }
    } catch (const std::exception &) {
        // The output ends with its stream, however the stream ended.
    }
    self->append(self->_splitter.finish());
    self->_ended = true;
    self->_changed.wakeAll();
}

void ServerOutput::append(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    for (const QString &line : lines) {
        const ServerProblem problem = recogniseServerProblem(line);
        if (problem == ServerProblem::InjectionRefused || problem == ServerProblem::VideoEncoderFailed) {
            _lastProblem = problem;
            _lastProblemLine = line.trimmed();
        }
        // A list of every encoder could be long; the first few are advice enough.
        if (const QString encoder = listedVideoEncoder(line); !encoder.isEmpty() && _videoEncoders.size() < 16
            && !_videoEncoders.contains(encoder))
            _videoEncoders << encoder;
    }
    _lines.insert(_lines.end(), lines.begin(), lines.end());
    _changed.wakeAll();
}

std::optional<Error> ServerOutput::problemError(const QString &message) const
{
    if (_lastProblem == ServerProblem::None)
        return std::nullopt;
    const QString detail = _lastProblem == ServerProblem::VideoEncoderFailed
        ? _videoEncoders.join(QStringLiteral(", "))
        : _lastProblemLine;
    return Error(message, errorKindOf(_lastProblem), detail);
}

QCoro::Task<std::optional<QString>> ServerOutput::readLine()
{
    auto self = shared_from_this(); // the queue must outlive the wait
    while (_lines.empty() && !_ended)
        co_await _changed.wait();
    if (_lines.empty())
        co_return std::nullopt;
    QString line = std::move(_lines.front());
    _lines.pop_front();
    co_return line;
}

} // namespace vexmira::mirror
