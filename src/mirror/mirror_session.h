#pragma once

#include "adb/adb_device.h"
#include "core/async/scope.h"
#include "core/error.h"
#include "mirror/audio_format.h"
#include "mirror/server_client.h"
#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QCoro/QCoroTask>

#include <functional>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace vexmira::mirror {

class MirrorPresenter;
class ServerFileResolver;
class SessionStats;
struct SessionRun;
class VideoRenderer;
class VideoStreamDecoder;

// The mirroring session: one per program. It pushes and starts the server on a phone, reads
// the video socket, follows the video size, feeds the decoder and lays the surface out in the
// video container. It knows nothing of input: the control part wraps controlStream() of the
// `started` client and drops its input objects on `stopped`; the recording part listens to
// videoMetadataReceived and videoPacketReceived. Main thread only. Each launch is a Run
// (see src/core/async/README.md): the session may be destroyed while a launch or its
// pipeline is suspended; they end with it.
//
// States: Detached (no container) -> setRendererContainer -> Ready (decoder, no client)
// -> start -> Launching -> Running -> server ends or stop() -> Disposed (no decoder, client
// or device; container, size and last picture kept) -> setRendererContainer -> Ready.
class MirrorSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool isFullScreen READ isFullScreen WRITE setIsFullScreen NOTIFY isFullScreenChanged)
    Q_PROPERTY(int width READ width NOTIFY videoSizeChanged)
    Q_PROPERTY(int height READ height NOTIFY videoSizeChanged)
    Q_PROPERTY(QObject *rendererContainer READ rendererContainer NOTIFY rendererContainerChanged)
    Q_PROPERTY(QObject *fullScreenContainer READ fullScreenContainer NOTIFY rendererContainerChanged)
    Q_PROPERTY(QObject *canvas READ canvasObject NOTIFY canvasChanged)
    Q_PROPERTY(bool hasServerClient READ hasServerClient NOTIFY serverClientChanged)
    // Whether the next launch asks the phone for its sound (off: the command line says
    // audio=false, as it always did).
    Q_PROPERTY(bool forwardAudio READ forwardAudio WRITE setForwardAudio NOTIFY forwardAudioChanged)
    // The phone's video encoder by name for the next launch (the server's video_encoder);
    // empty: the server picks one.
    Q_PROPERTY(QString videoEncoder READ videoEncoder WRITE setVideoEncoder NOTIFY videoEncoderChanged)
    // Finds the server file; its properties show a download's progress.
    Q_PROPERTY(QObject *serverFiles READ serverFilesObject CONSTANT)
public:
    // Makes the surface that goes into a container (MirrorPresenter::RendererFactory).
    using RendererFactory = std::function<QObject *(QObject *container)>;
    static void setRendererFactory(RendererFactory factory);

    explicit MirrorSession(QObject *parent = nullptr);
    ~MirrorSession() override;

    bool running() const { return _running; }
    // Whether a launch is under way (start() refuses a second one meanwhile).
    bool launching() const;
    bool isFullScreen() const { return _isFullScreen; }
    // Set by whoever puts the container in or out of full screen; the session lays the
    // surface out for it (it alone writes the surface's place).
    void setIsFullScreen(bool value);
    int width() const { return _width; }
    int height() const { return _height; }
    QObject *rendererContainer() const;
    QObject *fullScreenContainer() const { return rendererContainer(); }
    QObject *canvasObject() const { return _canvas; }
    bool hasServerClient() const { return _scrcpy != nullptr; }
    bool forwardAudio() const { return _forwardAudio; }
    // From the server's start to its first video bytes, at most this long; then the launch
    // fails with kind LaunchTimedOut. Takes effect at the next launch.
    static constexpr std::chrono::milliseconds DefaultLaunchTimeLimit{20000};
    void setLaunchTimeLimit(std::chrono::milliseconds limit) { _launchTimeLimit = limit; }
    // Takes effect at the next launch.
    void setForwardAudio(bool on);
    QString videoEncoder() const { return _videoEncoder; }
    // Takes effect at the next launch; surrounding blanks are dropped.
    void setVideoEncoder(const QString &name);
    // Tells the user something they can act on while the session goes on: emits advised, at
    // once or, during a launch, once the session runs (a launch that fails drops it).
    void advise(const Error &advice);
    VideoStreamDecoder *decoder() const { return _decoder; }
    // The device of the current launch while someone still owns it, else nullptr.
    adb::AdbDevice *device() const { return _device.lock().get(); }
    ServerClient *scrcpy() const { return _scrcpy.get(); }
    ServerFileResolver *serverFiles() const { return _serverFiles; }
    // The picture's place on screen.
    MirrorPresenter *presenter() const { return _presenter; }
    // The video path's figures, counted while a view asks for them.
    SessionStats *stats() const { return _stats; }
    QObject *serverFilesObject() const;

    // Makes `container` the video container with a fresh decoder and surface inside it, and
    // lays the surface out. The previous decoder is disposed and its surface taken out.
    Q_INVOKABLE void setRendererContainer(QObject *container);
    // The place the picture may go (the video container on screen), offered by the view; the
    // session's controller decides when to put the picture there and launch. It is forgotten
    // when that object is destroyed.
    void offerContainer(QObject *container);
    QObject *offeredContainer() const { return _offeredContainer; }

    // Launches a session on `device`, which must be owned by a std::shared_ptr (the launch
    // holds it while it runs; a device closed meanwhile makes the launch fail). Completes
    // with the client, or with nullptr when the launch failed (the failure is logged and the
    // session disposed), the session was disposed or destroyed meanwhile, or a session is
    // already launching or running (refused, logged, nothing changes). Fails only with
    // "无效的参数" when device is null.
    QCoro::Task<ServerClient *> start(adb::AdbDevice *device);
    // Kills the server, then disposes.
    QCoro::Task<void> stop();
    // Releases the decoder and the client and marks the session ended; keeps container,
    // size and the last picture. Idempotent.
    Q_INVOKABLE void dispose();

    // Places the surface in the container (VideoLayout::place, or placeFullScreen while in
    // full screen); does nothing without a surface, a container, or while the container or
    // the video has no size.
    Q_INVOKABLE void updateVideoContainer();
    // The surface while a server client exists, else nullptr.
    VideoRenderer *getCanvas() const;
    // A window position as video pixels (clamped to the surface, unrounded).
    Q_INVOKABLE QPointF clientPositionToDevicePosition(qreal x, qreal y) const;
    // The surface's outer box in window coordinates; empty without a surface.
    Q_INVOKABLE QRectF canvasRect() const;
    // The picture on the surface at the video's pixel size (null before the first frame).
    QImage currentPicture() const;

    // Replaces the file pushed to the phone (tests); by default serverFiles() finds it.
    void setServerFile(std::optional<QByteArray> file) { _serverFile = std::move(file); }

Q_SIGNALS:
    void runningChanged(bool running);
    void isFullScreenChanged(bool isFullScreen);
    void videoSizeChanged(int width, int height);
    void rendererContainerChanged();
    void canvasChanged();
    void serverClientChanged();
    // A launch completed; the client's control socket is open.
    void started(vexmira::mirror::ServerClient *client);
    // A call of start() returned (launched, failed or refused).
    void startReturned();
    // A view offered its container (offerContainer).
    void containerOffered();
    // The session was disposed; objects tied to the client must go now.
    void stopped();
    void videoMetadataReceived(const vexmira::mirror::VideoStreamMetadata &metadata);
    // Each packet read from the video socket, before the decoder sees it.
    void videoPacketReceived(const vexmira::mirror::VideoPacket &packet);
    // The video socket ended or the pipeline stopped.
    void videoStreamEnded();
    // Why the launch failed, or why the running session's picture stopped: its kind (set
    // where it happened), console message and the detail the user is shown. Emitted after
    // the session has been disposed (launch) or the pipeline has stopped (running).
    void failed(const vexmira::Error &error);
    // Reading the video stopped for a while to let the decoder catch up.
    void decoderWaited();
    void forwardAudioChanged();
    void videoEncoderChanged();
    // Something the user can act on while the session goes on: the server's output named a
    // problem (InjectionRefused, AudioNeedsUnlock, OpusUnavailable), a paste the phone
    // cannot take (PasteRefused, PasteTooLong), ... Its kind picks the text.
    void advised(const vexmira::Error &advice);
    // The audio socket's set-up (Opus or AAC) arrived: packets follow.
    void audioConfigured(const vexmira::mirror::AudioFormat &format);
    // Each Opus or AAC packet of the audio socket after its configuration.
    void audioPacketReceived(const vexmira::mirror::VideoPacket &packet);
    // The phone sends no sound: kind AudioDisabled (it cannot) or AudioFailed (the server's
    // audio error, an unexpected codec, a broken audio stream). The video goes on.
    void audioFailed(const vexmira::Error &error);
    // The phone has no Opus encoder: a launch asking it for AAC instead is wanted now (the
    // server cannot change the codec of a running stream). Emitted once the session runs.
    void relaunchWanted();

private:
    friend class SessionLaunch;
    friend class VideoPipeline;
    friend class AudioPipeline;
    using Run = SessionRun;

    void inspect(const VideoPacket &packet);
    void onDecoderFailed(const QString &message);
    void setVideoSize(int width, int height);
    void setRunning(bool running);

    bool _running = false;
    bool _isFullScreen = false;
    int _width = 0;
    int _height = 0;
    std::shared_ptr<Run> _run; // the current launch; ended or null between launches
    bool _failureReported = false; // failed() was emitted for the running session
    bool _forwardAudio = false;
    std::chrono::milliseconds _launchTimeLimit = DefaultLaunchTimeLimit;
    QString _videoEncoder;
    std::vector<Error> _pendingAdvice; // advised while launching, emitted once running
    // The phone found without an Opus encoder: its launches ask for AAC while the program runs.
    QString _aacSerial;
    bool _relaunchWanted = false; // wanted while launching, emitted once running
    void reportRunningFailure(const Error &error);
    bool phoneGone() const;
    QPointer<QObject> _offeredContainer;
    QPointer<QObject> _canvas; // the presenter's surface while the session has it
    VideoStreamDecoder *_decoder = nullptr;
    std::weak_ptr<adb::AdbDevice> _device;
    std::unique_ptr<ServerClient> _scrcpy;
    std::optional<QByteArray> _serverFile;
    ServerFileResolver *_serverFiles = nullptr;
    MirrorPresenter *_presenter = nullptr;
    SessionStats *_stats = nullptr;
};

} // namespace vexmira::mirror
