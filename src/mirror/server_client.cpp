#include "mirror/server_client.h"

#include "adb/adb_device.h"
#include "core/error.h"
#include "mirror/forward_server_connection.h"
#include "mirror/mirror_log.h"
#include "mirror/reverse_server_connection.h"

#include <QTimer>

namespace vexmira::mirror {

namespace {

const QString ServerLinePrefix = QStringLiteral("[服务器] ");
const QString ExitedPrematurely = QStringLiteral("scrcpy server exited prematurely");

// Why the server ended before its sockets connected: a problem its output named, else its
// last line.
Error problemOrExit(const ServerOutput &output, const QString &lastLine)
{
    if (std::optional<Error> problem = output.problemError(ExitedPrematurely))
        return *problem;
    return Error(ExitedPrematurely, ErrorKind::ServerExited, lastLine);
}
const QString ReverseRefused = QStringLiteral("Reverse tunnels refused; connecting to the server instead");

adb::AdbSpawnOptions execProtocolOnly()
{
    adb::AdbSpawnOptions options;
    options.protocols = {adb::AdbSubprocessProtocol::None};
    return options;
}

// The start-up race between the server's end and its sockets arriving: the streams, or
// std::nullopt when the process ended first. Shared with the two contenders, which may
// finish after the launch has moved on.
using LaunchRace = async::OneShot<std::optional<ServerStreams>>;

// The arguments are taken by value because the coroutine can outlive start(). A wait that fails
// counts as an ended process.
QCoro::Task<void> watchProcessEnd(LaunchRace race, adb::AdbProcessPtr process)
{
    try {
        co_await process->exit();
    } catch (const std::exception &) {
    }
    race.set(std::nullopt);
}

QCoro::Task<void> fetchStreams(LaunchRace race, std::shared_ptr<ServerConnection> connection,
                              bool withAudio)
{
    try {
        ServerStreams streams = co_await connection->getStreams(withAudio);
        // If the process ended first, start() no longer takes the sockets, so they are closed here
        // instead of being left without an owner.
        if (race.isDone()) {
            streams.close();
        } else {
            race.set(std::move(streams));
        }
    } catch (...) {
        // Also reached when start() disposes the connection after the process ended first; start()
        // has its result by then and does not await the race again.
        race.fail(std::current_exception());
    }
}

// The reverse tunnel, or the forward connection for phones that refuse reverse tunnels (the
// options then carry tunnel_forward=true).
QCoro::Task<std::shared_ptr<ServerConnection>> connectTunnel(adb::AdbDevice &device,
                                                             ServerOptions &options)
{
    // `options` is a reference on purpose: setting tunnelForward here changes the command line
    // that start() builds afterwards.
    if (!options.tunnelForward) {
        auto reverse = std::make_shared<ReverseServerConnection>(device, options.socketName());
        // C++ does not allow co_await inside a catch block, so the refusal is only noted there and
        // the forward connection is awaited further down.
        bool refused = false;
        try {
            co_await reverse->initialize();
        } catch (const std::exception &e) {
            if (!ReverseServerConnection::isRefusal(e))
                throw;
            refused = true;
        }
        if (!refused)
            co_return reverse;
        qCInfo(lcMirror).noquote() << ReverseRefused;
        options.tunnelForward = true;
    }
    auto forward = std::make_shared<ForwardServerConnection>(device, options.socketName());
    co_await forward->initialize();
    co_return forward;
}

} // namespace

ServerClient::ServerClient(adb::AdbProcessPtr process, std::shared_ptr<ServerOutput> output,
                           ServerOptions options, ServerStreams streams)
    : _process(std::move(process)), _output(std::move(output)), _options(std::move(options)),
      _video(std::make_shared<VideoStreamReader>(std::move(streams.video))),
      _audio(streams.audio ? std::make_shared<AudioStreamReader>(std::move(streams.audio)) : nullptr),
      _control(std::move(streams.control)), _exit()
{
    _scope.spawn(watchExit(_scope.ref(this), _exit, _process), "server exit");
}

ServerClient::~ServerClient()
{
    _scope.end(); // killing the process may end the watcher at once
    close();
    _video->stream()->close();
    if (_audio)
        _audio->stream()->close();
    _control->close();
}

QStringList ServerClient::commandLine(const QString &path, const QString &version,
                                      const ServerOptions &options)
{
    // The version word must match the pushed file: a scrcpy server refuses to run for a client of
    // another version.
    QStringList words{QString::fromUtf8("CLASSPATH=") + path, QString::fromUtf8("app_process"),
                      QString::fromUtf8("/"), QString::fromUtf8("com.genymobile.scrcpy.Server"),
                      version};
    return words + options.toWords();
}

QCoro::Task<void> ServerClient::push(adb::AdbDevice &device, QByteArray file, QString path)
{
    // If the channel cannot be opened, the error leaves from here and there is nothing to dispose.
    std::unique_ptr<adb::SyncChannel> sync = co_await device.sync();
    // Holding the error lets one dispose() call serve both success and failure before the error is
    // passed on.
    std::exception_ptr failure;
    try {
        adb::SyncWriteOptions options;
        options.filename = path;
        options.file = adb::SyncWriteOptions::fromBytes(std::move(file));
        co_await sync->write(std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    sync->dispose();
    if (failure)
        std::rethrow_exception(failure);
}

Error ServerClient::launchTimedOut()
{
    return Error(QStringLiteral("The server did not start streaming in time"), ErrorKind::LaunchTimedOut);
}

QCoro::Task<std::unique_ptr<ServerClient>> ServerClient::start(adb::AdbDevice &device,
                                                               QString path, QString version,
                                                               ServerOptions options,
                                                               QDeadlineTimer deadline)
{
    std::shared_ptr<ServerConnection> connection = co_await connectTunnel(device, options);

    adb::AdbProcessPtr process;
    std::exception_ptr failure;
    try {
        // The plain exec protocol even where the shell protocol is offered: the server's
        // output is a byte stream and it ends with the stream.
        process = co_await device.subprocess().spawn(
            commandLine(path, version, options), execProtocolOnly());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await connection->dispose();
        std::rethrow_exception(failure);
    }

    auto output = ServerOutput::start(process);
    LaunchRace race;
    // The two racers touch only the race; they may outlive this launch.
    async::Scope racers;
    racers.spawn(watchProcessEnd(race, process), "server launch");
    racers.spawn(fetchStreams(race, connection, options.audio), "server launch");
    // A server that neither connects nor ends (a phone that never answers) fails the race.
    QTimer limit;
    if (!deadline.isForever()) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [race]() mutable {
            if (!race.isDone())
                race.fail(std::make_exception_ptr(launchTimedOut()));
        });
        limit.start(int(std::max<qint64>(0, deadline.remainingTime())));
    }
    std::optional<ServerStreams> streams;
    try {
        streams = co_await race;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!streams) {
        if (!failure) {
            // Its output tells why it ended; no client will be there to log it. The last line
            // is what the user is shown.
            QString lastLine;
            for (;;) {
                std::optional<QString> line = co_await output->readLine();
                if (!line)
                    break;
                qCInfo(lcMirror).noquote() << ServerLinePrefix + *line;
                if (!line->trimmed().isEmpty())
                    lastLine = line->trimmed();
            }
            failure = std::make_exception_ptr(problemOrExit(*output, lastLine));
        }
    }
    limit.stop();
    if (failure) {
        co_await connection->dispose();
        process->kill();
        std::rethrow_exception(failure);
    }
    // The readers exist before the tunnel-removal round trip: whatever the server sends
    // meanwhile has a reader waiting for it.
    std::unique_ptr<ServerClient> client(new ServerClient(process, output, options, std::move(*streams)));
    co_await connection->dispose();
    co_return client;
}

QCoro::Task<void> ServerClient::watchExit(async::Scoped<ServerClient> self,
                                          async::OneShot<> exited,
                                          adb::AdbProcessPtr process)
{
    try {
        co_await process->exit();
    } catch (const std::exception &) {
    }
    exited.set();
    if (self)
        Q_EMIT self->exited();
}

QCoro::Task<void> ServerClient::exit()
{
    // The copy shares its state with _exit and lives in this coroutine, so the wait does not touch
    // the client again.
    const async::OneShot<> exited = _exit;
    co_await exited;
}

bool ServerClient::hasExited() const
{
    return _exit.isDone();
}

// Only asks for the end: hasExited() turns true later, when watchExit() has seen the process end.
void ServerClient::close()
{
    _process->kill();
}

} // namespace vexmira::mirror
