#include "mirror/frame_decoder_worker.h"

#include "core/thread_cpu_clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

namespace vexmira::mirror {

FrameDecoderWorker::FrameDecoderWorker() = default;

FrameDecoderWorker::~FrameDecoderWorker()
{
    close();
}

void FrameDecoderWorker::close()
{
    avcodec_free_context(&_context);
    av_packet_free(&_packet);
    av_frame_free(&_frame);
}

void FrameDecoderWorker::fail(const QString &what, int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    _failed = true;
    close();
    Q_EMIT failed(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(text)));
}

bool FrameDecoderWorker::hasKeyFrame(const QByteArray &unit)
{
    for (qsizetype at = unit.indexOf(QByteArrayView("\0\0\1", 3)); at >= 0 && at + 3 < unit.size();
         at = unit.indexOf(QByteArrayView("\0\0\1", 3), at + 3)) {
        if ((unit.at(at + 3) & 0x1F) == 5)
            return true;
    }
    return false;
}

void FrameDecoderWorker::recover(const QString &what, int averror, bool keyFrame)
{
    if (keyFrame && ++_failedKeyFrames >= MaxFailedKeyFrames) {
        fail(what, averror);
        return;
    }
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    qWarning("%s: %s; decoding resumes at the next key frame", qPrintable(what), text);
    // The parameter sets stay; the frames that referred to the bad one go.
    avcodec_flush_buffers(_context);
    _awaitingKeyFrame = true;
}

void FrameDecoderWorker::configure()
{
    if (_failed)
        return;
    _awaitingKeyFrame = false;
    _failedKeyFrames = 0;
    close();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
        fail(QStringLiteral("No H.264 decoder"), AVERROR_DECODER_NOT_FOUND);
        return;
    }
    _context = avcodec_alloc_context3(codec);
    _packet = av_packet_alloc();
    _frame = av_frame_alloc();
    if (!_context || !_packet || !_frame) {
        fail(QStringLiteral("Cannot configure the decoder"), AVERROR(ENOMEM));
        return;
    }
    // Frame threads would hold frames back; one thread and low delay hand out each frame
    // as soon as its unit is in.
    _context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    _context->thread_count = 1;
    const int status = avcodec_open2(_context, codec, nullptr);
    if (status < 0)
        fail(QStringLiteral("Cannot configure the decoder"), status);
}

void FrameDecoderWorker::decode(const QByteArray &unit)
{
    // The decoding's own work: on a busy machine this thread also waits for a CPU, which is
    // not the decoder's cost.
    const ThreadCpuClock clock;
    decodeUnit(unit);
    Q_EMIT unitDone(clock.elapsedUs());
}

void FrameDecoderWorker::decodeQuietly(const QList<QByteArray> &units)
{
    const ThreadCpuClock clock;
    Quiet quiet;
    for (qsizetype i = 0; i < units.size(); ++i) {
        // Only the last unit's frames need a reference of their own; the others' buffers go
        // straight back, as with a decoder whose frames nobody reads.
        quiet.keepNewest = i == units.size() - 1;
        decodeUnit(units[i], &quiet);
    }
    if (!quiet.newest.isNull())
        Q_EMIT frameReady(quiet.newest);
    Q_EMIT batchDone(clock.elapsedUs(), int(units.size()), quiet.dropped);
}

void FrameDecoderWorker::decodeUnit(const QByteArray &unit, Quiet *quiet)
{
    if (_failed)
        return;
    if (!_context) {
        fail(QStringLiteral("Decoder is not configured"), AVERROR(EINVAL));
        return;
    }
    const bool keyFrame = hasKeyFrame(unit);
    if (_awaitingKeyFrame && !keyFrame)
        return;
    // The decoder reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the end, so the unit
    // is copied into a padded buffer of its own.
    int status = av_new_packet(_packet, int(unit.size()));
    if (status < 0) {
        fail(QStringLiteral("Cannot decode"), status);
        return;
    }
    memcpy(_packet->data, unit.constData(), size_t(unit.size()));
    _packet->flags |= AV_PKT_FLAG_KEY;
    status = avcodec_send_packet(_context, _packet);
    av_packet_unref(_packet);
    if (status < 0) {
        recover(QStringLiteral("Cannot decode"), status, keyFrame);
        return;
    }
    if (drainFrames(keyFrame, quiet) && keyFrame) {
        _awaitingKeyFrame = false;
        _failedKeyFrames = 0;
    }
}

bool FrameDecoderWorker::drainFrames(bool keyFrame, Quiet *quiet)
{
    for (;;) {
        const int status = avcodec_receive_frame(_context, _frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0) {
            recover(QStringLiteral("Cannot decode"), status, keyFrame);
            return false;
        }
        if (quiet && !quiet->keepNewest) {
            av_frame_unref(_frame);
            ++quiet->dropped;
            continue;
        }
        VideoFrame frame = _frame->width > 0 && _frame->height > 0 ? VideoFrame::reference(_frame)
                                                                   : VideoFrame();
        av_frame_unref(_frame);
        if (frame.isNull()) {
            qWarning("Skipped a frame without a picture");
            continue;
        }
        if (quiet) {
            quiet->dropped += quiet->newest.isNull() ? 0 : 1;
            quiet->newest = std::move(frame);
        } else {
            Q_EMIT frameReady(frame);
        }
    }
}

} // namespace vexmira::mirror
