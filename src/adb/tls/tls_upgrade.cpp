#include "adb/tls/tls_upgrade.h"

#include "adb/tcp/tcp_link.h"
#include "adb/tls/tls_channel.h"
#include "adb/tls/tls_link.h"
#include "core/error.h"

namespace vexmira::adb {

QCoro::Task<std::shared_ptr<AdbLink>> upgradeToTls(std::shared_ptr<AdbLink> link,
                                                   std::vector<AdbPrivateKey> keys)
{
    auto *tcp = dynamic_cast<TcpLink *>(link.get());
    if (keys.empty() || !tcp)
        throw Error(QStringLiteral("This phone wants TLS: pair it first (wireless pairing)"),
                    ErrorKind::TlsRefused);
    TlsIdentity identity = TlsIdentity::fromPkcs8(keys.front().buffer);
    co_await link->writePacket(AdbPacket::make(AdbCommand::StartTls, AdbStlsVersion, 0, {}, false));
    const QString serial = link->serial();
    QTcpSocket *socket = tcp->releaseSocket();
    if (!socket)
        throw Error(QStringLiteral("Connection closed"), ErrorKind::DeviceGone);
    auto channel = std::make_unique<TlsChannel>(socket, TlsChannel::Role::Client, std::move(identity));
    co_await channel->handshake();
    co_return std::make_shared<TlsLink>(std::move(channel), serial);
}

} // namespace vexmira::adb
