#include "video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vexmira::phonesim {

VideoEncoder::VideoEncoder(int bitRate, int maxFps) : _bitRate(bitRate), _maxFps(maxFps)
{
    // x264 reports its settings and statistics on stderr; a phone's encoder is silent.
    av_log_set_level(AV_LOG_ERROR);
}

VideoEncoder::~VideoEncoder()
{
    close();
}

void VideoEncoder::shutdown()
{
    close();
}

void VideoEncoder::close()
{
    avcodec_free_context(&_context);
    av_frame_free(&_frame);
    av_packet_free(&_packet);
    sws_freeContext(_scaler);
    _scaler = nullptr;
    _size = {};
}

bool VideoEncoder::open(QSize size)
{
    close();
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        Q_EMIT failed(QStringLiteral("libx264 encoder not available"));
        return false;
    }
    _context = avcodec_alloc_context3(codec);
    _context->width = size.width();
    _context->height = size.height();
    _context->pix_fmt = AV_PIX_FMT_YUV420P;
    _context->time_base = AVRational{1, 1000000};
    const int fps = _maxFps > 0 ? _maxFps : 60;
    _context->framerate = AVRational{fps, 1};
    _context->bit_rate = _bitRate;
    _context->gop_size = fps * 10; // a key frame every ten seconds, as phones do
    _context->max_b_frames = 0;
    _context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    _context->thread_count = 1;
    av_opt_set(_context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(_context->priv_data, "tune", "zerolatency", 0);
    if (avcodec_open2(_context, codec, nullptr) < 0) {
        Q_EMIT failed(QStringLiteral("cannot open the H.264 encoder at %1x%2")
                          .arg(size.width()).arg(size.height()));
        close();
        return false;
    }
    _frame = av_frame_alloc();
    _frame->format = AV_PIX_FMT_YUV420P;
    _frame->width = size.width();
    _frame->height = size.height();
    av_frame_get_buffer(_frame, 0);
    _packet = av_packet_alloc();
    _scaler = sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(),
                             size.height(), AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    _size = size;
    Q_EMIT configured(QByteArray(reinterpret_cast<const char *>(_context->extradata),
                                 _context->extradata_size),
                      size);
    return true;
}

void VideoEncoder::encode(const QImage &frame, qint64 ptsUs)
{
    if (frame.size() != _size && !open(frame.size())) {
        Q_EMIT done();
        return;
    }
    av_frame_make_writable(_frame);
    const uint8_t *src[1] = {frame.constBits()};
    const int srcStride[1] = {int(frame.bytesPerLine())};
    sws_scale(_scaler, src, srcStride, 0, frame.height(), _frame->data, _frame->linesize);
    _frame->pts = ptsUs;
    if (avcodec_send_frame(_context, _frame) < 0)
        Q_EMIT failed(QStringLiteral("encoding failed"));
    else
        drain();
    Q_EMIT done();
}

void VideoEncoder::drain()
{
    while (avcodec_receive_packet(_context, _packet) == 0) {
        Q_EMIT encoded(QByteArray(reinterpret_cast<const char *>(_packet->data), _packet->size),
                       _packet->pts, (_packet->flags & AV_PKT_FLAG_KEY) != 0);
        av_packet_unref(_packet);
    }
}

} // namespace vexmira::phonesim
