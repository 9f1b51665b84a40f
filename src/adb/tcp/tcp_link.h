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
    // One sync data record with its header (64 KiB + 8), as adb's own pushes send them. A
    // phone takes a packet in whole before working on it: packets of this size keep it busy
    // while the next ones arrive and keep its buffers small and reused, where each 1 MiB
    // packet is a fresh allocation faulted in page by page (most of the simulated phone's
    // time in a push went there).
    static constexpr qsizetype BulkPayloadBytes = 65536 + 8;
    qsizetype preferredBulkPayload() const override { return BulkPayloadBytes; }
    void close() override;
    void dispose() override;
    bool isClosed() const override { return _closed; }
    QString serial() const override { return _serial; }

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
