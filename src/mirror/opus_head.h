#pragma once
// The Opus identification header (OpusHead, RFC 7845 section 5.1) the audio socket's
// configuration packet carries.

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace vexmira::mirror {

struct OpusHead {
    static constexpr int Size = 19;

    quint8 version = 1;
    quint8 channels = 2;
    quint16 preSkip = 0;          // samples at 48 kHz to drop at the start
    quint32 inputSampleRate = 48000;
    qint16 outputGain = 0;        // Q7.8 dB
    quint8 mappingFamily = 0;

    // Reads the first 19 bytes (later bytes are ignored). Fails with vexmira::Error
    // (StreamBroken) when they are fewer, the magic is not "OpusHead", the major version is not
    // 0, or the channels are not the mono or stereo of mapping family 0: the only layout the
    // server sends and the player plays.
    static OpusHead parse(QByteArrayView bytes);
    // The 19 bytes (what a Matroska track's CodecPrivate holds).
    QByteArray toBytes() const;

    friend bool operator==(const OpusHead &, const OpusHead &) = default;
};

} // namespace vexmira::mirror
