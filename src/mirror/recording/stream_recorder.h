#pragma once

#include "mirror/audio_format.h"
#include "mirror/recording/matroska_writer.h"
#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"

#include <QByteArray>
#include <QSize>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vexmira::recording {

// Builds a Matroska recording from the session's H.264 packets, without decoding them.
//
// Between recordings it keeps the packets since the last key frame and the decoder
// configuration record of the last configuration packet, so a recording starts with a
// picture. The file's clock starts at start(), not at that key frame: the kept packets are
// all placed at time 0 (a decoder needs them to build the picture shown at the press; a
// player shows only the last of them), and later packets at their pts less the pts the
// phone had reached at start(). During a recording every packet is written to the file as
// it arrives (closed clusters are on disk at once); stop() finalises the file. Main thread
// only.
class StreamRecorder {
public:
    // Beyond this many bytes of packets since the last key frame the kept packets are dropped:
    // a stream without key frames must not grow memory without end.
    static constexpr qsizetype MaxKeptBytes = 64 * 1024 * 1024;

    StreamRecorder();
    ~StreamRecorder(); // closes a file still being built, leaving it playable up to there
    StreamRecorder(const StreamRecorder &) = delete;
    StreamRecorder &operator=(const StreamRecorder &) = delete;

    bool running() const { return _running; }
    const std::optional<mirror::VideoStreamMetadata> &videoMetadata() const { return _videoMetadata; }
    void setVideoMetadata(const mirror::VideoStreamMetadata &metadata) { _videoMetadata = metadata; }
    const QByteArray &videoCodecDescription() const { return _videoCodecDescription; }
    // Blocks written to the current (or last) file.
    qint64 blocksWritten() const { return _blocksWritten; }
    // Of those, the blocks in the file's closed clusters (all of them once stop() finished
    // the file): what a player finds in the current (or last) file.
    qint64 blocksOnDisk() const { return _muxer ? _muxer->blocksOnDisk() : _blocksOnDisk; }
    const QString &filePath() const { return _filePath; }

    // Microseconds of a steady clock, read when a packet arrives and at start(); tests
    // replace it.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { _clock = std::move(clock); }

    // Takes one packet, recording or not. Fails with "videoMetadata must be set" before
    // metadata is known. A packet that cannot be parsed or placed is logged as
    // "Error processing video packet:" and left out of the file; that is not a failure. A
    // file that refuses the write fails with ErrorKind::RecordingFailed: the recording cannot
    // go on (the caller stops it; the file keeps its whole clusters).
    void addVideoPacket(const mirror::VideoPacket &packet);

    // A new stream begins (the next session): the packets and configuration kept from the
    // last one can start no recording of the new one.
    void dropKeptPackets();

    // The session's sound: its set-up (std::nullopt when the session has none). A recording
    // that runs, or starts, while it is set carries an Opus or AAC track.
    void setAudioHead(const std::optional<mirror::AudioFormat> &head);
    const std::optional<mirror::AudioFormat> &audioHead() const { return _audioHead; }
    // Takes one Opus or AAC packet; written when a recording with an audio track runs. Its time is
    // the packet's pts from the first audio packet of the recording on, placed at the
    // recording's video time when that packet came (the two clocks of the phone are not
    // otherwise related). A packet that cannot be written is logged and left out; fails
    // only with a RecordingFailed error (the file cannot be written).
    void addAudioPacket(const mirror::VideoPacket &packet);

    // Creates (or truncates) `filePath` and writes the kept packets into it. Fails with
    // "videoMetadata must be set", when already running, or when the file cannot be created
    // or written (ErrorKind::RecordingFailed; the file is removed); such failures are logged
    // as "Error starting recording:" and nothing is left running.
    void start(const QString &filePath);

    // Finalises and closes the file (duration, cues, sizes). When `finalPath` is given and
    // differs, the file is then renamed to it. Returns the file's final path, or an empty
    // string when no file was being built. Fails when finalising or renaming fails (logged as
    // "Error stopping recording:"; a rename failure also as "Error downloading file:"); the
    // recorder is stopped either way and the file stays under its last name.
    QString stop(const QString &finalPath = {});

private:
    void takeConfiguration(const mirror::VideoPacket &packet);
    void keepPacket(const mirror::VideoPacket &packet);
    void writePacket(const mirror::VideoPacket &packet, bool leadIn = false);
    void beginAudioTrack();
    void finalise();
    void reset();

    struct KeptPacket {
        mirror::VideoPacket packet;
        qint64 arrivalUs; // _clock() when it came
    };

    Clock _clock;
    bool _running = false;
    std::optional<mirror::VideoStreamMetadata> _videoMetadata;
    QByteArray _videoCodecDescription;
    QSize _streamSize; // from the last configuration's SPS; invalid until one parsed
    bool _configurationWritten = false;
    qint64 _originPts = -1;       // microseconds: the pts placed at the file's time 0
    qint64 _lastPts = -1;         // of the last video block written
    qint64 _lastVideoTimeUs = 0;  // of the last video block written, from the file's start
    std::optional<mirror::AudioFormat> _audioHead;
    qint64 _firstAudioPts = -1;   // microseconds, of the recording's first audio packet
    qint64 _audioOffsetUs = 0;    // the file time that packet is placed at
    QList<KeptPacket> _packetsFromLastKeyframe;
    qsizetype _keptBytes = 0;

    QString _filePath;
    std::unique_ptr<QFile> _file;
    std::unique_ptr<MatroskaWriter> _muxer;
    qint64 _blocksWritten = 0;
    qint64 _blocksOnDisk = 0; // of the last file, once its writer is gone
};

} // namespace vexmira::recording
