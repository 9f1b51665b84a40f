#include "mirror/recording/stream_recorder.h"

#include "core/error.h"
#include "mirror/h264_configuration.h"
#include "mirror/recording/avc_format.h"
#include "mirror/recording/recording_log.h"

namespace vexmira::recording {

Q_LOGGING_CATEGORY(lcRecording, "vexmira.recording")

namespace {

Error metadataMissing()
{
    return Error(QStringLiteral("videoMetadata must be set"));
}

} // namespace

StreamRecorder::StreamRecorder() = default;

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
    }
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
    _packetsFromLastKeyframe.append(packet);
    _keptBytes += packet.data.size();
}

void StreamRecorder::writePacket(const mirror::VideoPacket &packet)
{
    const qint64 pts = qint64(packet.pts);
    if (_firstTimestamp == -1)
        _firstTimestamp = pts;
    const QByteArray sample = avc::toLengthPrefixed(packet.data);
    if (!_configurationWritten && !_videoCodecDescription.isEmpty())
        _muxer->setCodecPrivate(_videoCodecDescription);
    _muxer->writeBlock(sample, pts - _firstTimestamp, packet.keyframe.value_or(false));
    _lastVideoTimeUs = pts - _firstTimestamp;
    _configurationWritten = true;
    ++_blocksWritten;
}

void StreamRecorder::setAudioHead(const std::optional<mirror::OpusHead> &head)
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
    _muxer->setAudioTrack(_audioHead->toBytes(), _audioHead->channels, _audioHead->preSkip);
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
        if (!_file->open(QIODevice::ReadWrite | QIODevice::Truncate))
            throw Error(QStringLiteral("Cannot create %1: %2").arg(filePath, _file->errorString()),
                        ErrorKind::RecordingFailed);
        _muxer = std::make_unique<MatroskaWriter>(_file.get());
        const auto &meta = *_videoMetadata;
        const QSize size = _streamSize.isValid() ? _streamSize : QSize(int(meta.width), int(meta.height));
        _muxer->begin(size.width(), size.height(), _videoCodecDescription);
        _configurationWritten = true;
        if (_audioHead)
            beginAudioTrack();
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error starting recording:" << errorText(e);
        if (_running) {
            if (_file && _file->isOpen())
                _file->remove();
            reset();
        }
        throw;
    }
    for (const mirror::VideoPacket &packet : std::as_const(_packetsFromLastKeyframe)) {
        try {
            writePacket(packet);
        } catch (const std::exception &e) {
            qCCritical(lcRecording).noquote() << "Error processing video packet:" << errorText(e);
        }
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
    _muxer.reset();
    _file.reset();
    _configurationWritten = false;
    _running = false;
    _firstTimestamp = -1;
    _lastVideoTimeUs = 0;
    _firstAudioPts = -1;
    _packetsFromLastKeyframe.clear();
    _keptBytes = 0;
}

} // namespace vexmira::recording
