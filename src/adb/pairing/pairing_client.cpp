#include "adb/pairing/pairing_client.h"

#include "adb/adb_rsa_key.h"
#include "adb/pairing/pairing_session.h"
#include "adb/pairing/spake2.h"
#include "adb/tcp/tcp_link.h"
#include "adb/tls/tls_channel.h"
#include "core/error.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

namespace vexmira::adb {

QCoro::Task<PairingOutcome> pairWithPhone(QString hostAndPort, QByteArray code, AdbPrivateKey key,
                                          int timeoutMs)
{
    if (code.isEmpty())
        throw Error(QStringLiteral("Wrong pairing code"), ErrorKind::PairingRefused);
    // The record carries the key the way adb_keys lists it: "BASE64 user@host".
    PairingPeerInfo mine;
    mine.type = PairingPeerInfo::RsaPublicKey;
    mine.data = AdbRsaKey::fromPkcs8(key.buffer).publicKeyText(key.name);
    while (mine.data.endsWith('\0'))
        mine.data.chop(1);
    TlsIdentity identity = TlsIdentity::fromPkcs8(key.buffer);

    QElapsedTimer clock;
    clock.start();
    auto link = co_await TcpLink::connectTo(hostAndPort);
    QTcpSocket *socket = link->releaseSocket();
    if (!socket)
        throw Error(QStringLiteral("Pairing connection closed"), ErrorKind::NetworkError);
    TlsChannel channel(socket, TlsChannel::Role::Client, std::move(identity));

    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // The close comes from the event loop: the pairing ends under it, and the timer with it,
    // which must not happen inside the timer's own event.
    QObject::connect(&deadline, &QTimer::timeout, &channel, [&timedOut, &channel] {
        timedOut = true;
        QMetaObject::invokeMethod(&channel, [&channel] { channel.close(); }, Qt::QueuedConnection);
    });
    const int left = std::max<int>(1, timeoutMs - int(clock.elapsed()));
    deadline.start(left);
    try {
        co_await channel.handshake(left);
        PairingSession session(channel, PairingSession::Role::Host, code);
        PairingPeerInfo peer = co_await session.run(mine);
        channel.close();
        if (peer.type != PairingPeerInfo::DeviceGuid)
            throw Error(QStringLiteral("Invalid pairing packet: no device GUID"), ErrorKind::NetworkError);
        co_return PairingOutcome{QString::fromUtf8(peer.data)};
    } catch (const Error &e) {
        if (timedOut || e.kind() == ErrorKind::TimedOut)
            throw Error(QStringLiteral("Pairing timed out"), ErrorKind::TimedOut);
        throw;
    }
}

} // namespace vexmira::adb
