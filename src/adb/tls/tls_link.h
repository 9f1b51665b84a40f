#pragma once
// ADB packets inside TLS: a wireless-debugging connection once both sides said A_STLS.

#include "adb/adb_link.h"
#include "adb/tls/tls_channel.h"
#include "core/async/scope.h"

#include <memory>

namespace vexmira::adb {

class TlsLink : public AdbLink {
    Q_OBJECT
public:
    // Takes the channel after its handshake. The serial is the one the plain link had.
    TlsLink(std::unique_ptr<TlsChannel> channel, QString serial);
    ~TlsLink() override;

    // As TcpLink: a wrong magic fails the read ("Invalid packet header"), a header over
    // maxPayloadLimit() fails it before its payload is waited for.
    QCoro::Task<std::optional<AdbPacket>> readPacket() override;
    // A WRTE completes once at most WriteBacklogBytes of ciphertext wait in the socket.
    QCoro::Task<void> writePacket(AdbPacket packet) override;
    void close() override;
    void dispose() override;
    bool isClosed() const override { return _closed; }
    QString serial() const override { return _serial; }
    // Four packets in flight, not TCP's one: the host encrypts the next while the phone
    // decrypts this one (a 64 MiB push to the simulated phone: 0.10-0.12 s instead of
    // 0.11-0.13 s, five runs each).
    qint64 bulkWriteAhead() const override { return 4 * 1048576; }
    // The channel (and its socket) moves with the link.
    bool runsOnLinkThread() const override { return true; }
    void moveTransportToThread(QThread *thread) override;

    static constexpr qint64 WriteBacklogBytes = 4 * 1024 * 1024;

private:
    std::unique_ptr<TlsChannel> _channel;
    QString _serial;
    bool _closed = false;
    bool _ended = false;
    async::Scope _scope; // ended first by the destructor: waits resumed later leave the link alone
};

} // namespace vexmira::adb
