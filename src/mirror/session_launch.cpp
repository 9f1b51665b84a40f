#include "mirror/session_launch.h"

#include "adb/adb_device.h"
#include "core/error.h"
#include "mirror/audio_pipeline.h"
#include "mirror/mirror_log.h"
#include "mirror/mirror_session.h"
#include "mirror/server_file_resolver.h"
#include "mirror/video_pipeline.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace vexmira::mirror {

namespace {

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

} // namespace

QCoro::Task<ServerClient *> SessionLaunch::launch(std::shared_ptr<SessionRun> run,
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
        run->audio = self._forwardAudio;
        run->serial = device->serial();
        run->aac = run->audio && !self._aacSerial.isEmpty() && self._aacSerial == run->serial;
        SessionSettings settings;
        settings.videoEncoder = self._videoEncoder;
        settings.audio = run->audio;
        settings.aac = run->aac;
        const ServerOptions options = ServerOptions::forSession(ServerOptions::randomScid(), settings);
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
            run->scope.spawn(AudioPipeline::run(run, audio), "audio pipeline");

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
        run->scope.spawn(VideoPipeline::run(run, video), "video pipeline");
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
        if (run->audioFailure && !AudioPipeline::fallingBackToAac(*run))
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

QCoro::Task<void> SessionLaunch::pushServer(std::shared_ptr<SessionRun> run,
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

QCoro::Task<void> SessionLaunch::logOutput(std::shared_ptr<SessionRun> run, std::shared_ptr<ServerOutput> output)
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

QCoro::Task<void> SessionLaunch::watchServerEnd(std::shared_ptr<SessionRun> run,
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

} // namespace vexmira::mirror
