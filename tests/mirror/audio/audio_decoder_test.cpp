// The AAC path of the sound: the AudioSpecificConfig the phone sends as its configuration
// packet, and FFmpeg's AAC decoder behind AudioDecoder fed with what FFmpeg's AAC encoder
// makes (as the phone's MediaCodec would).
#include "core/error.h"
#include "mirror/audio/audio_decoder.h"
#include "mirror/audio_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vexmira;
using namespace vexmira::mirror;
using namespace vexmira::mirror::audio;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

TEST(AudioFormatTest, ReadsTheAudioSpecificConfig)
{
    struct Case {
        QByteArray config;
        int sampleRate;
        int channels;
    };
    const Case cases[] = {
        {bytes({0x11, 0x90}), 48000, 2},             // AAC-LC, index 3, stereo
        {bytes({0x11, 0x88}), 48000, 1},             // mono
        {bytes({0x12, 0x10}), 44100, 2},             // index 4
        {bytes({0x11, 0x90, 0x56, 0xe5, 0x00}), 48000, 2}, // with an SBR extension after it
        // index 15: the rate in 24 bits (48000 = 0x00bb80), then the channels
        {bytes({0x17, 0x80, 0x5d, 0xc0, 0x10}), 48000, 2},
    };
    for (const Case &c : cases) {
        const AudioFormat format = AudioFormat::aac(c.config);
        EXPECT_EQ(format.codec, AudioFormat::Codec::Aac) << c.config.toHex().constData();
        EXPECT_EQ(format.sampleRate, c.sampleRate) << c.config.toHex().constData();
        EXPECT_EQ(format.channels, c.channels) << c.config.toHex().constData();
        EXPECT_EQ(format.codecPrivate(), c.config);
    }
}

TEST(AudioFormatTest, RefusesConfigsThePlayerCannotPlay)
{
    const QByteArray refused[] = {
        QByteArray(),
        bytes({0x11}),             // cut
        bytes({0x11, 0x80}),       // channels 0 (a program config element)
        bytes({0x11, 0xb0}),       // 6 channels
        bytes({0x16, 0x90}),       // sampling index 13: reserved
        bytes({0x17, 0x80, 0x5d}), // explicit rate cut
    };
    for (const QByteArray &config : refused) {
        try {
            (void)AudioFormat::aac(config);
            ADD_FAILURE() << "accepted " << config.toHex().constData();
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), ErrorKind::StreamBroken) << config.toHex().constData();
        }
    }
}

// FFmpeg's AAC encoder making a 440 Hz tone at half scale, 48 kHz stereo.
struct AacPhone {
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = av_packet_alloc();
    long long made = 0;

    AacPhone()
    {
        const AVCodec *codec = avcodec_find_encoder_by_name("aac");
        context = avcodec_alloc_context3(codec);
        context->sample_rate = 48000;
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_default(&context->ch_layout, 2);
        context->bit_rate = 128000;
        context->time_base = AVRational{1, 48000};
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(context, codec, nullptr) < 0)
            throw std::runtime_error("FFmpeg's AAC encoder did not open");
        frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = context->frame_size;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        av_frame_get_buffer(frame, 0);
    }
    ~AacPhone()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
    QByteArray config() const
    {
        return QByteArray(reinterpret_cast<const char *>(context->extradata), context->extradata_size);
    }
    std::vector<QByteArray> encode(int frames)
    {
        std::vector<QByteArray> out;
        for (int f = 0; f < frames; ++f) {
            av_frame_make_writable(frame);
            for (int i = 0; i < frame->nb_samples; ++i, ++made) {
                const auto v = float(0.5 * std::sin(2 * M_PI * 440.0 * double(made) / 48000));
                reinterpret_cast<float *>(frame->data[0])[i] = v;
                reinterpret_cast<float *>(frame->data[1])[i] = v;
            }
            frame->pts = made - frame->nb_samples;
            avcodec_send_frame(context, frame);
            while (avcodec_receive_packet(context, packet) == 0) {
                out.emplace_back(reinterpret_cast<const char *>(packet->data), packet->size);
                av_packet_unref(packet);
            }
        }
        return out;
    }
};

TEST(AudioDecoderTest, PlaysThePhonesAacStream)
{
    AacPhone phone;
    const AudioFormat format = AudioFormat::aac(phone.config());
    ASSERT_EQ(format.sampleRate, 48000);
    ASSERT_EQ(format.channels, 2);
    AudioDecoder decoder(format);
    std::vector<float> out;
    int decoded = 0;
    for (const QByteArray &packet : phone.encode(50)) {
        if (decoder.decode(packet, out))
            ++decoded;
    }
    EXPECT_GE(decoded, 45); // the encoder holds back a frame or two
    ASSERT_EQ(out.size() % 2, 0u);
    ASSERT_GE(out.size(), size_t(45 * 1024 * 2));
    // Past the first frames (the codec's priming), the tone at its level on both channels.
    double sum = 0;
    size_t n = 0;
    for (size_t i = 4 * 1024 * 2; i + 1 < out.size(); i += 2) {
        EXPECT_NEAR(out[i], out[i + 1], 1e-3);
        sum += double(out[i]) * out[i];
        ++n;
    }
    EXPECT_NEAR(std::sqrt(sum / double(n)), 0.5 / std::sqrt(2.0), 0.03);
    // A damaged packet is refused and the stream goes on.
    std::vector<float> scratch;
    EXPECT_FALSE(decoder.decode(QByteArray(7, '\xff'), scratch));
    EXPECT_TRUE(scratch.empty());
    EXPECT_TRUE(decoder.decode(phone.encode(1).front(), scratch));
}

TEST(AudioDecoderTest, RefusesAStreamNotAt48kHz)
{
    try {
        AudioDecoder decoder(AudioFormat::aac(bytes({0x12, 0x10}))); // 44.1 kHz
        ADD_FAILURE() << "a 44.1 kHz stream was opened";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::DecoderFailed);
    }
}

} // namespace
