#include "mirror/audio/audio_decoder.h"

#include "core/error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace vexmira::mirror::audio {

AudioDecoder::AudioDecoder(const AudioFormat &format)
{
    const bool opus = format.codec == AudioFormat::Codec::Opus;
    auto fail = [this, opus](const char *what) {
        avcodec_free_context(&_context);
        return Error(QStringLiteral("%1 decoder: %2").arg(opus ? QLatin1String("Opus") : QLatin1String("AAC"), QLatin1String(what)),
                     ErrorKind::DecoderFailed);
    };
    if (format.sampleRate != SampleRate)
        throw fail("the stream is not at 48 kHz");
    // FFmpeg's own decoders, not libopus or libfdk-aac.
    const AVCodec *codec = avcodec_find_decoder_by_name(opus ? "opus" : "aac");
    if (!codec)
        codec = avcodec_find_decoder(opus ? AV_CODEC_ID_OPUS : AV_CODEC_ID_AAC);
    if (!codec)
        throw fail("FFmpeg has no decoder for it");
    _context = avcodec_alloc_context3(codec);
    if (!_context)
        throw fail("out of memory");
    const QByteArray extra = format.codecPrivate();
    _context->extradata = static_cast<uint8_t *>(av_mallocz(size_t(extra.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!_context->extradata)
        throw fail("out of memory");
    std::memcpy(_context->extradata, extra.constData(), size_t(extra.size()));
    _context->extradata_size = int(extra.size());
    _context->sample_rate = SampleRate;
    _context->pkt_timebase = AVRational{1, SampleRate};
    av_channel_layout_default(&_context->ch_layout, format.channels);
    if (avcodec_open2(_context, codec, nullptr) < 0)
        throw fail("the decoder refused the stream's header");
    _frame = av_frame_alloc();
    _packet = av_packet_alloc();
    if (!_frame || !_packet) {
        av_frame_free(&_frame);
        av_packet_free(&_packet);
        throw fail("out of memory");
    }
}

AudioDecoder::~AudioDecoder()
{
    av_frame_free(&_frame);
    av_packet_free(&_packet);
    avcodec_free_context(&_context);
}

bool AudioDecoder::decode(const QByteArray &packet, std::vector<float> &out)
{
    if (packet.isEmpty())
        return false;
    if (av_new_packet(_packet, int(packet.size())) < 0)
        return false;
    std::memcpy(_packet->data, packet.constData(), size_t(packet.size()));
    // Times in samples, so the Opus decoder can drop the pre-skip at the start.
    _packet->pts = _nextPts;
    const int sent = avcodec_send_packet(_context, _packet);
    av_packet_unref(_packet);
    if (sent < 0)
        return false;
    bool any = false;
    while (avcodec_receive_frame(_context, _frame) == 0) {
        _nextPts += _frame->nb_samples;
        appendFrame(out);
        av_frame_unref(_frame);
        any = true;
    }
    return any;
}

void AudioDecoder::appendFrame(std::vector<float> &out) const
{
    const int samples = _frame->nb_samples;
    const int channels = _frame->ch_layout.nb_channels;
    if (samples <= 0 || channels < 1)
        return;
    const size_t start = out.size();
    out.resize(start + size_t(samples) * Channels);
    float *dst = out.data() + start;
    const auto format = AVSampleFormat(_frame->format);
    // FFmpeg's Opus and AAC decoders give planar float; interleaved float is taken as well.
    auto sample = [&](int channel, int i) -> float {
        const int c = std::min(channel, channels - 1);
        if (format == AV_SAMPLE_FMT_FLTP)
            return reinterpret_cast<const float *>(_frame->extended_data[c])[i];
        if (format == AV_SAMPLE_FMT_FLT)
            return reinterpret_cast<const float *>(_frame->extended_data[0])[i * channels + c];
        return 0.0f;
    };
    for (int i = 0; i < samples; ++i) {
        dst[2 * i] = sample(0, i);
        dst[2 * i + 1] = sample(1, i);
    }
}

} // namespace vexmira::mirror::audio
