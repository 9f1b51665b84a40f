#pragma once
// Decodes the phone's Opus or AAC packets with FFmpeg's own decoders.

#include "mirror/audio_format.h"

#include <QByteArray>

#include <cstdint>

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vexmira::mirror::audio {

// One decoder per stream; used on one thread (the audio thread). Output is always 48 kHz,
// two channels, interleaved float in -1..1 (a mono stream is doubled to both channels).
class AudioDecoder {
public:
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;

    // Opens FFmpeg's decoder with the format's set-up (OpusHead or AudioSpecificConfig).
    // Fails with vexmira::Error (DecoderFailed) when FFmpeg has no decoder for the codec, the
    // decoder refuses the set-up, or the stream is not at 48 kHz (the output's one rate).
    explicit AudioDecoder(const AudioFormat &format);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder &) = delete;
    AudioDecoder &operator=(const AudioDecoder &) = delete;

    // Decodes one packet and appends its samples to `out`. Returns false (appending nothing)
    // when the decoder refuses the packet; the stream goes on with the next one.
    bool decode(const QByteArray &packet, std::vector<float> &out);

private:
    void appendFrame(std::vector<float> &out) const;

    AVCodecContext *_context = nullptr;
    AVFrame *_frame = nullptr;
    AVPacket *_packet = nullptr;
    int64_t _nextPts = 0; // samples
};

} // namespace vexmira::mirror::audio
