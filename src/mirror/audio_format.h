#pragma once
// What the audio socket's configuration packet sets up: Opus (its OpusHead) or AAC (its
// AudioSpecificConfig, ISO/IEC 14496-3 1.6.2.1), the two codecs the player and the recorder
// take.

#include "mirror/opus_head.h"

#include <QByteArray>
#include <QByteArrayView>

namespace vexmira::mirror {

struct AudioFormat {
    enum class Codec { Opus, Aac };

    Codec codec = Codec::Opus;
    OpusHead opus;          // Opus only
    QByteArray aacConfig;   // AAC only: the AudioSpecificConfig as the phone sent it
    int channels = 2;
    int sampleRate = 48000; // Hz

    AudioFormat() = default;
    // An Opus stream (implicit: an OpusHead is all an Opus stream's set-up).
    AudioFormat(const OpusHead &head) // NOLINT(google-explicit-constructor)
        : codec(Codec::Opus), opus(head), channels(head.channels) {}

    // Reads an AudioSpecificConfig. Fails with vexmira::Error (StreamBroken) when it is shorter
    // than two bytes, its sampling rate is not given, or its channels are not mono or stereo
    // (the only layouts the player plays).
    static AudioFormat aac(QByteArrayView audioSpecificConfig);

    // What the decoder and a Matroska track's CodecPrivate take: the OpusHead's 19 bytes or
    // the AudioSpecificConfig.
    QByteArray codecPrivate() const { return codec == Codec::Opus ? opus.toBytes() : aacConfig; }

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

} // namespace vexmira::mirror
