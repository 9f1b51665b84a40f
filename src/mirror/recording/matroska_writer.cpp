#include "mirror/recording/matroska_writer.h"

#include "core/error.h"
#include "mirror/recording/ebml.h"

#include <QFileDevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

namespace vexmira::recording {

namespace {

// Element IDs (Matroska / EBML)
enum : uint32_t {
    EbmlHeader = 0x1A45DFA3,
    EbmlVersion = 0x4286,
    EbmlReadVersion = 0x42F7,
    EbmlMaxIdLength = 0x42F2,
    EbmlMaxSizeLength = 0x42F3,
    DocType = 0x4282,
    DocTypeVersion = 0x4287,
    DocTypeReadVersion = 0x4285,
    Segment = 0x18538067,
    SeekHead = 0x114D9B74,
    Seek = 0x4DBB,
    SeekId = 0x53AB,
    SeekPosition = 0x53AC,
    Info = 0x1549A966,
    TimestampScale = 0x2AD7B1,
    MuxingApp = 0x4D80,
    WritingApp = 0x5741,
    Duration = 0x4489,
    Tracks = 0x1654AE6B,
    TrackEntry = 0xAE,
    TrackNumber = 0xD7,
    TrackUid = 0x73C5,
    TrackType = 0x83,
    FlagLacing = 0x9C,
    CodecId = 0x86,
    CodecPrivate = 0x63A2,
    Video = 0xE0,
    PixelWidth = 0xB0,
    PixelHeight = 0xBA,
    Audio = 0xE1,
    SamplingFrequency = 0xB5,
    AudioChannels = 0x9F,
    CodecDelay = 0x56AA,
    SeekPreRoll = 0x56BB,
    Cluster = 0x1F43B675,
    ClusterTimestamp = 0xE7,
    SimpleBlock = 0xA3,
    Cues = 0x1C53BB6B,
    CuePointId = 0xBB,
    CueTime = 0xB3,
    CueTrackPositions = 0xB7,
    CueTrack = 0xF7,
    CueClusterPosition = 0xF1,
};

constexpr int SeekHeadRoom = 100;   // three Seek entries of fixed size and a Void
constexpr int DurationBytes = 11;   // ID (2), size (1), 8-byte float
constexpr int CodecPrivateHeader = 4; // ID (2), size (2)
constexpr int VoidMinimum = 9;
constexpr uint8_t TrackNumberVint = 0x81; // track 1 as a 1-byte vint
constexpr uint8_t AudioTrackVint = 0x82;  // track 2
constexpr uint64_t OpusSeekPreRollNs = 80000000; // what RFC 7845 recommends

QByteArray header()
{
    QByteArray body = ebml::uintElement(EbmlVersion, 1) + ebml::uintElement(EbmlReadVersion, 1)
        + ebml::uintElement(EbmlMaxIdLength, 4) + ebml::uintElement(EbmlMaxSizeLength, 8)
        + ebml::stringElement(DocType, "matroska") + ebml::uintElement(DocTypeVersion, 4)
        + ebml::uintElement(DocTypeReadVersion, 2);
    return ebml::element(EbmlHeader, body);
}

QByteArray seekEntry(uint32_t target, int64_t position)
{
    return ebml::element(Seek, ebml::element(SeekId, ebml::id(target))
                                   + ebml::fixedUintElement(SeekPosition, uint64_t(position)));
}

QByteArray int16BigEndian(int value)
{
    QByteArray out(2, '\0');
    out[0] = char((value >> 8) & 0xFF);
    out[1] = char(value & 0xFF);
    return out;
}

} // namespace

MatroskaWriter::MatroskaWriter(QIODevice *out) : _out(out) {}

void MatroskaWriter::write(const QByteArray &bytes)
{
    // A write the system cuts short (a full disk) leaves Qt's text "Unknown error"; the
    // system's own reason is in errno.
    errno = 0;
    if (_out->write(bytes) != bytes.size()) {
        const QString reason = errno != 0 ? qt_error_string(errno) : _out->errorString();
        throw Error(QStringLiteral("Cannot write the recording: %1").arg(reason), ErrorKind::RecordingFailed);
    }
}

void MatroskaWriter::flushToDisk()
{
    // Hands buffered bytes to the system, so what was written survives the process.
    if (auto *file = qobject_cast<QFileDevice *>(_out); file && !file->flush())
        throw Error(QStringLiteral("Cannot write the recording: %1").arg(file->errorString()), ErrorKind::RecordingFailed);
}

void MatroskaWriter::writeAt(qint64 position, const QByteArray &bytes)
{
    const qint64 end = _out->pos();
    if (!_out->seek(position))
        throw Error(QStringLiteral("Cannot write the recording: %1").arg(_out->errorString()), ErrorKind::RecordingFailed);
    write(bytes);
    if (!_out->seek(end))
        throw Error(QStringLiteral("Cannot write the recording: %1").arg(_out->errorString()), ErrorKind::RecordingFailed);
}

QByteArray MatroskaWriter::seekHead(int64_t cuesPosition) const
{
    QByteArray seeks = seekEntry(Info, _infoPosition) + seekEntry(Tracks, _tracksPosition);
    if (cuesPosition >= 0)
        seeks += seekEntry(Cues, cuesPosition);
    const QByteArray head = ebml::element(SeekHead, seeks);
    return head + ebml::voidElement(SeekHeadRoom - int(head.size()));
}

QByteArray MatroskaWriter::codecPrivateRegion(const QByteArray &codecPrivate) const
{
    if (codecPrivate.isEmpty())
        return ebml::voidElement(CodecPrivateRoom);
    if (codecPrivate.size() > CodecPrivateRoom - CodecPrivateHeader - VoidMinimum)
        throw Error(QStringLiteral("The codec description is too large for the recording"));
    const QByteArray data = ebml::id(CodecPrivate) + ebml::size(uint64_t(codecPrivate.size()), 2)
        + codecPrivate;
    return data + ebml::voidElement(CodecPrivateRoom - int(data.size()));
}

QByteArray MatroskaWriter::trackHeader(int width, int height, const QByteArray &codecPrivate) const
{
    const uint64_t uid = QRandomGenerator::global()->bounded(1u, 0x7FFFFFFFu);
    const QByteArray video = ebml::element(Video, ebml::uintElement(PixelWidth, uint64_t(width))
                                                      + ebml::uintElement(PixelHeight, uint64_t(height)));
    const QByteArray entry = ebml::uintElement(TrackNumber, 1) + ebml::uintElement(TrackUid, uid)
        + ebml::uintElement(TrackType, 1) + ebml::uintElement(FlagLacing, 0)
        + ebml::stringElement(CodecId, "V_MPEG4/ISO/AVC") + video;
    return entry + codecPrivateRegion(codecPrivate);
}

void MatroskaWriter::begin(int width, int height, const QByteArray &codecPrivate)
{
    if (_begun)
        throw Error(QStringLiteral("The recording has already begun"));
    _begun = true;
    write(header());
    write(ebml::id(Segment));
    _segmentSizePosition = _out->pos();
    write(ebml::unknownSize());
    _segmentDataStart = _out->pos();

    _seekHeadPosition = _out->pos();
    _infoPosition = SeekHeadRoom;
    const QByteArray infoBody = ebml::uintElement(TimestampScale, 1000000)
        + ebml::stringElement(MuxingApp, "Vexmira")
        + ebml::stringElement(WritingApp, "Vexmira " VEXMIRA_VERSION);
    // The info's size counts the duration's room, a Void until finish() writes the duration.
    const QByteArray info = ebml::id(Info) + ebml::size(uint64_t(infoBody.size() + DurationBytes))
        + infoBody;
    _tracksPosition = _infoPosition + info.size() + DurationBytes;
    write(seekHead(-1));
    write(info);
    _durationPosition = _out->pos();
    write(ebml::voidElement(DurationBytes));

    const QByteArray entry = trackHeader(width, height, codecPrivate);
    const QByteArray entryElement = ebml::id(TrackEntry) + ebml::size(uint64_t(entry.size()), 2) + entry;
    write(ebml::id(Tracks) + ebml::size(uint64_t(entryElement.size() + AudioTrackRoom), 2));
    _codecPrivatePosition = _out->pos() + entryElement.size() - CodecPrivateRoom;
    write(entryElement);
    _audioTrackPosition = _out->pos();
    write(ebml::voidElement(AudioTrackRoom));
    flushToDisk();
}

void MatroskaWriter::setCodecPrivate(const QByteArray &codecPrivate)
{
    if (!_begun || _finished)
        throw Error(QStringLiteral("The recording is not open"));
    writeAt(_codecPrivatePosition, codecPrivateRegion(codecPrivate));
}

void MatroskaWriter::setAudioTrack(const mirror::AudioFormat &format)
{
    if (!_begun || _finished)
        throw Error(QStringLiteral("The recording is not open"));
    if (_audioTrack)
        throw Error(QStringLiteral("The recording already has its audio track"));
    const uint64_t uid = QRandomGenerator::global()->bounded(1u, 0x7FFFFFFFu);
    const QByteArray audio = ebml::element(Audio, ebml::floatElement(SamplingFrequency, double(format.sampleRate))
                                                      + ebml::uintElement(AudioChannels, uint64_t(format.channels)));
    QByteArray entry = ebml::uintElement(TrackNumber, 2) + ebml::uintElement(TrackUid, uid)
        + ebml::uintElement(TrackType, 2) + ebml::uintElement(FlagLacing, 0);
    if (format.codec == mirror::AudioFormat::Codec::Opus) {
        entry += ebml::stringElement(CodecId, "A_OPUS")
            + ebml::uintElement(CodecDelay, uint64_t(format.opus.preSkip) * 1000000000 / 48000)
            + ebml::uintElement(SeekPreRoll, OpusSeekPreRollNs);
    } else {
        entry += ebml::stringElement(CodecId, "A_AAC");
    }
    entry += audio + ebml::element(CodecPrivate, format.codecPrivate());
    const QByteArray entryElement = ebml::element(TrackEntry, entry);
    if (entryElement.size() > AudioTrackRoom - VoidMinimum)
        throw Error(QStringLiteral("The audio track's header is too large for the recording"));
    writeAt(_audioTrackPosition, entryElement + ebml::voidElement(AudioTrackRoom - int(entryElement.size())));
    _audioTrack = true;
}

void MatroskaWriter::openCluster(int64_t timeMs, bool keyframe)
{
    _clusterTimeMs = timeMs;
    _clusterStartsWithKeyframe = keyframe;
    _cluster = ebml::uintElement(ClusterTimestamp, uint64_t(timeMs));
}

void MatroskaWriter::closeCluster()
{
    if (_clusterTimeMs < 0)
        return;
    const qint64 end = _out->pos();
    const int64_t position = end - _segmentDataStart;
    try {
        write(ebml::element(Cluster, _cluster));
        flushToDisk();
    } catch (const std::exception &) {
        // A refused cluster may be partly on disk: cut it off, so the file ends with its last
        // whole cluster and still plays (the segment's size stays "unknown").
        if (auto *file = qobject_cast<QFileDevice *>(_out); file && file->resize(end))
            file->seek(end);
        throw;
    }
    _blocksOnDisk += std::exchange(_clusterBlocks, 0);
    if (_clusterStartsWithKeyframe)
        _cues.append({_clusterTimeMs, position});
    _cluster.clear();
    _clusterTimeMs = -1;
}

void MatroskaWriter::writeBlock(const QByteArray &frame, int64_t timestampUs, bool keyframe)
{
    if (!_begun || _finished)
        throw Error(QStringLiteral("The recording is not open"));
    if (timestampUs < 0 || timestampUs < _lastTimestampUs)
        throw Error(QStringLiteral("Timestamp %1 us is negative or lower than the previous block's")
                        .arg(timestampUs));
    const int64_t timeMs = timestampUs / 1000;
    const bool full = _cluster.size() + frame.size() > MaxClusterBytes;
    if (_clusterTimeMs >= 0 && ((keyframe && _cluster.size() > 0) || full
                                || timeMs - _clusterTimeMs >= MaxClusterMs))
        closeCluster();
    if (_clusterTimeMs < 0)
        openCluster(timeMs, keyframe);
    appendBlock(TrackNumberVint, frame, timeMs, keyframe);

    if (_lastTimestampUs >= 0)
        _lastIntervalUs = timestampUs - _lastTimestampUs;
    _lastTimestampUs = timestampUs;
}

void MatroskaWriter::writeAudioBlock(const QByteArray &packet, int64_t timestampUs)
{
    if (!_begun || _finished || !_audioTrack)
        throw Error(QStringLiteral("The recording has no audio track"));
    if (timestampUs < 0 || timestampUs < _lastAudioTimestampUs)
        throw Error(QStringLiteral("Audio timestamp %1 us is negative or lower than the previous block's")
                        .arg(timestampUs));
    int64_t timeMs = timestampUs / 1000;
    // Audio never opens a cluster with a cue (only video key frames are places to seek to),
    // and its time relative to the open cluster must fit the block's 16 bits; a sound block
    // is at most a moment apart from the picture, so the clamp only guards odd clocks.
    if (_clusterTimeMs >= 0 && (timeMs - _clusterTimeMs >= MaxClusterMs || _cluster.size() + packet.size() > MaxClusterBytes))
        closeCluster();
    if (_clusterTimeMs < 0)
        openCluster(timeMs, false);
    timeMs = std::clamp<int64_t>(timeMs, _clusterTimeMs - 30000, _clusterTimeMs + 30000);
    appendBlock(AudioTrackVint, packet, timeMs, true);
    _lastAudioTimestampUs = timestampUs;
}

void MatroskaWriter::appendBlock(uint8_t trackVint, const QByteArray &frame, int64_t timeMs, bool keyframe)
{
    QByteArray block;
    block.reserve(frame.size() + 4);
    block.append(char(trackVint));
    block.append(int16BigEndian(int(timeMs - _clusterTimeMs)));
    block.append(char(keyframe ? 0x80 : 0x00));
    block.append(frame);
    _cluster += ebml::element(SimpleBlock, block);
    ++_blockCount;
    ++_clusterBlocks;
}

void MatroskaWriter::finish()
{
    if (!_begun || _finished)
        return;
    _finished = true;
    closeCluster();

    int64_t cuesPosition = -1;
    if (!_cues.isEmpty()) {
        cuesPosition = _out->pos() - _segmentDataStart;
        QByteArray points;
        for (const CuePoint &cue : std::as_const(_cues)) {
            const QByteArray track = ebml::uintElement(CueTrack, 1)
                + ebml::uintElement(CueClusterPosition, uint64_t(cue.clusterPosition));
            points += ebml::element(CuePointId, ebml::uintElement(CueTime, uint64_t(cue.timeMs))
                                                    + ebml::element(CueTrackPositions, track));
        }
        write(ebml::element(Cues, points));
    }
    const int64_t segmentSize = _out->pos() - _segmentDataStart;
    writeAt(_seekHeadPosition, seekHead(cuesPosition));
    double durationMs = _lastTimestampUs < 0 ? 0.0 : double(_lastTimestampUs + _lastIntervalUs) / 1000.0;
    if (_lastAudioTimestampUs >= 0)
        durationMs = std::max(durationMs, double(_lastAudioTimestampUs + 20000) / 1000.0);
    if (durationMs > 0)
        writeAt(_durationPosition, ebml::floatElement(Duration, durationMs));
    writeAt(_segmentSizePosition, ebml::size(uint64_t(segmentSize), 8));
    flushToDisk();
}

} // namespace vexmira::recording
