#include "audio_streamer.h"

#include "daemon_stream.h"
#include "stream_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <QtEndian>

#include <cmath>

namespace vexmira::phonesim {

namespace {
constexpr quint32 OpusCodecId = 0x6f707573; // "opus"
constexpr quint32 AacCodecId = 0x00616163;  // "\0aac"
constexpr quint64 ConfigFlag = quint64(1) << 63;
// A phone's encoder falls this far behind at most before it drops what it missed.
constexpr int MaxCatchUpFrames = 10;
} // namespace

AudioStreamer::AudioStreamer(std::shared_ptr<DaemonStream> stream, int bitRate, Codec codec)
    : _stream(std::move(stream)), _writer(new StreamWriter(_stream)), _bitRate(bitRate), _codec(codec),
      _frameSamples(codec == Codec::Aac ? AacFrameSamples : OpusFrameSamples)
{
    _writer->setParent(this);
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(10); // half a frame
    connect(&_timer, &QTimer::timeout, this, &AudioStreamer::produce);
}

AudioStreamer::~AudioStreamer()
{
    av_frame_free(&_frame);
    av_packet_free(&_packet);
    avcodec_free_context(&_context);
}

QByteArray AudioStreamer::refusal(bool configurationError)
{
    QByteArray answer(4, '\0');
    qToBigEndian<quint32>(configurationError ? 1 : 0, answer.data());
    return answer;
}

bool AudioStreamer::open()
{
    const bool aac = _codec == Codec::Aac;
    const AVCodec *codec = avcodec_find_encoder_by_name(aac ? "aac" : "libopus");
    if (!codec)
        return false;
    // libopus takes interleaved 16-bit samples, FFmpeg's AAC encoder planar float.
    const AVSampleFormat format = aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    _context = avcodec_alloc_context3(codec);
    _context->sample_rate = SampleRate;
    _context->sample_fmt = format;
    av_channel_layout_default(&_context->ch_layout, 2);
    _context->bit_rate = _bitRate;
    _context->frame_size = _frameSamples;
    _context->time_base = AVRational{1, SampleRate};
    // The AudioSpecificConfig in extradata, as a phone's MediaCodec gives it.
    if (aac)
        _context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(_context, codec, nullptr) < 0 || _context->frame_size != _frameSamples)
        return false;
    _frame = av_frame_alloc();
    _frame->format = format;
    _frame->nb_samples = _frameSamples;
    _frame->sample_rate = SampleRate;
    av_channel_layout_copy(&_frame->ch_layout, &_context->ch_layout);
    _packet = av_packet_alloc();
    return av_frame_get_buffer(_frame, 0) == 0;
}

void AudioStreamer::start()
{
    if (!open()) {
        _writer->post(refusal(true));
        Q_EMIT failed(_codec == Codec::Aac ? QStringLiteral("Could not open the AAC encoder")
                                           : QStringLiteral("Could not open the Opus encoder"));
        return;
    }
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian<quint32>(_codec == Codec::Aac ? AacCodecId : OpusCodecId, header.data());
    _writer->post(header);
    // The encoder's extradata (libopus's OpusHead, the AAC encoder's AudioSpecificConfig) is
    // what the phone's server sends as its first packet.
    sendPacket(ConfigFlag, QByteArray(reinterpret_cast<const char *>(_context->extradata),
                                      _context->extradata_size));
    _clock.start();
    _timer.start();
}

void AudioStreamer::produce()
{
    if (_stream->isClosed()) {
        _timer.stop();
        return;
    }
    const qint64 due = _clock.nsecsElapsed() / 1000 * SampleRate / 1000000 / _frameSamples;
    if (due - _framesMade > MaxCatchUpFrames)
        _framesMade = due - MaxCatchUpFrames;
    for (; _framesMade < due; ++_framesMade) {
        if (av_frame_make_writable(_frame) < 0)
            return;
        for (int i = 0; i < _frameSamples; ++i) {
            const qint64 n = _framesMade * _frameSamples + i;
            const double phase = std::fmod(double(n) * ToneHz / SampleRate, 1.0);
            const double v = 0.5 * std::sin(2 * M_PI * phase);
            if (_codec == Codec::Aac) {
                reinterpret_cast<float *>(_frame->data[0])[i] = float(v);
                reinterpret_cast<float *>(_frame->data[1])[i] = float(v);
            } else {
                auto *samples = reinterpret_cast<qint16 *>(_frame->data[0]);
                samples[2 * i] = samples[2 * i + 1] = qint16(std::lround(32767 * v));
            }
        }
        _frame->pts = _framesMade * _frameSamples;
        if (avcodec_send_frame(_context, _frame) < 0)
            return;
        while (avcodec_receive_packet(_context, _packet) == 0) {
            const quint64 ptsUs = quint64(_framesMade) * quint64(_frameSamples) * 1000000 / SampleRate;
            sendPacket(ptsUs, QByteArray(reinterpret_cast<const char *>(_packet->data), _packet->size));
            av_packet_unref(_packet);
        }
    }
}

void AudioStreamer::sendPacket(quint64 header, const QByteArray &payload)
{
    QByteArray out(12, Qt::Uninitialized);
    qToBigEndian<quint64>(header, out.data());
    qToBigEndian<quint32>(quint32(payload.size()), out.data() + 8);
    _writer->post(out + payload);
}

} // namespace vexmira::phonesim
