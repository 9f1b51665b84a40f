#include "scrcpy_server.h"

#include "control_message.h"
#include "daemon_connection.h"
#include "daemon_stream.h"
#include "event_log.h"
#include "phone_screen.h"
#include "phone_simulator.h"
#include "shell_process.h"
#include "audio_streamer.h"
#include "stream_writer.h"
#include "video_streamer.h"

#include "core/error.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace vexmira::phonesim {

namespace {
const QString ServerVersion = QStringLiteral("2.6.1");
} // namespace

ScrcpyServer::ScrcpyServer(PhoneSimulator &phone, DaemonConnection &connection,
                           ShellProcess &process)
    : _phone(phone), _connection(connection), _process(process)
{
    connect(&process, &ShellProcess::killed, this, &ScrcpyServer::wake);
}

ScrcpyServer::~ScrcpyServer()
{
    _ending = true;
    delete _video;
    _wake.wakeAll();
}

void ScrcpyServer::wake()
{
    _wake.wakeAll();
}

QCoro::Task<void> ScrcpyServer::log(const char *level, QString text)
{
    const bool debug = qstrcmp(level, "DEBUG") == 0;
    if (debug && _options.logLevel != QStringLiteral("debug") && _options.logLevel != QStringLiteral("verbose"))
        co_return;
    auto line = QStringLiteral("[server] %1: %2\n").arg(QLatin1String(level), text).toUtf8();
    co_await _process.writeOut(std::move(line));
}

QCoro::Task<int> ScrcpyServer::run(QStringList args)
{
    const QString version = args.value(0);
    if (version != ServerVersion) {
        auto text = QStringLiteral("The server version (%1) does not match the client (%2)")
                        .arg(ServerVersion, version.isEmpty() ? QStringLiteral("none") : version);
        co_await log("ERROR", std::move(text));
        co_return 1;
    }
    QString error;
    _options = ServerOptions::parse(args.mid(1), error);
    if (!error.isEmpty()) {
        co_await log("ERROR", error);
        co_return 1;
    }
    const auto &phone = _phone.options();
    {
        auto text = QStringLiteral("Device: [%1] %2 (Android 14)").arg(phone.product, phone.model);
        co_await log("INFO", std::move(text));
    }
    _phone.events().log({{QStringLiteral("event"), QStringLiteral("server")},
                         {QStringLiteral("state"), QStringLiteral("started")},
                         {QStringLiteral("socket"), _options.socketName()},
                         {QStringLiteral("arguments"), args.join(u' ')}});
    if (phone.faults.serverExitEarly) {
        co_await _process.writeOut((PhoneSimulator::ServerExitLine + QLatin1Char('\n')).toUtf8());
        co_return 1;
    }
    const int count = int(_options.video) + int(_options.audio) + int(_options.control);
    if (count == 0 || !co_await connectSockets(count)) {
        if (!_process.isKilled()) {
            const QString text = QStringLiteral("Could not connect to the client: connection refused");
            co_await log("ERROR", text);
        }
        for (const auto &s : _sockets)
            s->close();
        co_return 1;
    }
    int next = 0;
    if (_options.sendDeviceMeta) {
        QByteArray name = phone.model.toUtf8().left(63);
        name.resize(64, '\0');
        co_await _sockets[0]->write(name);
    }
    if (_options.video) {
        auto stream = _sockets[next++];
        _video = new VideoStreamer(_phone.screen(), stream, _options);
        connect(_video, &VideoStreamer::failed, this, [this](const QString &message) {
            _scope.spawn(log("ERROR", message), "log");
        });
        if (phone.faults.noVideoFrames)
            _video->holdFrames();
        _video->setFaultyHeader(phone.faults.videoHeader);
        // Separate encoders on separate threads: a phone's sound may well start first.
        if (phone.faults.videoDelayMs > 0) {
            QPointer<VideoStreamer> video(_video);
            QTimer::singleShot(phone.faults.videoDelayMs, this, [video] {
                if (video)
                    video->start();
            });
        } else {
            _video->start();
        }
        connect(&_phone, &PhoneSimulator::videoFaultRequested, this, [this, stream](PhoneSimulator::VideoFault fault) {
            if (fault == PhoneSimulator::VideoFault::Cut)
                stream->close();
            else if (_video)
                _video->sendCorruptConfiguration();
        });
        const QString text = QStringLiteral("Using video encoder: 'x264 (phonesim)'");
        co_await log("DEBUG", text);
    }
    if (_options.audio) {
        auto stream = _sockets[next++];
        const bool aac = _options.audioCodec == QStringLiteral("aac");
        // A real server's audio encoder thread logs its failure, then answers "error".
        const bool noEncoder = phone.faults.noOpus && !aac;
        if (noEncoder)
            co_await log("ERROR", QStringLiteral("Failed to initialize audio/opus, error: no encoder"));
        if (phone.faults.audioDisabled || phone.faults.audioError || noEncoder) {
            co_await stream->write(AudioStreamer::refusal(phone.faults.audioError || noEncoder));
        } else {
            _audio = new AudioStreamer(stream, _options.audioBitRate,
                                       aac ? AudioStreamer::Codec::Aac : AudioStreamer::Codec::Opus);
            _audio->setParent(this);
            connect(_audio, &AudioStreamer::failed, this, [this](const QString &message) {
                _scope.spawn(log("ERROR", message), "log");
            });
            _audio->start();
        }
        _phone.events().log({{QStringLiteral("event"), QStringLiteral("audio")},
                             {QStringLiteral("state"), phone.faults.audioDisabled ? QStringLiteral("disabled")
                                                      : phone.faults.audioError || noEncoder ? QStringLiteral("error")
                                                                                  : QStringLiteral("streaming")},
                             {QStringLiteral("codec"), _options.audioCodec}});
    }
    if (_options.control) {
        auto control = _sockets[next++];
        _controlWriter = new StreamWriter(control);
        _controlWriter->setParent(this);
        if (_options.clipboardAutosync)
            connect(&_phone.screen(), &PhoneScreen::clipboardChanged, this, &ScrcpyServer::sendClipboard);
        _scope.spawn(controlLoop(control), "control reader");
    }
    for (const auto &s : _sockets)
        connect(s.get(), &DaemonStream::closed, this, &ScrcpyServer::wake);
    {
        const FaultOptions faults = phone.faults;
        const auto alive = _scope.ref(this);
        for (const QString &line : faults.serverSays) {
            co_await _process.writeOut((line + QLatin1Char('\n')).toUtf8());
            if (!alive)
                co_return 0;
        }
        if (faults.serverEndsAfterSaying && !faults.serverSays.isEmpty())
            _ending = true;
    }
    auto anyClosed = [this] {
        for (const auto &s : _sockets) {
            if (s->isClosed())
                return true;
        }
        return false;
    };
    const auto self = _scope.ref(this);
    while (self && !_ending && !_process.isKilled() && !anyClosed())
        co_await _wake.wait();
    if (!self)
        co_return 0;
    _ending = true;
    delete std::exchange(_video, nullptr);
    delete std::exchange(_audio, nullptr);
    for (const auto &s : _sockets)
        s->close();
    _phone.events().log({{QStringLiteral("event"), QStringLiteral("server")},
                         {QStringLiteral("state"), QStringLiteral("stopped")}});
    co_return 0;
}

QCoro::Task<bool> ScrcpyServer::connectSockets(int count)
{
    const auto self = _scope.ref(this);
    QPointer<DaemonConnection> connection(&_connection);
    const QString name = _options.socketName();
    if (_options.tunnelForward) {
        _connection.listen(name, [self](std::shared_ptr<DaemonStream> stream) {
            if (!self)
                return stream->close();
            // The first socket gets its byte at once: a host learns from it that the
            // server is up before it connects the other sockets.
            if (self->_accepted.empty() && self->_options.sendDummyByte)
                self->_scope.spawn(self->_accepted.emplace_back(stream)->write(QByteArray(1, '\0')), "first byte");
            else
                self->_accepted.push_back(std::move(stream));
            self->wake();
        });
        while (self && !_process.isKilled() && int(_accepted.size()) < count)
            co_await _wake.wait();
        if (connection)
            connection->unlisten(name);
        if (!self || _process.isKilled())
            co_return false;
        _sockets.assign(_accepted.begin(), _accepted.end());
        co_return true;
    }
    const QString host = _connection.reverseTunnels().value(QStringLiteral("localabstract:") + name);
    if (host.isEmpty())
        co_return false;
    for (int i = 0; i < count; ++i) {
        auto stream = co_await _connection.openToHost(host);
        if (!self || !stream)
            co_return false;
        _sockets.push_back(stream);
    }
    co_return true;
}

QCoro::Task<void> ScrcpyServer::controlLoop(std::shared_ptr<DaemonStream> control)
{
    const auto self = _scope.ref(this);
    try {
        while (true) {
            auto message = co_await ControlMessage::read(*control);
            if (!self || !message)
                break;
            self->apply(*message);
        }
    } catch (const std::exception &e) {
        if (self) {
            self->_phone.events().log({{QStringLiteral("event"), QStringLiteral("control-error")},
                                       {QStringLiteral("message"), errorText(e)}});
            self->_scope.spawn(self->log("ERROR", errorText(e)), "log");
        }
    }
}

void ScrcpyServer::apply(const ControlMessage &m)
{
    QJsonObject event = m.toJson();
    PhoneScreen &screen = _phone.screen();
    const QSize frame(m.screenWidth, m.screenHeight);
    const bool positional = m.type == ControlMessage::InjectTouch || m.type == ControlMessage::InjectScroll;
    if (positional && (!_video || frame != _video->currentSize())) {
        // Positions for another frame size (e.g. sent just before a rotation) are dropped.
        event.insert(QStringLiteral("ignored"), true);
        _phone.events().log(event);
        return;
    }
    _phone.events().log(event);
    const QString textBefore = screen.text();
    applyToScreen(m);
    if (screen.text() != textBefore) {
        // What the text field holds after each change, for tests to follow.
        _phone.events().log({{QStringLiteral("event"), QStringLiteral("text-field")},
                             {QStringLiteral("by"), event.value(QStringLiteral("type"))},
                             {QStringLiteral("text"), screen.text()}});
    }
}

void ScrcpyServer::sendClipboard(const QString &text)
{
    _phone.events().log({{QStringLiteral("event"), QStringLiteral("device-message")},
                         {QStringLiteral("type"), QStringLiteral("Clipboard")},
                         {QStringLiteral("text"), text}});
    _controlWriter->post(ControlMessage::clipboardMessage(text));
}

void ScrcpyServer::applyToScreen(const ControlMessage &m)
{
    PhoneScreen &screen = _phone.screen();
    const QSize frame(m.screenWidth, m.screenHeight);
    const QPointF at(m.x, m.y);
    switch (m.type) {
    case ControlMessage::InjectKeyCode: screen.key(m.action, int(m.keyCode), m.metaState); break;
    case ControlMessage::InjectText: screen.typeText(m.text); break;
    case ControlMessage::InjectTouch: screen.touch(m.action, m.pointerId, at, frame, m.pressure); break;
    case ControlMessage::InjectScroll: screen.scroll(at, frame, m.scrollX, m.scrollY); break;
    case ControlMessage::BackOrScreenOn: screen.backOrScreenOn(m.action); break;
    case ControlMessage::ExpandNotificationPanel: screen.setPanel(PhoneScreen::Panel::Notifications); break;
    case ControlMessage::ExpandSettingPanel: screen.setPanel(PhoneScreen::Panel::Settings); break;
    case ControlMessage::CollapseNotificationPanel: screen.setPanel(PhoneScreen::Panel::None); break;
    case ControlMessage::GetClipboard:
        if (m.mode == 1 || m.mode == 2)
            screen.copyTextField(m.mode == 2);
        sendClipboard(screen.clipboard());
        break;
    case ControlMessage::SetClipboard:
        screen.setClipboardFromHost(m.text, m.paste);
        if (m.sequence != 0)
            _controlWriter->post(ControlMessage::ackClipboardMessage(m.sequence));
        break;
    case ControlMessage::SetScreenPowerMode: screen.setScreenPowerMode(m.mode); break;
    case ControlMessage::RotateDevice: screen.rotate(); break;
    default: break;
    }
}

} // namespace vexmira::phonesim
