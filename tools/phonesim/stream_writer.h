#pragma once
// Serialises writes to one daemon stream: messages queued from anywhere leave whole and
// in order, however the stream's window splits them.

#include "core/async/scope.h"

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>

#include <deque>
#include <memory>

namespace vexmira::phonesim {

class DaemonStream;

class StreamWriter : public QObject {
    Q_OBJECT
public:
    explicit StreamWriter(std::shared_ptr<DaemonStream> stream);

    // Queues bytes; they are written after everything queued before. Main thread.
    void post(QByteArray bytes);
    // Messages queued and not yet taken by the stream.
    int backlog() const { return int(_queue.size()); }

Q_SIGNALS:
    // The backlog went down (a message was taken by the stream).
    void drained();

private:
    QCoro::Task<void> loop();

    std::shared_ptr<DaemonStream> _stream;
    std::deque<QByteArray> _queue;
    bool _running = false;
    async::Scope _scope; // the writer
};

} // namespace vexmira::phonesim
