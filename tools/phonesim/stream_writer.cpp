#include "stream_writer.h"

#include "daemon_stream.h"

#include <QPointer>

namespace vexmira::phonesim {

StreamWriter::StreamWriter(std::shared_ptr<DaemonStream> stream) : _stream(std::move(stream)) {}

void StreamWriter::post(QByteArray bytes)
{
    if (_stream->isClosed())
        return;
    _queue.push_back(std::move(bytes));
    if (!_running)
        _scope.spawn(loop(), "stream writer");
}

QCoro::Task<void> StreamWriter::loop()
{
    const auto self = _scope.ref(this);
    auto stream = _stream;
    _running = true;
    while (self && !self->_queue.empty()) {
        QByteArray bytes = std::move(self->_queue.front());
        self->_queue.pop_front();
        const bool ok = co_await stream->write(std::move(bytes));
        if (!self)
            co_return;
        if (!ok)
            self->_queue.clear();
        Q_EMIT self->drained();
    }
    if (self)
        self->_running = false;
}

} // namespace vexmira::phonesim
