#include "mirror/audio_pipeline.h"

#include "core/error.h"
#include "mirror/audio_format.h"
#include "mirror/audio_stream_reader.h"
#include "mirror/mirror_log.h"
#include "mirror/mirror_session.h"
#include "mirror/opus_head.h"

namespace vexmira::mirror {

bool AudioPipeline::fallingBackToAac(const SessionRun &run)
{
    const QString &aacSerial = run.session->_aacSerial;
    return run.audio && !run.aac && !aacSerial.isEmpty() && aacSerial == run.serial;
}

QCoro::Task<void> AudioPipeline::run(std::shared_ptr<SessionRun> run,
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

QCoro::Task<void> AudioPipeline::readAudio(std::shared_ptr<SessionRun> run, std::shared_ptr<AudioStreamReader> reader)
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

} // namespace vexmira::mirror
