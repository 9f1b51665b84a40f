#include "mirror/recording/stream_recorder.h"

#include "core/error.h"
#include "mirror/h264_configuration.h"
#include "mirror/recording/avc_format.h"
#include "mirror/recording/recording_log.h"

#include <algorithm>
#include <chrono>

namespace vexmira::recording {

Q_LOGGING_CATEGORY(lcRecording, "vexmira.recording")

namespace {

Error metadataMissing()
{
    return Error(QStringLiteral("videoMetadata must be set"));
}

} // namespace

StreamRecorder::StreamRecorder()
    : _clock([] {
          return qint64(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
      })
{
}

StreamRecorder::~StreamRecorder()
{
    if (_running) {
        try {
            finalise();
        } catch (const std::exception &e) {
            qCCritical(lcRecording).noquote() << "Error stopping recording:" << errorText(e);
        }
    }
}

void StreamRecorder::addVideoPacket(const mirror::VideoPacket &packet)
{
    if (!_videoMetadata)
        throw metadataMissing();
    try {
        if (packet.isConfiguration()) {
            takeConfiguration(packet);
            return;
        }
        keepPacket(packet);
        if (_running)
            writePacket(packet);
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error processing video packet:" << errorText(e);
        if (errorKind(e) == ErrorKind::RecordingFailed)
            throw;
    }
}

void StreamRecorder::dropKeptPackets()
{
    _packetsFromLastKeyframe.clear();
    _keptBytes = 0;
    _videoCodecDescription.clear();
    _streamSize = QSize();
    _configurationWritten = false;
}

void StreamRecorder::takeConfiguration(const mirror::VideoPacket &packet)
{
    _videoCodecDescription = avc::decoderConfigurationRecord(packet.data);
    _configurationWritten = false;
    // The picture's size is the SPS's (cropped), not the codec header's: a player shows what
    // the stream holds.
    try {
        const mirror::H264Configuration configuration = mirror::H264Configuration::parse(packet.data);
        if (configuration.croppedWidth > 0 && configuration.croppedHeight > 0)
            _streamSize = QSize(int(configuration.croppedWidth), int(configuration.croppedHeight));
    } catch (const std::exception &) {
        // The decoder reports a configuration it cannot read; the header's size stays.
    }
}

void StreamRecorder::keepPacket(const mirror::VideoPacket &packet)
{
    if (packet.keyframe.value_or(false)) {
        _packetsFromLastKeyframe.clear();
        _keptBytes = 0;
    }
    if (_keptBytes + packet.data.size() > MaxKeptBytes) {
        qCWarning(lcRecording) << "No key frame for" << MaxKeptBytes
                               << "bytes; dropping the packets kept for the next recording";
        _packetsFromLastKeyframe.clear();
        _keptBytes = 0;
    }
    _packetsFromLastKeyframe.append({packet, _clock()});
    _keptBytes += packet.data.size();
}

void StreamRecorder::writePacket(const mirror::VideoPacket &packet, bool leadIn)
{
    const qint64 pts = qint64(packet.pts);
    if (_originPts == -1)
        _originPts = pts;
    // A packet the phone made just before the press but that came after it would fall before
    // the file's start: it follows the previous block. A pts going back is the writer's to
    // refuse.
    qint64 time = 0;
    if (!leadIn)
        time = pts >= _lastPts ? std::max(pts - _originPts, _lastVideoTimeUs) : pts - _originPts;
    const QByteArray sample = avc::toLengthPrefixed(packet.data);
    if (!_configurationWritten && !_videoCodecDescription.isEmpty())
        _muxer->setCodecPrivate(_videoCodecDescription);
    _muxer->writeBlock(sample, time, packet.keyframe.value_or(false));
    _lastVideoTimeUs = time;
    _lastPts = pts;
    _configurationWritten = true;
    ++_blocksWritten;
}

void StreamRecorder::setAudioHead(const std::optional<mirror::AudioFormat> &head)
{
    _audioHead = head;
    if (_running && _audioHead && !_muxer->hasAudioTrack()) {
        try {
            beginAudioTrack();
        } catch (const std::exception &e) {
            qCCritical(lcRecording).noquote() << "Error adding the audio track:" << errorText(e);
        }
    }
}

void StreamRecorder::beginAudioTrack()
{
    _muxer->setAudioTrack(*_audioHead);
    _firstAudioPts = -1;
}

void StreamRecorder::addAudioPacket(const mirror::VideoPacket &packet)
{
    if (!_running || !_muxer->hasAudioTrack() || packet.isConfiguration())
        return;
    try {
        const qint64 pts = qint64(packet.pts);
        if (_firstAudioPts < 0) {
            _firstAudioPts = pts;
            _audioOffsetUs = _lastVideoTimeUs;
        }
        _muxer->writeAudioBlock(packet.data, pts - _firstAudioPts + _audioOffsetUs);
        ++_blocksWritten;
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error processing audio packet:" << errorText(e);
        if (errorKind(e) == ErrorKind::RecordingFailed)
            throw;
    }
}

void StreamRecorder::start(const QString &filePath)
{
    try {
        if (!_videoMetadata)
            throw metadataMissing();
        if (_running)
            throw Error(QStringLiteral("A recording is already running"));
        _running = true;
        _filePath = filePath;
        _blocksWritten = 0;
        _file = std::make_unique<QFile>(filePath);
        // Unbuffered: each closed cluster goes to the system in one write, and a refused one
        // leaves no bytes in a buffer to come out later.
        if (!_file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
            throw Error(QStringLiteral("Cannot create %1: %2").arg(filePath, _file->errorString()),
                        ErrorKind::RecordingFailed);
        _muxer = std::make_unique<MatroskaWriter>(_file.get());
        const auto &meta = *_videoMetadata;
        const QSize size = _streamSize.isValid() ? _streamSize : QSize(int(meta.width), int(meta.height));
        _muxer->begin(size.width(), size.height(), _videoCodecDescription);
        _configurationWritten = true;
        if (_audioHead)
            beginAudioTrack();
        // The file's time 0 is the phone's time now: the pts of the newest packet plus the
        // time since it came (the phone may have sent nothing new for a while).
        if (!_packetsFromLastKeyframe.isEmpty()) {
            const KeptPacket &newest = _packetsFromLastKeyframe.last();
            _originPts = qint64(newest.packet.pts) + std::max<qint64>(0, _clock() - newest.arrivalUs);
        }
        for (const KeptPacket &kept : std::as_const(_packetsFromLastKeyframe)) {
            try {
                writePacket(kept.packet, true);
            } catch (const std::exception &e) {
                qCCritical(lcRecording).noquote() << "Error processing video packet:" << errorText(e);
                if (errorKind(e) == ErrorKind::RecordingFailed)
                    throw;
            }
        }
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error starting recording:" << errorText(e);
        if (_running) {
            if (_file && _file->isOpen())
                _file->remove();
            reset();
        }
        throw;
    }
}

void StreamRecorder::finalise()
{
    _muxer->finish();
    _file->close();
}

QString StreamRecorder::stop(const QString &finalPath)
{
    if (!_running)
        return {};
    QString path = _filePath;
    try {
        finalise();
        if (!finalPath.isEmpty() && finalPath != _filePath) {
            if (!QFile::rename(_filePath, finalPath)) {
                Error error(QStringLiteral("Cannot rename %1 to %2").arg(_filePath, finalPath));
                qCCritical(lcRecording).noquote() << "Error downloading file:" << error.message();
                throw error;
            }
            path = finalPath;
        }
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error stopping recording:" << errorText(e);
        reset();
        throw;
    }
    reset();
    _filePath = path;
    return path;
}

void StreamRecorder::reset()
{
    _blocksOnDisk = _muxer ? _muxer->blocksOnDisk() : 0;
    _muxer.reset();
    _file.reset();
    _configurationWritten = false;
    _running = false;
    _originPts = -1;
    _lastPts = -1;
    _lastVideoTimeUs = 0;
    _firstAudioPts = -1;
    // The kept packets stay: the next recording starts from the same key frame.
}

} // namespace vexmira::recording
