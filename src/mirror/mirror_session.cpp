#include "mirror/mirror_session.h"

#include "core/error.h"
#include "mirror/h264_configuration.h"
#include "mirror/mirror_log.h"
#include "mirror/offscreen_renderer.h"
#include "mirror/server_file_resolver.h"
#include "mirror/video_layout.h"
#include "mirror/video_renderer.h"
#include "mirror/video_stream_decoder.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QTimer>

namespace vexmira::mirror {

namespace {
MirrorSession::RendererFactory &rendererFactory()
{
    static MirrorSession::RendererFactory factory;
    return factory;
}

// The largest picture side a phone's encoder makes (H.264 level 6.2 allows 8192 x 4320; a
// margin is kept). A header beyond it is damage, not a size to lay out or record.
constexpr quint32 MaxVideoSide = 16384;

// Refuses a codec header this program cannot show: a codec other than H.264 (the session
// asks for H.264; anything else would be decoded and recorded as what it is not) or a size
// out of bounds.
void checkVideoHeader(const VideoStreamMetadata &metadata)
{
    if (metadata.codec != VideoStreamMetadata::H264)
        throw Error(QStringLiteral("Unsupported video codec 0x%1").arg(metadata.codec, 8, 16, QLatin1Char('0')),
                    ErrorKind::StreamBroken);
    if (metadata.width == 0 || metadata.height == 0 || metadata.width > MaxVideoSide
        || metadata.height > MaxVideoSide)
        throw Error(QStringLiteral("Invalid video size %1x%2").arg(metadata.width).arg(metadata.height),
                    ErrorKind::StreamBroken);
}

// The failure as an Error; anything else keeps its text with `kind`.
Error asError(const std::exception &e, ErrorKind kind = ErrorKind::Generic)
{
    if (auto *error = dynamic_cast<const Error *>(&e))
        return *error;
    return Error(errorText(e), kind);
}
} // namespace

void MirrorSession::setRendererFactory(RendererFactory factory)
{
    rendererFactory() = std::move(factory);
}

MirrorSession::MirrorSession(QObject *parent)
    : QObject(parent), _serverFiles(new ServerFileResolver(this))
{
}

QObject *MirrorSession::serverFilesObject() const
{
    return _serverFiles;
}

MirrorSession::~MirrorSession()
{
    dispose();
}

VideoRenderer *MirrorSession::renderer() const
{
    return dynamic_cast<VideoRenderer *>(_surface.data());
}

void MirrorSession::setIsFullScreen(bool value)
{
    if (_isFullScreen == value)
        return;
    _isFullScreen = value;
    updateVideoContainer();
    Q_EMIT isFullScreenChanged(value);
}

void MirrorSession::setRendererContainer(QObject *container)
{
    // A running stream keeps its decoder: the phone sends the stream's configuration once, so a
    // new decoder would never decode another frame. Only the picture moves to the new container.
    const bool keepDecoder = _decoder && _scrcpy && container;
    if (_decoder && !keepDecoder) {
        qCInfo(lcMirror) << "渲染器容器已更改" << _decoder;
        _decoder->dispose();
        _decoder->deleteLater();
        _decoder = nullptr;
        _rendererContainer = nullptr;
    }
    // A surface left from an ended session goes too: the container shows one picture.
    if (VideoRenderer *old = renderer())
        old->detach();
    if (keepDecoder && _surface)
        disconnect(_decoder, nullptr, _surface.data(), nullptr);
    _rendererContainer = container;
    Q_EMIT rendererContainerChanged();
    if (!container)
        return;

    if (!keepDecoder)
        _decoder = new VideoStreamDecoder(this);
    const RendererFactory &factory = rendererFactory();
    QObject *surface = factory ? factory(container) : nullptr;
    if (!dynamic_cast<VideoRenderer *>(surface)) {
        delete surface;
        surface = new OffscreenRenderer(container);
    }
    _surface = surface;
    _canvas = surface;
    Q_EMIT canvasChanged();

    QPointer<QObject> target = surface;
    connect(_decoder, &VideoStreamDecoder::frameDecoded, surface, [target](const VideoFrame &frame) {
        if (auto *r = dynamic_cast<VideoRenderer *>(target.data()))
            r->showFrame(frame);
    });
    // The surface takes the configured size at once and relays itself out when it changes.
    connect(_decoder, &VideoStreamDecoder::frameSizeChanged, surface, [this, target](QSize size) {
        if (auto *r = dynamic_cast<VideoRenderer *>(target.data())) {
            r->setPixelSize(size);
            updateVideoContainer();
        }
    });
    if (keepDecoder) {
        // The new surface starts from the picture the old one showed.
        auto *r = dynamic_cast<VideoRenderer *>(surface);
        if (_decoder->frameSize().isValid())
            r->setPixelSize(_decoder->frameSize());
        if (!_decoder->currentFrame().isNull())
            r->showFrame(_decoder->currentFrame());
    } else {
        connect(_decoder, &VideoStreamDecoder::failed, this, &MirrorSession::onDecoderFailed);
    }
    updateVideoContainer();
}

QCoro::Task<ServerClient *> MirrorSession::start(adb::AdbDevice *device)
{
    if (!device)
        throw Error(QString::fromUtf8("无效的参数"));
    if ((_run && !_run->ended()) || _scrcpy) {
        qCWarning(lcMirror).noquote() << QString::fromUtf8("A session is already running; start refused");
        co_return nullptr;
    }
    std::shared_ptr<adb::AdbDevice> owned = device->weak_from_this().lock();
    if (!owned)
        throw Error(QString::fromUtf8("无效的参数"));
    _run = std::make_shared<Run>();
    _run->session = this;
    // A failure that escapes one of the launch's tasks ends up in front of the user.
    connect(&_run->scope, &async::Scope::failed, this,
            [this](const QString &, const Error &error) { reportRunningFailure(error); });
    _device = owned;
    co_return co_await launch(_run, std::move(owned));
}

QCoro::Task<ServerClient *> MirrorSession::launch(std::shared_ptr<Run> run,
                                                  std::shared_ptr<adb::AdbDevice> device)
{
    // After every suspension: nothing of the session is touched once the run has ended.
    bool pushFailed = false;
    std::optional<Error> failure;
    try {
        if (!run->session->_decoder)
            throw Error(QString::fromUtf8("没有可用的解码器"), ErrorKind::DecoderFailed);
        try {
            co_await pushServer(run, device);
        } catch (const std::exception &) {
            pushFailed = true; // pushServer logged it
            throw;
        }
        if (run->ended())
            co_return nullptr;

        MirrorSession &self = *run->session;
        ServerOptions options = ServerOptions::forSession(ServerOptions::randomScid());
        options.maxSize = self.maxSize;
        options.videoBitRate = self.videoBitRate;
        options.videoCodec = self.videoCodec;
        options.maxFps = self.maxFps;
        options.lockVideoOrientation = self.lockVideoOrientation;
        options.displayId = self.displayId;
        options.powerOn = self.powerOn;
        options.videoEncoder = self._videoEncoder;
        if (self._forwardAudio)
            options.forwardAudio();
        run->audio = self._forwardAudio;
        run->serial = device->serial();
        run->aac = run->audio && !self._aacSerial.isEmpty() && self._aacSerial == run->serial;
        if (run->aac)
            options.audioCodec = QStringLiteral("aac");
        const QDeadlineTimer deadline(self._launchTimeLimit);
        std::unique_ptr<ServerClient> client = co_await ServerClient::start(
            *device, ServerClient::DefaultPath, ServerClient::Version, options, deadline);
        if (run->ended())
            co_return nullptr; // the client goes with this frame, which kills the server
        if (!client)
            throw Error(QString::fromUtf8("启动 scrcpy 客户端失败"));
        run->session->_scrcpy = std::move(client);
        Q_EMIT run->session->serverClientChanged();
        run->scope.spawn(logOutput(run, run->session->_scrcpy->output()), "server output");
        // Every socket is read from the moment it is there: a phone's sound may start well
        // before its picture.
        if (const std::shared_ptr<AudioStreamReader> &audio = run->session->_scrcpy->audioStream())
            run->scope.spawn(runAudioPipeline(run, audio), "audio pipeline");

        // What is left of the time limit is for the codec header: then the server is
        // stopped, which ends the video socket.
        QTimer headerLimit;
        headerLimit.setSingleShot(true);
        QObject::connect(&headerLimit, &QTimer::timeout, [run] {
            if (run->ended() || !run->session->_scrcpy)
                return;
            run->timedOut = true;
            run->session->_scrcpy->close();
        });
        headerLimit.start(int(std::max<qint64>(0, deadline.remainingTime())));
        const std::shared_ptr<VideoStreamReader> video = run->session->_scrcpy->videoStream();
        const auto metadata = co_await video->readMetadata();
        headerLimit.stop();
        if (run->ended())
            co_return nullptr;
        if (run->timedOut)
            throw ServerClient::launchTimedOut();
        if (!metadata)
            throw Error(QString::fromUtf8("获取视频流失败"));
        checkVideoHeader(*metadata);
        MirrorSession &session = *run->session;
        session.setVideoSize(int(metadata->width), int(metadata->height));
        Q_EMIT session.videoMetadataReceived(*metadata);

        session._failureReported = false;
        run->scope.spawn(runVideoPipeline(run, video), "video pipeline");
        run->scope.spawn(watchServerEnd(run, session._scrcpy.get()), "server end");
        session.setRunning(true);
        // Advice given during the launch comes now: a running session clears older notices.
        for (const Error &advice : std::exchange(session._pendingAdvice, {}))
            Q_EMIT session.advised(advice);
        if (std::exchange(session._relaunchWanted, false))
            QMetaObject::invokeMethod(&session, &MirrorSession::relaunchWanted, Qt::QueuedConnection);
        if (run->ended())
            co_return nullptr;
        // After running: the notice a running session clears may be the audio's own.
        if (run->audioFailure && !fallingBackToAac(*run))
            Q_EMIT session.audioFailed(*std::exchange(run->audioFailure, std::nullopt));
        Q_EMIT session.started(session._scrcpy.get());
        co_return session._scrcpy.get();
    } catch (const std::exception &e) {
        if (!pushFailed)
            qCWarning(lcMirror).noquote() << errorText(e);
        failure = asError(e);
        // Whatever the launch saw last, a phone that went away is the cause.
        if (device->isDisconnected())
            failure = Error(failure->message(), ErrorKind::DeviceGone);
    }
    if (run->ended())
        co_return nullptr;
    MirrorSession *session = run->session;
    // A server that is already up would stay on the phone with nobody reading it.
    if (session->_scrcpy)
        session->_scrcpy->close();
    session->dispose();
    if (failure)
        Q_EMIT session->failed(*failure);
    co_return nullptr;
}

QCoro::Task<void> MirrorSession::pushServer(std::shared_ptr<Run> run,
                                            std::shared_ptr<adb::AdbDevice> device)
{
    try {
        QByteArray file;
        if (run->session->_serverFile)
            file = *run->session->_serverFile;
        else
            file = co_await run->session->_serverFiles->resolve();
        if (run->ended())
            co_return;
        qCInfo(lcMirror).noquote() << QString::fromUtf8("开始推送服务器... %1").arg(file.size());
        if (device->isDisconnected())
            throw Error(QString::fromUtf8("设备不可用"), ErrorKind::DeviceGone);
        co_await ServerClient::push(*device, file);
    } catch (const std::exception &e) {
        qCWarning(lcMirror).noquote() << QString::fromUtf8("推送服务器失败: ") + errorText(e);
        throw;
    }
}

QCoro::Task<void> MirrorSession::logOutput(std::shared_ptr<Run> run, std::shared_ptr<ServerOutput> output)
{
    QList<ServerProblem> told;
    for (;;) {
        std::optional<QString> line = co_await output->readLine();
        if (!line)
            break;
        qCInfo(lcMirror).noquote() << QString::fromUtf8("[服务器] ") + *line;
        const ServerProblem problem = recogniseServerProblem(*line);
        if (problem == ServerProblem::None || told.contains(problem) || run->ended())
            continue;
        told << problem;
        if (problem == ServerProblem::OpusUnavailable && run->audio && !run->aac) {
            // AAC is what every Android encoder offers: the next launch asks for it, at once,
            // so the sound is back after one relaunch. The AAC stream's set-up tells the user.
            MirrorSession &session = *run->session;
            session._aacSerial = run->serial;
            if (session.launching())
                session._relaunchWanted = true;
            else
                QMetaObject::invokeMethod(&session, &MirrorSession::relaunchWanted, Qt::QueuedConnection);
            continue;
        }
        // An encoder failure ends the server; its end tells it (with the encoders listed
        // after this line).
        if (problem != ServerProblem::VideoEncoderFailed)
            run->session->advise(Error(line->trimmed(), errorKindOf(problem), line->trimmed()));
    }
}

QCoro::Task<void> MirrorSession::runVideoPipeline(std::shared_ptr<Run> run,
                                                  std::shared_ptr<VideoStreamReader> reader)
{
    std::optional<Error> failure;
    try {
        for (;;) {
            std::optional<VideoPacket> packet = co_await reader->readPacket();
            // The session may have ended while the pipeline waited (the server's end disposes
            // it): what is still buffered then goes nowhere and is no failure.
            if (!packet && !run->ended() && !run->pipelineStopped) {
                failure = Error(QStringLiteral("Video stream ended"),
                                run->session->phoneGone() ? ErrorKind::DeviceGone : ErrorKind::StreamBroken);
            }
            if (!packet || run->ended())
                break;
            // Once stopped, the socket is still drained: an unread ADB stream would hold back
            // every other stream of the phone, the control socket and the server's own
            // process among them.
            if (run->pipelineStopped)
                continue;
            run->session->inspect(*packet);
            if (run->ended()) // a packet's listener may have ended the session
                break;
            QPointer<VideoStreamDecoder> decoder = run->session->_decoder;
            if (!decoder)
                throw Error(QString::fromUtf8("Decoder is closed"));
            decoder->write(*packet);
            // When decoding falls behind, stop reading until it catches up rather than queue
            // without bound. The phone's writes then wait on the stream's flow control (and
            // its encoder skips frames), so the picture stays close to live. The wait is at
            // most a few frames' decoding time; the connection's other streams wait with it.
            // dispose() wakes the wait when it drops the decoder.
            if (!run->ended() && decoder && !decoder->hasRoom())
                Q_EMIT run->session->decoderWaited();
            while (!run->ended() && decoder && !decoder->hasRoom())
                co_await decoder->waitForRoom();
        }
    } catch (const std::exception &e) {
        if (!run->ended() && !run->pipelineStopped) {
            qCWarning(lcMirror).noquote() << QString::fromUtf8("处理数据包出错: ") + errorText(e);
            failure = asError(e, ErrorKind::StreamBroken);
        }
        run->pipelineStopped = true;
    }
    if (run->ended())
        co_return;
    Q_EMIT run->session->videoStreamEnded();
    if (failure && failure->kind() == ErrorKind::StreamBroken && !run->ended())
        failure = co_await explainStreamEnd(run, std::move(*failure));
    if (failure && !run->ended())
        run->session->reportRunningFailure(*failure);
}

QCoro::Task<std::optional<Error>> MirrorSession::explainStreamEnd(std::shared_ptr<Run> run, Error failure)
{
    // A server that fails closes its sockets right after saying why, and its output may come
    // in after the end of the video: its own end (watchServerEnd, which then tells the cause)
    // is awaited for a moment.
    QPointer<ServerClient> client = run->session->_scrcpy.get();
    for (int waited = 0; client && !client->hasExited() && waited < ExplainWaitMs; waited += 50) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        if (run->ended())
            co_return std::nullopt;
    }
    if (run->ended())
        co_return std::nullopt;
    if (client) {
        if (std::optional<Error> problem = client->output()->problemError(failure.message()))
            co_return problem;
    }
    co_return failure;
}

bool MirrorSession::fallingBackToAac(const Run &run)
{
    const QString &aacSerial = run.session->_aacSerial;
    return run.audio && !run.aac && !aacSerial.isEmpty() && aacSerial == run.serial;
}

QCoro::Task<void> MirrorSession::runAudioPipeline(std::shared_ptr<Run> run,
                                                  std::shared_ptr<AudioStreamReader> reader)
{
    std::optional<Error> failure;
    try {
        co_await readAudio(run, reader);
    } catch (const std::exception &e) {
        failure = asError(e, ErrorKind::AudioFailed);
    }
    if (failure && !run->ended() && !fallingBackToAac(*run)) {
        qCWarning(lcMirror).noquote() << QStringLiteral("Audio stream: ") + failure->message();
        // Whatever went wrong, it is the sound that failed; the kind says so to the notice.
        const ErrorKind kind = failure->kind() == ErrorKind::AudioDisabled ? ErrorKind::AudioDisabled
                                                                            : ErrorKind::AudioFailed;
        Error error(failure->message(), kind, failure->detail());
        if (run->session->running())
            Q_EMIT run->session->audioFailed(error);
        else
            run->audioFailure = std::move(error);
    }
    // An unread stream would hold back the phone's other streams.
    co_await reader->drain();
}

QCoro::Task<void> MirrorSession::readAudio(std::shared_ptr<Run> run, std::shared_ptr<AudioStreamReader> reader)
{
    const std::optional<AudioCodecHeader> header = co_await reader->readCodecHeader();
    if (!header || run->ended())
        co_return; // the server or the session ended; that is told elsewhere
    if (header->codec == AudioCodecHeader::Disabled)
        throw Error(QStringLiteral("Audio disabled by the device"), ErrorKind::AudioDisabled);
    if (header->codec == AudioCodecHeader::Failed)
        throw Error(QStringLiteral("Audio configuration error on the device"), ErrorKind::AudioFailed);
    if (header->codec != AudioCodecHeader::Opus && header->codec != AudioCodecHeader::Aac)
        throw Error(QStringLiteral("Unexpected audio codec 0x%1").arg(header->codec, 8, 16, QLatin1Char('0')),
                    ErrorKind::AudioFailed);
    bool configured = false;
    for (;;) {
        std::optional<VideoPacket> packet = co_await reader->readPacket();
        if (!packet || run->ended())
            co_return;
        if (packet->isConfiguration()) {
            const AudioFormat format = header->codec == AudioCodecHeader::Opus ? AudioFormat(OpusHead::parse(packet->data))
                                                                                : AudioFormat::aac(packet->data);
            configured = true;
            Q_EMIT run->session->audioConfigured(format);
            if (format.codec == AudioFormat::Codec::Aac && run->aac)
                run->session->advise(Error(QStringLiteral("No Opus encoder on the phone: the sound goes as AAC"),
                                           ErrorKind::OpusUnavailable, QStringLiteral("aac")));
        } else if (!configured) {
            throw Error(QStringLiteral("Audio packet before the audio set-up"), ErrorKind::AudioFailed);
        } else {
            Q_EMIT run->session->audioPacketReceived(*packet);
        }
    }
}

void MirrorSession::setForwardAudio(bool on)
{
    if (_forwardAudio == on)
        return;
    _forwardAudio = on;
    Q_EMIT forwardAudioChanged();
}

void MirrorSession::setVideoEncoder(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (_videoEncoder == trimmed)
        return;
    _videoEncoder = trimmed;
    Q_EMIT videoEncoderChanged();
}

void MirrorSession::advise(const Error &advice)
{
    qCInfo(lcMirror).noquote() << QStringLiteral("Advice:") << Error::kindName(advice.kind()) << advice.message();
    if (launching())
        _pendingAdvice.push_back(advice);
    else
        Q_EMIT advised(advice);
}

void MirrorSession::reportRunningFailure(const Error &error)
{
    if (_failureReported)
        return;
    _failureReported = true;
    Q_EMIT failed(error);
}

bool MirrorSession::phoneGone() const
{
    const std::shared_ptr<adb::AdbDevice> device = _device.lock();
    return !device || device->isDisconnected();
}

void MirrorSession::inspect(const VideoPacket &packet)
{
    Q_EMIT videoPacketReceived(packet);
    if (!packet.isConfiguration())
        return;
    try {
        const H264Configuration configuration = H264Configuration::parse(packet.data);
        if (configuration.croppedWidth > 0 && configuration.croppedHeight > 0) {
            setVideoSize(int(configuration.croppedWidth), int(configuration.croppedHeight));
            updateVideoContainer();
        }
    } catch (const std::exception &e) {
        qCWarning(lcMirror).noquote() << QString::fromUtf8("解析配置出错: ") + errorText(e);
    }
}

void MirrorSession::onDecoderFailed(const QString &message)
{
    if (!_run || _run->ended() || _run->pipelineStopped)
        return;
    _run->pipelineStopped = true;
    qCWarning(lcMirror).noquote() << QString::fromUtf8("处理数据包出错: ") + message;
    reportRunningFailure(Error(message, ErrorKind::DecoderFailed));
}

QCoro::Task<void> MirrorSession::watchServerEnd(std::shared_ptr<Run> run,
                                                QPointer<ServerClient> client)
{
    co_await client->exit();
    if (run->ended() || !client || run->session->_scrcpy.get() != client)
        co_return; // stopped on purpose, or a newer launch owns the session
    // A server that ends by itself leaves the picture frozen: the user is told, unless the
    // phone went with it (the disconnection tells that).
    MirrorSession *session = run->session;
    const bool phoneGone = session->phoneGone();
    const QString message = QStringLiteral("The mirroring server ended");
    // What its output named is the cause, unless the phone itself went.
    std::optional<Error> problem = client->output()->problemError(message);
    session->dispose();
    if (problem && !phoneGone)
        session->reportRunningFailure(*problem);
    else
        session->reportRunningFailure(Error(message, phoneGone ? ErrorKind::DeviceGone : ErrorKind::StreamBroken));
}

QCoro::Task<void> MirrorSession::stop()
{
    if (_scrcpy)
        _scrcpy->close();
    dispose();
    co_return;
}

void MirrorSession::dispose()
{
    // First: the run's coroutines must not touch the session from here on.
    if (_run)
        _run->scope.end();
    _pendingAdvice.clear();
    if (_decoder) {
        _decoder->dispose();
        _decoder->deleteLater();
        _decoder = nullptr;
    }
    if (_isFullScreen)
        setIsFullScreen(false);
    const bool hadClient = _scrcpy != nullptr;
    // Taken out first: the client's destruction may run code that looks at the session.
    std::unique_ptr<ServerClient> client = std::move(_scrcpy);
    _device.reset();
    if (_canvas) {
        _canvas = nullptr;
        Q_EMIT canvasChanged();
    }
    setRunning(false);
    if (hadClient) {
        qCInfo(lcMirror).noquote() << QStringLiteral("Mirroring session ended");
        Q_EMIT serverClientChanged();
        Q_EMIT stopped();
    }
    client.reset();
}

void MirrorSession::updateVideoContainer()
{
    VideoRenderer *r = renderer();
    if (!_canvas || !r || !_rendererContainer)
        return;
    const QSizeF container = r->containerSize();
    if (container.isEmpty() || _width == 0 || _height == 0)
        return;
    QSize pixels = r->pixelSize();
    if (pixels.isEmpty())
        pixels = QSize(_width, _height);
    if (!_isFullScreen) {
        r->applyLayout(VideoLayout::place(container, pixels));
        return;
    }
    const VideoLayout layout = VideoLayout::placeFullScreen(container, pixels);
    if (!layout.outerBox.isEmpty())
        r->applyLayout(layout);
}

VideoRenderer *MirrorSession::getCanvas() const
{
    return _scrcpy ? renderer() : nullptr;
}

QPointF MirrorSession::clientPositionToDevicePosition(qreal x, qreal y) const
{
    return VideoLayout::clientPositionToDevicePosition(QPointF(x, y), canvasRect(),
                                                       QSize(_width, _height));
}

QRectF MirrorSession::canvasRect() const
{
    const VideoRenderer *r = renderer();
    return r ? r->clientRect() : QRectF();
}

QImage MirrorSession::currentPicture() const
{
    const VideoRenderer *r = renderer();
    return r ? r->picture() : QImage();
}

void MirrorSession::setVideoSize(int width, int height)
{
    if (width == _width && height == _height)
        return;
    _width = width;
    _height = height;
    Q_EMIT videoSizeChanged(width, height);
}

void MirrorSession::setRunning(bool running)
{
    if (_running == running)
        return;
    _running = running;
    Q_EMIT runningChanged(running);
}

} // namespace vexmira::mirror
