/*
 * Holds the state of a mirroring session and takes it from container to launch to teardown.
 * setRendererContainer() pairs a decoder with a surface, start() creates a run and hands it to
 * SessionLaunch, and configuration packets passed to inspect() set the video size and trigger a
 * new layout. The run's scope, the client and the running flag together tell whether a launch may
 * begin. dispose() is the common way down for stop() and the destructor, and it ends the run's
 * scope before it releases anything the run might use.
 */
#include "mirror/mirror_session.h"

#include "core/error.h"
#include "mirror/h264_configuration.h"
#include "mirror/session_launch.h"
#include "mirror/session_run.h"
#include "mirror/session_stats.h"
#include "mirror/mirror_log.h"
#include "mirror/mirror_presenter.h"
#include "mirror/server_file_resolver.h"
#include "mirror/video_stream_decoder.h"

namespace vexmira::mirror {

void MirrorSession::setRendererFactory(RendererFactory factory)
{
    MirrorPresenter::setRendererFactory(std::move(factory));
}

MirrorSession::MirrorSession(QObject *parent)
    : QObject(parent), _serverFiles(new ServerFileResolver(this)), _presenter(new MirrorPresenter(this)),
      _stats(new SessionStats(*this))
{
    connect(_presenter, &MirrorPresenter::pixelSizeChanged, this, &MirrorSession::updateVideoContainer);
}

QObject *MirrorSession::serverFilesObject() const
{
    return _serverFiles;
}

MirrorSession::~MirrorSession()
{
    dispose();
}

bool MirrorSession::launching() const
{
    // The run exists from start() on, but the running flag comes later; the time between the two
    // is the launch.
    return _run && !_run->ended() && !_running;
}

void MirrorSession::setIsFullScreen(bool value)
{
    if (_isFullScreen == value)
        return;
    _isFullScreen = value;
    // The presenter needs the new mode before the layout is computed, and listeners hear of it
    // only once the surface has been placed.
    _presenter->setFullScreen(value);
    updateVideoContainer();
    Q_EMIT isFullScreenChanged(value);
}

void MirrorSession::setRendererContainer(QObject *container)
{
    // A running stream keeps its decoder: the phone sends the stream's configuration once, so a
    // new decoder would never decode another frame. Only the picture moves to the new container.
    const bool keepDecoder = _decoder && _scrcpy && container;
    // A null container drops the decoder even while a client exists.
    if (_decoder && !keepDecoder) {
        qCInfo(lcMirror) << "渲染器容器已更改" << _decoder;
        _decoder->dispose();
        _decoder->deleteLater();
        _decoder = nullptr;
    }
    // A surface left from an ended session goes too: the container shows one picture.
    QObject *surface = _presenter->setContainer(container);
    Q_EMIT rendererContainerChanged();
    if (!container)
        return;

    if (!keepDecoder)
        _decoder = new VideoStreamDecoder(this);
    // Must be set before updateVideoContainer() below, which does nothing while there is no
    // canvas.
    _canvas = surface;
    Q_EMIT canvasChanged();
    _presenter->show(_decoder, keepDecoder);
    // A kept decoder already has this connection; a second one would run onDecoderFailed() twice
    // for each failure.
    if (!keepDecoder)
        connect(_decoder, &VideoStreamDecoder::failed, this, &MirrorSession::onDecoderFailed);
    updateVideoContainer();
}

QCoro::Task<ServerClient *> MirrorSession::start(adb::AdbDevice *device)
{
    // Thrown inside a coroutine, so the caller meets it when awaiting the task, not at the call
    // itself.
    if (!device)
        throw Error(QString::fromUtf8("无效的参数"));
    // The client is tested as well, since one may still be held after its run has ended.
    if ((_run && !_run->ended()) || _scrcpy) {
        qCWarning(lcMirror).noquote() << QString::fromUtf8("A session is already running; start refused");
        Q_EMIT startReturned();
        co_return nullptr;
    }
    // A device that no shared_ptr owns gives an empty pointer here and is refused like a null one.
    std::shared_ptr<adb::AdbDevice> owned = device->weak_from_this().lock();
    if (!owned)
        throw Error(QString::fromUtf8("无效的参数"));
    _run = std::make_shared<Run>();
    _run->session = this;
    // A failure that escapes one of the launch's tasks ends up in front of the user.
    connect(&_run->scope, &async::Scope::failed, this,
            [this](const QString &, const Error &error) { reportRunningFailure(error); });
    // Only a weak reference stays in the session; the owning one moves into the launch.
    _device = owned;
    // The session may be destroyed while the launch is suspended, so after the await its members
    // are touched only if this pointer is still set.
    const QPointer<MirrorSession> self(this);
    ServerClient *client = co_await SessionLaunch::launch(_run, std::move(owned));
    if (self)
        Q_EMIT startReturned();
    co_return client;
}

void MirrorSession::offerContainer(QObject *container)
{
    _offeredContainer = container;
    Q_EMIT containerOffered();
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
    // Trimmed before the comparison, so " abc " after "abc" counts as no change and emits nothing.
    const QString trimmed = name.trimmed();
    if (_videoEncoder == trimmed)
        return;
    _videoEncoder = trimmed;
    Q_EMIT videoEncoderChanged();
}

void MirrorSession::advise(const Error &advice)
{
    qCInfo(lcMirror).noquote() << QStringLiteral("Advice:") << Error::kindName(advice.kind()) << advice.message();
    // Advice held back here is lost if dispose() runs before the launch completes.
    if (launching())
        _pendingAdvice.push_back(advice);
    else
        Q_EMIT advised(advice);
}

void MirrorSession::reportRunningFailure(const Error &error)
{
    if (_failureReported)
        return;
    // Set before emitting, so a second failure, even one raised from a listener, is not reported
    // again.
    _failureReported = true;
    Q_EMIT failed(error);
}

bool MirrorSession::phoneGone() const
{
    // An expired reference counts as gone, and so does the one dispose() has reset.
    const std::shared_ptr<adb::AdbDevice> device = _device.lock();
    return !device || device->isDisconnected();
}

void MirrorSession::inspect(const VideoPacket &packet)
{
    // Emitted before parsing, so listeners receive a configuration packet even when it turns out
    // to be malformed.
    Q_EMIT videoPacketReceived(packet);
    if (!packet.isConfiguration())
        return;
    try {
        const H264Configuration configuration = H264Configuration::parse(packet.data);
        if (configuration.croppedWidth > 0 && configuration.croppedHeight > 0) {
            // The cropped size is the one used: video encoded 1088 pixels wide but cropped to 1080
            // is reported as 1080.
            setVideoSize(int(configuration.croppedWidth), int(configuration.croppedHeight));
            updateVideoContainer();
        }
    } catch (const std::exception &e) {
        // A configuration that cannot be parsed is only logged; the previous video size stays in
        // force.
        qCWarning(lcMirror).noquote() << QString::fromUtf8("解析配置出错: ") + errorText(e);
    }
}

void MirrorSession::onDecoderFailed(const QString &message)
{
    // Failures that arrive after the run has ended or its pipeline has stopped are ignored.
    if (!_run || _run->ended() || _run->pipelineStopped)
        return;
    _run->pipelineStopped = true;
    qCWarning(lcMirror).noquote() << QString::fromUtf8("处理数据包出错: ") + message;
    reportRunningFailure(Error(message, ErrorKind::DecoderFailed));
}

QCoro::Task<void> MirrorSession::stop()
{
    // Has to come before dispose(), which moves the client out of the session.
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
        // Deletion waits for the event loop, because a listener reacting to the decoder's own
        // failure signal may have led here.
        _decoder->deleteLater();
        _decoder = nullptr;
    }
    // Done while the canvas is still set, so the surface is laid out in its container once more.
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
    // A second call finds no client and announces nothing, and so does a launch that ended before
    // it had one.
    if (hadClient) {
        qCInfo(lcMirror).noquote() << QStringLiteral("Mirroring session ended");
        Q_EMIT serverClientChanged();
        Q_EMIT stopped();
    }
    // The client lives until the listeners of stopped have returned, though scrcpy() already gives
    // them null.
    client.reset();
}

QObject *MirrorSession::rendererContainer() const
{
    return _presenter->container();
}

void MirrorSession::updateVideoContainer()
{
    // The canvas is cleared by dispose(), so a picture left from an ended session keeps its last
    // placement.
    if (_canvas)
        _presenter->updateLayout();
}

VideoRenderer *MirrorSession::getCanvas() const
{
    // The presenter keeps its surface after the session ends, so the client decides whether it is
    // handed out.
    return _scrcpy ? _presenter->renderer() : nullptr;
}

QPointF MirrorSession::clientPositionToDevicePosition(qreal x, qreal y) const
{
    return _presenter->clientPositionToDevicePosition(QPointF(x, y));
}

QRectF MirrorSession::canvasRect() const
{
    return _presenter->canvasRect();
}

QImage MirrorSession::currentPicture() const
{
    return _presenter->currentPicture();
}

void MirrorSession::setVideoSize(int width, int height)
{
    // Repeated configurations of the same size stop here and emit nothing.
    if (width == _width && height == _height)
        return;
    _width = width;
    _height = height;
    // Passed on before the signal, so a listener that maps a position already gets the new size.
    _presenter->setVideoSize(QSize(width, height));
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
