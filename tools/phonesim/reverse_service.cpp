#include "reverse_service.h"

#include "daemon_connection.h"
#include "daemon_stream.h"

#include <QPointer>

namespace vexmira::phonesim {

namespace {

QByteArray hexLength(const QByteArray &text)
{
    return QByteArray::number(text.size(), 16).rightJustified(4, '0') + text;
}

QByteArray failure(const QString &message)
{
    return "FAIL" + hexLength(message.toUtf8());
}

bool validAddress(const QString &address)
{
    static const QStringList kinds = {QStringLiteral("tcp:"), QStringLiteral("localabstract:"),
                                      QStringLiteral("localreserved:"),
                                      QStringLiteral("localfilesystem:"), QStringLiteral("jdwp:")};
    for (const QString &kind : kinds) {
        if (address.startsWith(kind) && address.size() > kind.size())
            return true;
    }
    return false;
}

QByteArray answer(DaemonConnection &connection, const QString &request)
{
    if (!connection.options().faults.reverseRefusal.isEmpty())
        return failure(connection.options().faults.reverseRefusal);
    if (connection.options().faults.refuseReverse)
        return failure(QStringLiteral("more than one device/emulator"));
    auto &tunnels = connection.reverseTunnels();
    if (request == QStringLiteral("killforward-all")) {
        tunnels.clear();
        return "OKAY";
    }
    if (request == QStringLiteral("list-forward")) {
        QByteArray list;
        for (auto it = tunnels.cbegin(); it != tunnels.cend(); ++it)
            list += QStringLiteral("phonesim %1 %2\n").arg(it.key(), it.value()).toUtf8();
        // The host's server already said OKAY when this stream opened: the list follows
        // directly, length first.
        return hexLength(list);
    }
    if (request.startsWith(QStringLiteral("killforward:"))) {
        const QString device = request.mid(12);
        if (tunnels.remove(device) == 0)
            return failure(QStringLiteral("listener '%1' not found").arg(device));
        return "OKAY";
    }
    if (!request.startsWith(QStringLiteral("forward:")))
        return failure(QStringLiteral("unknown reverse request"));
    QString spec = request.mid(8);
    const bool noRebind = spec.startsWith(QStringLiteral("norebind:"));
    if (noRebind)
        spec = spec.mid(9);
    const qsizetype semicolon = spec.indexOf(u';');
    QString device = spec.left(semicolon);
    const QString host = semicolon < 0 ? QString() : spec.mid(semicolon + 1);
    if (semicolon < 0 || !validAddress(device) || host.isEmpty())
        return failure(QStringLiteral("malformed forward spec '%1'").arg(spec));
    if (noRebind && tunnels.contains(device))
        return failure(QStringLiteral("cannot rebind existing socket"));
    QByteArray reply = "OKAY";
    if (device == QStringLiteral("tcp:0")) {
        // The phone picks a port; nothing listens there, the number only has to be unique.
        int port = 27183;
        while (tunnels.contains(QStringLiteral("tcp:%1").arg(port)))
            ++port;
        device = QStringLiteral("tcp:%1").arg(port);
        reply += hexLength(QByteArray::number(port));
    }
    tunnels.insert(device, host);
    return reply;
}

} // namespace

QCoro::Task<void> ReverseService::serve(std::shared_ptr<DaemonStream> stream,
                                        DaemonConnection &connection, QString request)
{
    QPointer<DaemonConnection> guard(&connection);
    const QByteArray reply = answer(connection, request);
    co_await stream->write(reply);
    stream->close();
}

} // namespace vexmira::phonesim
