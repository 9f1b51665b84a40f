#pragma once
// One ADB stream as the phone's daemon sees it.

#ifndef Q_MOC_RUN // moc cannot parse <coroutine>
#include "core/async/wait_queue.h"
#endif

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <optional>

namespace vexmira::phonesim {

class DaemonConnection;

// A stream between the simulated daemon and the host. Bytes the host writes queue up here
// and are acknowledged only when a reader takes them, so a slow service slows the host
// down instead of growing a buffer. Writes respect the host's window: one WRTE in flight
// without delayed acknowledgement, the announced byte count with it. Main thread only.
class DaemonStream : public QObject {
    Q_OBJECT
public:
    // `window`: the bytes the host lets us send ahead (delayed acknowledgement), or
    // std::nullopt for one packet in flight.
    DaemonStream(DaemonConnection *connection, uint32_t localId, uint32_t remoteId,
                 QString service, std::optional<uint32_t> window);
    ~DaemonStream() override;

    uint32_t localId() const { return _localId; }
    uint32_t remoteId() const { return _remoteId; }
    const QString &service() const { return _service; }
    bool isClosed() const { return _closed; }

    // The next chunk the host wrote (any buffered partial bytes first); std::nullopt once
    // the stream is closed and everything was read.
    QCoro::Task<std::optional<QByteArray>> read();
    // Exactly `count` bytes, or std::nullopt when the stream ends first.
    QCoro::Task<std::optional<QByteArray>> readExactly(qint64 count);
    // Sends the bytes in pieces of at most the connection's payload size, each once the
    // window allows it. Returns false when the stream closed before everything was sent.
    QCoro::Task<bool> write(QByteArray data);
    // Sends CLSE (once) and ends readers and writers.
    void close();

    // Called by the connection.
    void receive(QByteArray chunk);
    void acknowledge(std::optional<uint32_t> bytes);
    void closedByPeer();

Q_SIGNALS:
    void closed();

private:
    void finish();
    std::optional<QByteArray> takeChunk();

    QPointer<DaemonConnection> _connection;
    uint32_t _localId;
    uint32_t _remoteId;
    QString _service;
    bool _delayedAck;
    int64_t _window = 0;     // bytes we may still send (delayed acknowledgement)
    bool _inFlight = false;  // a WRTE waits for its OKAY (no delayed acknowledgement)
    bool _closed = false;
    std::deque<QByteArray> _chunks;
    QByteArray _partial;     // a chunk readExactly() has started on
    qsizetype _partialPos = 0; // bytes of _partial already used
    async::WaitQueue _readers;
    async::WaitQueue _writers;
};

} // namespace vexmira::phonesim
