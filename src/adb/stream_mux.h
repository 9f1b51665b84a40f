#pragma once
// Runs ADB streams over one authenticated packet link. Wire rules in streams.md.

#include "adb/adb_link.h"
#include "adb/adb_stream.h"
#include "adb/link_pump.h"
#include "core/async/scope.h"
#include "core/async/wait_queue.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vexmira::adb {

// Options fixed by the handshake.
struct StreamMuxOptions {
    bool calculateChecksum = false;         // protocol versions below 0x01000001
    bool appendNullToServiceString = false; // protocol versions below 0x01000001
    uint32_t initialDelayedAckBytes = 0;    // 0: no delayed acknowledgement
    uint32_t maxPayloadSize = 1048576;
};

// Receives each stream the phone opens towards a registered local name. The stream is
// registered and acknowledged once the handler's task completes; a failure refuses it.
// The handler must not wait for data on the stream (none comes before the OKAY).
using ReverseTunnelHandler = std::function<QCoro::Task<void>(AdbStreamPtr)>;

// The stream multiplexer of one connection. Created by the handshake; owned (shared) by
// AdbConnection. Its receive loop takes the link's packets from create() until the link ends
// or close(); it keeps the multiplexer alive while it runs. The link itself is read (and
// written) by a LinkPump, on the connection's link thread where the backend allows it: WRTEs
// of streams delivered to a pipe (AdbStream::deliverToPipe) stay on that thread, everything
// else comes here. Main thread only, but for what AdbStream's pipes call.
class StreamMux : public QObject, public std::enable_shared_from_this<StreamMux> {
    Q_OBJECT
public:
    // Starts the receive loop on `link`, which must not be read by anybody else.
    static std::shared_ptr<StreamMux> create(std::shared_ptr<AdbLink> link,
                                             StreamMuxOptions options);
    ~StreamMux() override;

    const StreamMuxOptions &options() const { return _options; }

    // Opens a stream to a service on the phone and waits (without a time limit) for the
    // answer. Fails with "Socket open failed" when the phone refuses it; with the
    // connection's error (or "Socket open failed", NetworkError, after a normal end) when
    // the connection ends first or has ended; with "payload too large" for a service name
    // longer than maxPayloadSize.
    QCoro::Task<AdbStreamPtr> createSocket(QString service);

    // The local handler table for streams the phone opens. A new registration replaces an
    // older one under the same name.
    void addReverseTunnel(const QString &address, ReverseTunnelHandler handler);
    void removeReverseTunnel(const QString &address);
    void clearReverseTunnels();
    bool hasReverseTunnel(const QString &address) const;

    // Writes one packet. Fails with "payload too large" (nothing sent) when the payload is
    // longer than maxPayloadSize, and with the link's error when the link fails. The
    // checksum is filled when calculateChecksum is set.
    QCoro::Task<void> sendPacket(uint32_t command, uint32_t arg0, uint32_t arg1,
                                 QByteArray payload);
    QCoro::Task<void> sendPacket(AdbCommand command, uint32_t arg0, uint32_t arg1,
                                 QByteArray payload)
    {
        return sendPacket(static_cast<uint32_t>(command), arg0, arg1, std::move(payload));
    }

    // Closes every live stream (each sends its CLSE), stops reading and closes the link.
    // `disconnected` then settles without an error. Idempotent.
    void close();

    // True once the receive loop has ended.
    bool isDisconnected() const { return _disconnected; }
    // The error that ended the receive loop; empty after a normal end or close().
    const QString &disconnectError() const { return _disconnectError; }
    // Completes when the receive loop ends; fails with its error when it failed while the
    // multiplexer was not being closed. Completes at once when it already ended.
    QCoro::Task<void> waitDisconnected();

    // Streams in the live table (for tests and diagnostics).
    qsizetype liveStreamCount() const { return qsizetype(_streams.size()); }
    AdbLink &link() const { return *_link; }
    // True when the link is read on a thread of its own.
    bool readsOffMainThread() const { return _pump->offMainThread(); }

Q_SIGNALS:
    // Emitted once when the receive loop ends; `error` is empty for a normal end.
    void disconnected(const QString &error);

private:
    friend class AdbStream;
    struct PendingOpen;
    StreamMux(std::shared_ptr<AdbLink> link, StreamMuxOptions options);

    QCoro::Task<void> receiveLoop();
    QCoro::Task<void> handlePacket(const AdbPacket &packet);
    QCoro::Task<void> handleClose(const AdbPacket &packet);
    QCoro::Task<void> handleOkay(const AdbPacket &packet);
    QCoro::Task<void> handleOpen(const AdbPacket &packet);
    QCoro::Task<void> handleWrite(const AdbPacket &packet);
    void finish(const QString &error);
    // Sends without waiting; a failure is dropped (the receive loop reports a dead link).
    void sendDetached(AdbCommand command, uint32_t arg0, uint32_t arg1, QByteArray payload);
    QByteArray ackPayload(uint32_t count) const;
    uint32_t takeLocalId() { return _nextLocalId++; }

    std::shared_ptr<AdbLink> _link;
    std::shared_ptr<LinkPump> _pump;
    StreamMuxOptions _options;
    uint32_t _nextLocalId = 1;
    std::map<uint32_t, AdbStreamPtr> _streams;
    std::map<uint32_t, std::shared_ptr<PendingOpen>> _pending;
    QHash<QString, ReverseTunnelHandler> _reverseHandlers;
    bool _closing = false;
    bool _disconnected = false;
    QString _disconnectError;
    async::WaitQueue _disconnectedQueue;
    // The receive loop and the detached sends; each holds the multiplexer.
    async::Scope _scope;
};

} // namespace vexmira::adb
