#pragma once
// The packet link under an ADB connection: USB (usb/), TCP (tcp/) or in-process (loopback).

#include "adb/adb_packet.h"

#include <QObject>
#include <QThread>
#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace vexmira::adb {

// One opened transport that moves whole ADB packets. Runs on one thread at a time: the main
// thread, or, once a StreamMux took it over and the backend allows it (runsOnLinkThread()),
// the connection's link thread (see link_pump.h), where every call on it is then made.
//
// Contract shared by every backend:
// - readPacket(): the next packet, payload included. At most one read is outstanding; a
//   backend never reads ahead of its consumer more than its transport forces it to. Returns
//   std::nullopt once the link is closed or disposed (a normal end). Fails with vexmira::Error
//   (kind NetworkError for a lost device or connection) otherwise. Headers that are not 24
//   bytes or whose magic is wrong are skipped. A header announcing more than
//   maxPayloadLimit() payload bytes fails the read before any memory is reserved for it
//   (use checkPayloadLength()).
// - writePacket(): sets payloadLength from the payload and sends header and payload. Packets
//   leave in call order and are never interleaved; the task completes when the packet was
//   handed to the transport. Fails when the transport fails; a failure after close() is
//   ignored (completes normally).
// - close(): closes the transport (a failure doing so is ignored), then disposes.
// - dispose(): ends readPacket() without closing the transport (the device went away).
// Both are idempotent and emit ended() once. A backend's destructor disposes, so a read
// still waiting returns std::nullopt rather than hanging.
class AdbLink : public QObject {
    Q_OBJECT
public:
    // The largest payload this program announces and accepts (1 MiB).
    static constexpr uint32_t DefaultMaxPayloadLimit = 1048576;

    using QObject::QObject;
    ~AdbLink() override = default;

    virtual QCoro::Task<std::optional<AdbPacket>> readPacket() = 0;
    virtual QCoro::Task<void> writePacket(AdbPacket packet) = 0;
    virtual void close() = 0;
    virtual void dispose() = 0;
    virtual bool isClosed() const = 0;

    // The serial of the device at the other end ("HOST:PORT" for TCP).
    virtual QString serial() const = 0;

    // How many bytes a bulk writer (a file push) keeps sent and not yet acknowledged on a
    // stream of this link, when the phone's window allows more; 0: as many as the window
    // allows.
    virtual qint64 bulkWriteAhead() const { return 0; }

    // True when the backend works on any thread that has an event loop (its waits resume on
    // the thread that waits, its sockets move with it), so that the multiplexer may read it
    // on a thread of its own; false (the default) keeps it on the main thread.
    virtual bool runsOnLinkThread() const { return false; }
    // Moves the link and everything it reads and writes through to `thread`. Called on the
    // link's current thread, while nothing of it waits.
    virtual void moveTransportToThread(QThread *thread) { moveToThread(thread); }

    // Upper bound for the payload of a received packet. The handshake lowers it to the
    // negotiated maximum payload size once that is known (before the link may change threads).
    uint32_t maxPayloadLimit() const { return _maxPayloadLimit; }
    void setMaxPayloadLimit(uint32_t limit) { _maxPayloadLimit = limit; }

    // Throws vexmira::Error "Packet payload too large: N > LIMIT" (NetworkError) when a
    // decoded header announces more than maxPayloadLimit() bytes. Backends call it between
    // decoding a header and reading its payload.
    void checkPayloadLength(const AdbPacket &header) const;

Q_SIGNALS:
    void ended();

private:
    uint32_t _maxPayloadLimit = DefaultMaxPayloadLimit;
};

} // namespace vexmira::adb
