#include "adb/reverse_tunnel_client.h"

#include "adb/adb_device.h"
#include "core/error.h"

#include <QRandomGenerator>

namespace vexmira::adb {

namespace {

const QString MoreThanOne = QStringLiteral("more than one device/emulator");

// Four hexadecimal digits of a length, as the reverse service writes them.
uint32_t parseHexLength(const QByteArray &text)
{
    bool ok = false;
    const uint32_t value = text.toUInt(&ok, 16);
    if (!ok || text.size() != 4)
        throw Error(QStringLiteral("Invalid reverse tunnel reply"));
    return value;
}

// A request stream the phone already closed needs no CLSE of ours.
void closeRequest(AdbStreamReader &reader)
{
    if (!reader.stream()->isClosed())
        reader.stream()->close();
}

QString randomLocalName()
{
    QString digits;
    for (int i = 0; i < 16; ++i)
        digits += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    return QStringLiteral("localabstract:reverse_") + digits;
}

} // namespace

QCoro::Task<std::unique_ptr<AdbStreamReader>> ReverseTunnelClient::request(QString service)
{
    AdbStreamPtr stream = co_await _device.createSocket(service);
    auto reader = std::make_unique<AdbStreamReader>(stream);
    try {
        const QByteArray status = co_await reader->readExactly(4);
        if (status == "OKAY")
            co_return reader;
        const QByteArray hex = co_await reader->readExactly(4);
        const QByteArray text = co_await reader->readExactly(parseHexLength(hex));
        const QString message = QString::fromUtf8(text);
        if (message == MoreThanOne)
            throw Error(QStringLiteral("ADB reverse tunnel is not supported on this device when connected wirelessly."),
                        ErrorKind::ReverseUnsupported);
        throw Error(message);
    } catch (...) {
        if (!stream->isClosed())
            stream->close();
        throw;
    }
}

QCoro::Task<QString> ReverseTunnelClient::add(QString deviceAddress,
                                              ReverseTunnelHandler handler, QString localName)
{
    if (localName.isEmpty())
        localName = randomLocalName();
    _device.transport().addReverseTunnel(localName, std::move(handler));
    try {
        auto reader = co_await request(QStringLiteral("reverse:forward:") + deviceAddress
                                       + QLatin1Char(';') + localName);
        QString confirmed = deviceAddress;
        if (deviceAddress.startsWith(QLatin1String("tcp:"))) {
            if (auto hex = co_await reader->tryReadExactly(4)) {
                const QByteArray port = co_await reader->readExactly(parseHexLength(*hex));
                confirmed = QStringLiteral("tcp:") + QString::fromUtf8(port);
            }
        }
        closeRequest(*reader);
        _localNames.insert(deviceAddress, localName);
        co_return confirmed;
    } catch (const std::exception &e) {
        _device.transport().removeReverseTunnel(localName);
        // Whatever the phone answered (a refused service, a FAIL with any text, a stream
        // closed unanswered), it will not open this tunnel; only a connection that ended
        // is no answer.
        if (_device.isDisconnected() || errorKind(e) == ErrorKind::Cancelled)
            throw;
        throw Error(errorText(e), ErrorKind::ReverseUnsupported);
    }
}

QCoro::Task<void> ReverseTunnelClient::remove(QString deviceAddress)
{
    if (auto it = _localNames.find(deviceAddress); it != _localNames.end()) {
        _device.transport().removeReverseTunnel(it.value());
        _localNames.erase(it);
    }
    auto reader = co_await request(QStringLiteral("reverse:killforward:") + deviceAddress);
    closeRequest(*reader);
}

QCoro::Task<void> ReverseTunnelClient::removeAll()
{
    _device.transport().clearReverseTunnels();
    _localNames.clear();
    auto reader = co_await request(QStringLiteral("reverse:killforward-all"));
    closeRequest(*reader);
}

} // namespace vexmira::adb
