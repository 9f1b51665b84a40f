#pragma once
// Incremental parser of the audio socket's bytes. See audio_stream.md beside this file.

#include "mirror/packet_stream_parser.h"

#include <QtGlobal>

#include <optional>

namespace vexmira::mirror {

// What the audio socket's 4-byte codec header says.
struct AudioCodecHeader {
    static constexpr quint32 Disabled = 0; // the phone cannot forward its sound
    static constexpr quint32 Failed = 1;   // the server's audio configuration failed
    static constexpr quint32 Opus = 0x6f707573; // "opus"
    static constexpr quint32 Aac = 0x00616163;  // "\0aac"
    static constexpr quint32 Flac = 0x666c6163; // "flac"
    static constexpr quint32 Raw = 0x00726177;  // "\0raw"

    quint32 codec = 0;

    // Whether packets follow (any value but Disabled and Failed).
    bool streams() const { return codec != Disabled && codec != Failed; }
    // A known codec id.
    bool isKnownCodec() const { return codec == Opus || codec == Aac || codec == Flac || codec == Raw; }
};

// Turns the audio socket's bytes into the codec header and the packets after it (the same
// framing as the video's; VideoPacket carries them: a configuration packet holds the codec's
// set-up, e.g. Opus's OpusHead, a data packet one encoded frame). Not thread-safe.
class AudioStreamParser : public PacketStreamParser {
public:
    static constexpr int CodecHeaderSize = 4;
    // An Opus packet is at most a few kilobytes, a 20 ms raw frame 3840 bytes; anything near
    // this size is a corrupt stream.
    static constexpr quint32 MaxAudioPacketSize = 256 * 1024;

    AudioStreamParser() : PacketStreamParser("audio", CodecHeaderSize, MaxAudioPacketSize) {}

    // The codec header once its 4 bytes are in, else nothing. Returns it only once. After
    // Disabled or Failed the server sends nothing more; any further bytes are the caller's
    // to ignore.
    std::optional<AudioCodecHeader> takeCodecHeader();
};

} // namespace vexmira::mirror
