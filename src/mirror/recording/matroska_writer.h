#pragma once
// A Matroska writer for one H.264 video track, and an Opus audio track when there is sound,
// that streams to a seekable file: closed
// clusters go to disk at once, so a file cut off at any point still plays up to its last
// closed cluster. See matroska.md beside this file for the layout.

#include "mirror/audio_format.h"

#include <QByteArray>
#include <QIODevice>
#include <QVector>

#include <cstdint>

namespace vexmira::recording {

class MatroskaWriter {
public:
    // Bytes kept in the track header for the codec private data and its padding, so a new
    // description can replace the old one in place.
    static constexpr int CodecPrivateRoom = 2048;
    // A cluster is closed at the next key frame, or once it spans this much time.
    static constexpr int64_t MaxClusterMs = 1000;
    static constexpr int64_t MaxClusterBytes = 8 * 1024 * 1024;
    // Bytes kept in the track list for the audio track, a Void until setAudioTrack().
    static constexpr int AudioTrackRoom = 128;

    // `out` is open for writing, seekable, empty, and outlives the writer. Not owned.
    explicit MatroskaWriter(QIODevice *out);

    // Writes the EBML header, the segment start and the track header. Fails with
    // vexmira::Error when the device refuses a write.
    void begin(int width, int height, const QByteArray &codecPrivate);

    // Replaces the track's codec private data in place. Fails when it is larger than the room
    // kept for it (CodecPrivateRoom less 13 bytes) or the device refuses the write.
    void setCodecPrivate(const QByteArray &codecPrivate);

    // Adds one frame (length-prefixed NAL units) at `timestampUs` microseconds from the start
    // of the file (stored at 1 ms). Fails, writing nothing, when the timestamp is negative or
    // lower than the previous video block's, or when the device refuses a write.
    void writeBlock(const QByteArray &frame, int64_t timestampUs, bool keyframe);

    // Writes the audio track (track 2) into the room kept for it: "A_OPUS" with the 19-byte
    // OpusHead as its CodecPrivate and the pre-skip as its codec delay, or "A_AAC" with the
    // AudioSpecificConfig as its CodecPrivate. Once only; fails when already set or the device
    // refuses the write.
    void setAudioTrack(const mirror::AudioFormat &format);
    bool hasAudioTrack() const { return _audioTrack; }
    // Adds one Opus or AAC packet to the audio track at `timestampUs` (as writeBlock, checked against
    // the previous audio block). Fails before setAudioTrack().
    void writeAudioBlock(const QByteArray &packet, int64_t timestampUs);

    // Closes the last cluster and writes the cue index, the duration and the segment size.
    // The writer accepts nothing afterwards.
    void finish();

    int64_t blockCount() const { return _blockCount; }
    // Blocks of the clusters the device took: what a reader of the file finds.
    int64_t blocksOnDisk() const { return _blocksOnDisk; }

private:
    struct CuePoint {
        int64_t timeMs;
        int64_t clusterPosition; // from the start of the segment's data
    };

    void write(const QByteArray &bytes);
    void writeAt(qint64 position, const QByteArray &bytes);
    void flushToDisk();
    QByteArray seekHead(int64_t cuesPosition) const;
    QByteArray codecPrivateRegion(const QByteArray &codecPrivate) const;
    QByteArray trackHeader(int width, int height, const QByteArray &codecPrivate) const;
    void openCluster(int64_t timeMs, bool keyframe);
    void appendBlock(uint8_t trackVint, const QByteArray &frame, int64_t timeMs, bool keyframe);
    void closeCluster();

    QIODevice *_out;
    bool _begun = false;
    bool _finished = false;
    qint64 _segmentSizePosition = 0;
    qint64 _segmentDataStart = 0;
    qint64 _seekHeadPosition = 0;
    qint64 _durationPosition = 0;
    qint64 _codecPrivatePosition = 0;
    qint64 _audioTrackPosition = 0;
    bool _audioTrack = false;
    int64_t _lastAudioTimestampUs = -1;
    int64_t _infoPosition = 0;   // from the start of the segment's data
    int64_t _tracksPosition = 0; // from the start of the segment's data

    QByteArray _cluster; // blocks of the open cluster
    int64_t _clusterTimeMs = -1;
    bool _clusterStartsWithKeyframe = false;
    int64_t _lastTimestampUs = -1;
    int64_t _lastIntervalUs = 0;
    int64_t _blockCount = 0;
    int64_t _clusterBlocks = 0; // in the open cluster
    int64_t _blocksOnDisk = 0;
    QVector<CuePoint> _cues;
};

} // namespace vexmira::recording
