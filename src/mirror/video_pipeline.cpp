#include "mirror/video_pipeline.h"

#include "core/error.h"
#include "mirror/mirror_log.h"
#include "mirror/mirror_session.h"
#include "mirror/video_stream_decoder.h"
#include "mirror/video_stream_reader.h"

#include <QPointer>
#include <QCoro/QCoroTimer>

namespace vexmira::mirror {

QCoro::Task<void> VideoPipeline::run(std::shared_ptr<SessionRun> run,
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

QCoro::Task<std::optional<Error>> VideoPipeline::explainStreamEnd(std::shared_ptr<SessionRun> run, Error failure)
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

} // namespace vexmira::mirror
