#pragma once
// Decodes the phone's Opus packets with FFmpeg's Opus decoder.

#include "mirror/opus_head.h"

#include <QByteArray>

#include <cstdint>

#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vexmira::mirror::audio {

// One decoder per stream; used on one thread (the audio thread). Output is always 48 kHz,
// two channels, interleaved float in -1..1 (a mono stream is doubled to both channels).
class OpusDecoder {
public:
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;

    // Opens FFmpeg's decoder with `head` as its set-up. Fails with vexmira::Error
    // (DecoderFailed) when FFmpeg has no Opus decoder or refuses the header.
    explicit OpusDecoder(const OpusHead &head);
    ~OpusDecoder();
    OpusDecoder(const OpusDecoder &) = delete;
    OpusDecoder &operator=(const OpusDecoder &) = delete;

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
