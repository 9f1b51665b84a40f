#pragma once
// An in-process packet link: two connected ends that hand packets to each other directly.
// Used by tests and by the in-process phone simulator.

#include "adb/adb_link.h"
#include "core/async/wait_queue.h"

#include <deque>
#include <memory>
#include <utility>

namespace vexmira::adb {

class LoopbackLink : public AdbLink {
    Q_OBJECT
public:
    // Two connected ends: packets written on one are read on the other, in order.
    // `serialA` is what the first end reports as serial() (the device it talks to), and
    // `serialB` likewise for the second. Main thread only.
    static std::pair<std::shared_ptr<LoopbackLink>, std::shared_ptr<LoopbackLink>>
    createPair(const QString &serialA = QStringLiteral("loopback"),
               const QString &serialB = QStringLiteral("loopback-host"));

    ~LoopbackLink() override;

    // Returns the peer's next packet; std::nullopt when this end was closed or disposed, or
    // when the peer closed and every packet it wrote before has been read. Packets over
    // maxPayloadLimit() fail the read ("Packet payload too large: ...").
    QCoro::Task<std::optional<AdbPacket>> readPacket() override;
    // Queues the packet for the peer at once. Fails with "Connection closed" (NetworkError)
    // when the peer end is closed or gone; completes silently after this end's own close().
    QCoro::Task<void> writePacket(AdbPacket packet) override;
    void close() override;
    void dispose() override;
    bool isClosed() const override;
    QString serial() const override { return _serial; }

    // Packets written by this end so far (their payloadLength filled in). For tests that
    // check exactly what went on the wire.
    qint64 packetsWritten() const { return _packetsWritten; }

private:
    struct Pipe;
    LoopbackLink(QString serial, std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out);

    QString _serial;
    std::shared_ptr<Pipe> _in;  // packets the peer wrote for us
    std::shared_ptr<Pipe> _out; // packets we write for the peer
    bool _closed = false;
    qint64 _packetsWritten = 0;
};

} // namespace vexmira::adb
