/*
 * Ties the values agreed in the handshake to the stream multiplexer that runs on the link.
 * Streams, reverse tunnels, closing and the wait for the end all go straight to the multiplexer,
 * which holds the connection's live state. Its end signal is passed on as the connection's own.
 */
#include "adb/adb_connection.h"

namespace vexmira::adb {

// Each name is a promise to the phone: the handshake sends this list, and
// AdbDevice::canUseFeature() accepts a feature only if it was announced here or in the caller's
// own list.
QStringList defaultClientFeatures()
{
    return {
        QStringLiteral("shell_v2"),
        QStringLiteral("cmd"),
        QStringLiteral("stat_v2"),
        QStringLiteral("ls_v2"),
        QStringLiteral("fixed_push_mkdir"),
        QStringLiteral("apex"),
        QStringLiteral("abb"),
        QStringLiteral("fixed_push_symlink_timestamp"),
        QStringLiteral("abb_exec"),
        QStringLiteral("remount_shell"),
        QStringLiteral("track_app"),
        QStringLiteral("sendrecv_v2"),
        QStringLiteral("sendrecv_v2_brotli"),
        QStringLiteral("sendrecv_v2_lz4"),
        QStringLiteral("sendrecv_v2_zstd"),
        QStringLiteral("sendrecv_v2_dry_run_send"),
        QStringLiteral("delayed_ack"),
    };
}

// The multiplexer is made from the member _link, since the parameter has been moved from by then.
// This relies on _link being declared before _mux.
AdbConnection::AdbConnection(QString serial, std::shared_ptr<AdbLink> link,
                             uint32_t protocolVersion, uint32_t maxPayloadSize, DeviceBanner banner,
                             QStringList clientFeatures, StreamMuxOptions muxOptions)
    : _serial(std::move(serial)), _link(std::move(link)), _protocolVersion(protocolVersion),
      _maxPayloadSize(maxPayloadSize), _banner(std::move(banner)),
      _clientFeatures(std::move(clientFeatures)), _mux(StreamMux::create(_link, muxOptions))
{
    QObject::connect(_mux.get(), &StreamMux::disconnected, this, &AdbConnection::disconnected);
}

AdbConnection::~AdbConnection()
{
    // Cut the relay first, so that closing the multiplexer cannot emit disconnected() from a
    // half-destroyed object.
    QObject::disconnect(_mux.get(), nullptr, this, nullptr);
    _mux->close();
}

QCoro::Task<AdbStreamPtr> AdbConnection::connect(const QString &service)
{
    return _mux->createSocket(service);
}

void AdbConnection::addReverseTunnel(const QString &address, ReverseTunnelHandler handler)
{
    _mux->addReverseTunnel(address, std::move(handler));
}

void AdbConnection::removeReverseTunnel(const QString &address)
{
    _mux->removeReverseTunnel(address);
}

void AdbConnection::clearReverseTunnels()
{
    _mux->clearReverseTunnels();
}

void AdbConnection::close()
{
    _mux->close();
}

bool AdbConnection::isDisconnected() const
{
    return _mux->isDisconnected();
}

QCoro::Task<void> AdbConnection::waitDisconnected()
{
    return _mux->waitDisconnected();
}

} // namespace vexmira::adb
