#include "phone_simulator.h"

#include "command_interpreter.h"
#include "daemon_connection.h"
#include "daemon_stream.h"
#include "event_log.h"
#include "phone_screen.h"
#include "reverse_service.h"
#include "shell_process.h"
#include "socket_link.h"
#include "sync_service.h"
#include "trusted_keys.h"
#include "virtual_fs.h"
#include "wireless_debugging.h"

#include "adb/adb_packet.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

namespace vexmira::phonesim {

Q_DECLARE_LOGGING_CATEGORY(lcDaemon)

const QString PhoneSimulator::PushRefusal =
    QStringLiteral("couldn't create file: Read-only file system");
const QString PhoneSimulator::ServerExitLine =
    QStringLiteral("[server] ERROR: Could not start the video encoder (simulated fault)");

PhoneSimulator::PhoneSimulator(SimulatorOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _files(std::make_unique<VirtualFs>()),
      _screen(new PhoneScreen(_options.screenSize, this)), _events(new EventLog(this)),
      _keys(std::make_unique<TrustedKeys>(_options.trustedKeysFile))
{
    if (!_options.eventsFile.isEmpty() && !_events->openFile(_options.eventsFile))
        qCWarning(lcDaemon).noquote() << "cannot write the event log" << _options.eventsFile;
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            // A host may announce any payload size in CNXN; bound what we accept to what
            // we announce (and at least what a CNXN needs).
            const uint32_t limit = std::max<uint32_t>(_options.maxPayload, 256 * 1024);
            serve(std::make_shared<SocketLink>(socket, limit));
        }
    });
}

PhoneSimulator::~PhoneSimulator()
{
    _server.close();
    // Close while the phone's parts still exist: services wind down on the way.
    const auto connections = _connections;
    for (const auto &connection : connections)
        connection->close();
    _connections.clear();
}

void PhoneSimulator::serve(std::shared_ptr<adb::AdbLink> link)
{
    serveConnection(std::move(link), nullptr);
}

WirelessDebugging *PhoneSimulator::startWirelessDebugging(const QHostAddress &address, QString code)
{
    if (_wireless)
        return _wireless;
    auto *wireless = new WirelessDebugging(_options.device, _keys.get(), _events, this);
    if (!wireless->listen(address, std::move(code))) {
        delete wireless;
        return nullptr;
    }
    connect(wireless, &WirelessDebugging::tlsConnected, this,
            [this](std::shared_ptr<adb::AdbLink> link, adb::AdbPacket hostConnect) {
                serveConnection(std::move(link), &hostConnect);
            });
    _wireless = wireless;
    return wireless;
}

void PhoneSimulator::serveConnection(std::shared_ptr<adb::AdbLink> link, const adb::AdbPacket *hostConnect)
{
    auto connection = std::make_shared<DaemonConnection>(std::move(link), _options, this,
                                                         _keys.get(), _events);
    _connections.push_back(connection);
    DaemonConnection *raw = connection.get();
    connect(raw, &DaemonConnection::ended, this, [this, raw] {
        std::erase_if(_connections, [raw](const auto &c) { return c.get() == raw; });
        Q_EMIT connectionEnded();
    });
    if (hostConnect)
        connection->startAfterTls(*hostConnect);
    else
        connection->start();
    Q_EMIT connectionStarted();
}

bool PhoneSimulator::listenTcp(const QHostAddress &address, quint16 port)
{
    if (!_server.listen(address, port))
        return false;
    _listenAddress = _server.serverAddress();
    _listenPort = _server.serverPort();
    return true;
}

void PhoneSimulator::dropConnections()
{
    _events->log({{QStringLiteral("event"), QStringLiteral("dropped")},
                  {QStringLiteral("connections"), int(_connections.size())}});
    const auto connections = _connections;
    for (const auto &connection : connections)
        connection->drop();
}

void PhoneSimulator::revokeKeys()
{
    _keys->revokeAll();
    _events->log({{QStringLiteral("event"), QStringLiteral("revoked")}});
    dropConnections();
}

void PhoneSimulator::goOffline(int ms)
{
    const bool wasListening = _server.isListening();
    _server.close();
    dropConnections();
    if (!wasListening)
        return;
    QTimer::singleShot(std::max(0, ms), this, [this] {
        if (!_server.listen(_listenAddress, _listenPort))
            qCWarning(lcDaemon).noquote() << "cannot listen again on port" << _listenPort;
        else
            _events->log({{QStringLiteral("event"), QStringLiteral("online")}});
    });
}

QString PhoneSimulator::tcpAddress() const
{
    if (!_server.isListening())
        return {};
    return QStringLiteral("%1:%2").arg(_server.serverAddress().toString()).arg(_server.serverPort());
}

void PhoneSimulator::setClipboard(const QString &text)
{
    _screen->copyOnPhone(text);
}

void PhoneSimulator::pressKey(int keyCode, bool longPress)
{
    _events->log({{QStringLiteral("event"), QStringLiteral("keyevent")},
                  {QStringLiteral("keyCode"), keyCode},
                  {QStringLiteral("longPress"), longPress}});
    _screen->pressKey(keyCode, longPress);
}

std::shared_ptr<DaemonConnection> PhoneSimulator::connectionFor(DaemonConnection &connection) const
{
    for (const auto &c : _connections) {
        if (c.get() == &connection)
            return c;
    }
    return nullptr;
}

StreamHandler PhoneSimulator::route(DaemonConnection &connection, const QString &service)
{
    auto owner = connectionFor(connection);
    if (!owner)
        return {};
    const qsizetype colon = service.indexOf(u':');
    if (colon < 0)
        return {};
    const QString kind = service.left(colon);
    const QString rest = service.mid(colon + 1);
    const QStringList flags = kind.split(u',');
    if (flags.first() == QStringLiteral("shell") || kind == QStringLiteral("exec")) {
        const bool shellProtocol = flags.first() == QStringLiteral("shell") && flags.contains(QStringLiteral("v2"));
        return [this, owner, rest, shellProtocol](std::shared_ptr<DaemonStream> stream) {
            _scope.spawn(runShell(owner, std::move(stream), rest, shellProtocol), "shell");
        };
    }
    if (service == QStringLiteral("sync:")) {
        return [this](std::shared_ptr<DaemonStream> stream) {
            const QString refusal = _options.faults.refusePush ? PushRefusal : QString();
            auto sync = std::make_shared<SyncService>(std::move(stream), *_files, *_events, refusal);
            _scope.spawn([](std::shared_ptr<SyncService> s) -> QCoro::Task<void> { co_await s->run(); }(sync), "sync");
        };
    }
    if (kind == QStringLiteral("reverse")) {
        if (_options.faults.reverseRefusal == QStringLiteral("CLSE"))
            return {};
        return [this, owner, rest](std::shared_ptr<DaemonStream> stream) {
            _scope.spawn([](std::shared_ptr<DaemonConnection> c, std::shared_ptr<DaemonStream> s,
                            QString request) -> QCoro::Task<void> {
                co_await ReverseService::serve(std::move(s), *c, request);
            }(owner, std::move(stream), rest), "reverse");
        };
    }
    return {};
}

QCoro::Task<void> PhoneSimulator::runShell(std::shared_ptr<DaemonConnection> connection,
                                           std::shared_ptr<DaemonStream> stream, QString command,
                                           bool shellProtocol)
{
    auto process = std::make_shared<ShellProcess>(stream, shellProtocol);
    process->start();
    CommandInterpreter interpreter(*this, *connection);
    int status = 0;
    if (!command.trimmed().isEmpty()) {
        status = co_await interpreter.run(command, *process);
    } else {
        // An interactive shell: one command line per input line, until "exit" or the end.
        QByteArray pending;
        while (std::optional<QByteArray> chunk = co_await process->readIn()) {
            pending += *chunk;
            qsizetype newline;
            bool exited = false;
            while ((newline = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(newline));
                pending.remove(0, newline + 1);
                status = co_await interpreter.run(line, *process);
                exited = line.trimmed().startsWith(QStringLiteral("exit"));
                if (exited)
                    break;
            }
            if (exited || pending.size() > 64 * 1024)
                break;
        }
    }
    co_await process->exit(status);
}

} // namespace vexmira::phonesim
