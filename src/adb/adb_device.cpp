/*
 * Puts a device-level interface over the connection it owns: opening streams, collecting a
 * service's whole output, checking features and starting sync channels.
 */
#include "adb/adb_device.h"

#include "adb/adb_stream_reader.h"

namespace vexmira::adb {

AdbDevice::AdbDevice(std::unique_ptr<AdbConnection> transport, QObject *parent)
    : QObject(parent), _transport(std::move(transport))
{
    QObject::connect(_transport.get(), &AdbConnection::disconnected, this, &AdbDevice::disconnected);
}

AdbDevice::~AdbDevice()
{
    // Unhooked before close(), so no listener hears disconnected() from a device being destroyed.
    QObject::disconnect(_transport.get(), nullptr, this, nullptr);
    _transport->close();
}

QCoro::Task<AdbStreamPtr> AdbDevice::createSocket(const QString &service)
{
    return _transport->connect(service);
}

// The service name is taken by value because the coroutine's frame must hold it across
// suspensions.
QCoro::Task<QString> AdbDevice::createSocketAndWait(QString service)
{
    AdbStreamPtr stream = co_await createSocket(service);
    AdbStreamReader reader(stream);
    QByteArray all;
    try {
        all = co_await reader.readAll();
    } catch (...) {
        // A failed read, such as one past the size limit, can leave the stream open.
        stream->close();
        throw;
    }
    // Decoded in one go, so a multi-byte character split between packets stays whole.
    co_return QString::fromUtf8(all);
}

bool AdbDevice::canUseFeature(const QString &feature) const
{
    return clientFeatures().contains(feature) && deviceFeatures().contains(feature);
}

QCoro::Task<std::unique_ptr<SyncChannel>> AdbDevice::sync()
{
    AdbStreamPtr stream = co_await createSocket(QStringLiteral("sync:"));
    co_return std::make_unique<SyncChannel>(*this, std::move(stream));
}

void AdbDevice::close()
{
    _transport->close();
}

} // namespace vexmira::adb
