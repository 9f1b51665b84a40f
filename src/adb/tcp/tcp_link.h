#pragma once
// ADB packets over a TCP connection: phones in `adb tcpip` mode and the simulated phone.

#include "adb/adb_link.h"
#include "core/async/wait_queue.h"

#include <QByteArray>
#include <QPointer>
#include <QTcpSocket>

#include <memory>

namespace vexmira::adb {

class TcpLink : public AdbLink {
    Q_OBJECT
public:
    // Connects to HOST:PORT. Fails with "Invalid address: TEXT" when the text is not
    // HOST:PORT, or with the socket's error text (NetworkError) when the connection cannot
    // be made. The link's serial is the text as given. Main thread.
    static QCoro::Task<std::shared_ptr<TcpLink>> connectTo(QString hostAndPort);

    // Wraps an already connected socket (for example one a server accepted) and takes
    // ownership of it. The serial is "PEERADDRESS:PEERPORT" unless one is given.
    explicit TcpLink(QTcpSocket *socket, QString serial = {});
    ~TcpLink() override;

    // Reads exactly one packet; the socket's buffer holds whatever TCP delivered beyond it.
    // Headers with a wrong magic cannot be resynchronised on a byte stream, so on TCP a bad
    // magic fails the read ("Invalid packet header", NetworkError) instead of being skipped.
    QCoro::Task<std::optional<AdbPacket>> readPacket() override;
    // Hands the packet to the kernel at once as far as it takes it (no wait for the event
    // loop), so the phone works on it while the next one is made. A WRTE completes only once
    // at most WriteBacklogBytes wait in the socket's buffer; other packets never wait.
    QCoro::Task<void> writePacket(AdbPacket packet) override;

    static constexpr qint64 WriteBacklogBytes = 4 * 1024 * 1024;
    // A push keeps one packet of the negotiated size (1 MiB) in flight on TCP, not the whole
    // window the phone offers: the phone acknowledges a packet as it takes it, so the next is
    // on its way while it works on this one, and more in flight only piles up in the socket
    // buffers and in the phone's memory (with the whole 32 MiB window the simulated phone
    // offers in flight, it spent a fifth more CPU time on a 64 MiB push, which took 40%
    // longer).
    static constexpr qint64 BulkWriteAheadBytes = 1048576;
    qint64 bulkWriteAhead() const override { return BulkWriteAheadBytes; }
    void close() override;
    void dispose() override;
    // Hands the socket, and what it buffered, to a new owner (a TLS upgrade) and ends the
    // link without closing the socket. Null once the link has no socket.
    QTcpSocket *releaseSocket();
    bool isClosed() const override { return _closed; }
    QString serial() const override { return _serial; }
    // The socket is a child: it moves with the link.
    bool runsOnLinkThread() const override { return true; }

private:
    QCoro::Task<bool> waitForBytes(qint64 count);
    void finish();

    // Wakes the readers, then the writers, while the link still exists.
    static void wakeAllWaiters(const QPointer<TcpLink> &self);

    QPointer<QTcpSocket> _socket;
    QString _serial;
    bool _closed = false;
    bool _ended = false;
    QString _socketError;
    async::WaitQueue _readable;
    async::WaitQueue _writable; // the socket wrote some of its buffer, or it ended
};

} // namespace vexmira::adb
