#pragma once
// The phone's end of an ADB connection over TCP: packets read from and written to one
// accepted socket.

#include "adb/adb_link.h"
#ifndef Q_MOC_RUN // moc cannot parse <coroutine>
#include "core/async/wait_queue.h"
#endif

#include <QPointer>
#include <QTcpSocket>

namespace vexmira::phonesim {

class SocketLink : public adb::AdbLink {
    Q_OBJECT
public:
    // Takes ownership of a connected socket. `payloadLimit` bounds the payload length a
    // packet header may announce; a larger one ends the link with an error before any
    // memory is reserved for it.
    SocketLink(QTcpSocket *socket, uint32_t payloadLimit);
    ~SocketLink() override;

    // The next packet; std::nullopt once the peer or this side closed the socket. A bad
    // magic or an oversized payload fails with vexmira::Error (NetworkError): a byte
    // stream cannot resynchronise after a broken header.
    QCoro::Task<std::optional<adb::AdbPacket>> readPacket() override;
    // Queues header and payload on the socket; completes at once. Ignored after close().
    QCoro::Task<void> writePacket(adb::AdbPacket packet) override;
    // Writes raw bytes (fault injection: a header with a wrong magic).
    void writeRaw(const QByteArray &bytes);
    void close() override;
    void dispose() override;
    bool isClosed() const override { return _closed; }
    QString serial() const override { return _serial; }

private:
    QCoro::Task<bool> waitForBytes(qint64 count);
    void finish();

    QPointer<QTcpSocket> _socket;
    QString _serial;
    uint32_t _payloadLimit;
    bool _closed = false;
    bool _ended = false;
    async::WaitQueue _readable;
};

} // namespace vexmira::phonesim
