#include "mirror/recording/recording_service.h"

#include "core/error.h"
#include "mirror/recording/download_folder.h"
#include "mirror/recording/recording_log.h"
#include "mirror/recording/screenshot.h"
#include "mirror/mirror_session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <utility>

namespace vexmira::recording {

namespace {

const char *const NoMetadata = "Cannot start recording: video metadata is not set";

QString recordingFileName()
{
    return QStringLiteral("Recording %1.webm")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")));
}

QString codecName(quint32 codec)
{
    switch (codec) {
    case mirror::VideoStreamMetadata::H264: return QStringLiteral("h264");
    case mirror::VideoStreamMetadata::H265: return QStringLiteral("h265");
    case mirror::VideoStreamMetadata::AV1: return QStringLiteral("av1");
    default: return QStringLiteral("0x%1").arg(codec, 8, 16, QLatin1Char('0'));
    }
}

} // namespace

RecordingService::RecordingService(QObject *parent, std::chrono::milliseconds clockInterval)
    : QObject(parent)
{
    _clock.setInterval(clockInterval);
    connect(&_clock, &QTimer::timeout, this, &RecordingService::tick);
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &RecordingService::stopAndSave);
}

RecordingService::~RecordingService()
{
    stopAndSave();
}

void RecordingService::attach(const mirror::SessionContext &context)
{
    detach();
    mirror::MirrorSession *session = context.session;
    if (!session)
        return;
    _sessionConnections = {
        connect(session, &mirror::MirrorSession::videoMetadataReceived, this,
                [this](const mirror::VideoStreamMetadata &metadata) { setVideoMetadata(metadata); }),
        connect(session, &mirror::MirrorSession::videoPacketReceived, this,
                [this](const mirror::VideoPacket &packet) { addVideoPacket(packet); }),
        connect(session, &mirror::MirrorSession::audioConfigured, this,
                [this](const mirror::AudioFormat &format) { setAudioHead(format); }),
        connect(session, &mirror::MirrorSession::audioPacketReceived, this, &RecordingService::addAudioPacket),
    };
}

void RecordingService::detach()
{
    if (_sessionConnections.isEmpty())
        return;
    for (const QMetaObject::Connection &c : std::exchange(_sessionConnections, {}))
        disconnect(c);
    setAudioHead(std::nullopt);
    const bool commandLineRun = _isRecording && !_commandLinePath.isEmpty() && !_fixedFinalPath.isEmpty();
    if (_isRecording) {
        const QString path = _recorder.filePath();
        try {
            stopRecording();
        } catch (const std::exception &e) {
            // logged by stopRecording(); the file keeps what reached the disk
            Q_EMIT recordingFailed(path, errorText(e));
        }
    }
    _recorder.dropKeptPackets();
    if (commandLineRun) {
        const QFileInfo first(_commandLinePath);
        _requestedPath = DownloadFolder::freePath(first.absolutePath(), first.fileName());
        qCInfo(lcRecording).noquote() << "The next run of the phone is recorded into" << _requestedPath;
    }
}

void RecordingService::setAudioHead(const std::optional<mirror::AudioFormat> &head)
{
    _recorder.setAudioHead(head);
}

void RecordingService::addAudioPacket(const mirror::VideoPacket &packet)
{
    try {
        _recorder.addAudioPacket(packet);
    } catch (const std::exception &e) {
        if (_isRecording)
            abandon(e);
    }
}

QString RecordingService::outputFolder() const
{
    return _outputFolder.isEmpty() ? DownloadFolder::location() : _outputFolder;
}

RecordingService::Placed RecordingService::placeInWritableFolder(
    const std::function<QString(const QString &folder)> &attempt)
{
    const QString wanted = outputFolder();
    try {
        DownloadFolder::ensure(wanted);
        return {attempt(wanted), {}, {}};
    } catch (const std::exception &e) {
        if (errorKind(e) != ErrorKind::RecordingFailed)
            throw;
        const QString reason = errorText(e);
        const QStringList fallbacks = _fallbackFolders.isEmpty() ? DownloadFolder::fallbacks() : _fallbackFolders;
        for (const QString &folder : fallbacks) {
            if (folder == wanted)
                continue;
            try {
                DownloadFolder::ensure(folder);
                const QString path = attempt(folder);
                qCWarning(lcRecording).noquote() << "Cannot save into" << wanted << "-" << reason << "- saved"
                                                 << path << "instead";
                return {path, wanted, reason};
            } catch (const std::exception &other) {
                if (errorKind(other) != ErrorKind::RecordingFailed)
                    throw;
                qCWarning(lcRecording).noquote() << "Cannot save into the fallback folder" << folder << "either:"
                                                 << errorText(other);
            }
        }
        throw;
    }
}

void RecordingService::noteSaved(const Placed &placed)
{
    _lastSavedPath = placed.path;
    _unwritableFolder = placed.unwritableFolder;
    _unwritableReason = placed.reason;
    Q_EMIT savedChanged();
}

QString RecordingService::timeText(int seconds)
{
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(seconds / 3600) + u':' + two(seconds % 3600 / 60) + u':' + two(seconds % 60);
}

QString RecordingService::labelFor(bool recording, int seconds)
{
    return recording ? QStringLiteral("Recording ") + timeText(seconds) : QStringLiteral("录制");
}

std::function<void()> RecordingService::onStateChange(Subscriber subscriber)
{
    const quint64 id = _nextSubscriberId++;
    _stateChangeCallbacks.push_back({id, subscriber});
    try {
        subscriber(state());
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error in recording state change callback:" << errorText(e);
    }
    QPointer<RecordingService> self(this);
    return [self, id] {
        if (!self)
            return;
        std::erase_if(self->_stateChangeCallbacks, [id](const Entry &e) { return e.id == id; });
    };
}

void RecordingService::notify()
{
    // A copy: a subscriber may unsubscribe (itself or another) while being told.
    const std::vector<Entry> subscribers = _stateChangeCallbacks;
    const RecordingState current = state();
    for (const Entry &entry : subscribers) {
        try {
            entry.callback(current);
        } catch (const std::exception &e) {
            qCCritical(lcRecording).noquote() << "Error in recording state change callback:" << errorText(e);
        }
    }
    Q_EMIT stateChanged();
}

void RecordingService::tick()
{
    ++_recordingTime;
    notify();
}

void RecordingService::setVideoMetadata(const std::optional<mirror::VideoStreamMetadata> &metadata)
{
    if (!metadata) {
        qCWarning(lcRecording) << "Received empty video metadata";
        return;
    }
    _recorder.setVideoMetadata(*metadata);
    notify();
    qCInfo(lcRecording).noquote() << "Video metadata set successfully:"
                                  << QStringLiteral("{codec: %1, width: %2, height: %3}")
                                         .arg(codecName(metadata->codec))
                                         .arg(metadata->width)
                                         .arg(metadata->height);
}

void RecordingService::addVideoPacket(const std::optional<mirror::VideoPacket> &packet)
{
    if (!packet) {
        qCWarning(lcRecording) << "Received empty video packet";
        return;
    }
    if (!_requestedPath.isEmpty() && canRecord() && !_isRecording) {
        try {
            startRecording();
        } catch (const std::exception &) {
            // logged by startRecording(), which also dropped the request: no second attempt
        }
    }
    try {
        _recorder.addVideoPacket(*packet);
        if (_isRecording) {
            ++_packetCount;
            if (_packetCount % 100 == 0)
                qCInfo(lcRecording).noquote() << "Processed" << _packetCount << "video packets";
        }
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error adding video packet:" << errorText(e);
        // A file that cannot be written on loses every later packet: the recording stops
        // with what it holds, and the user is told where that is.
        if (_isRecording && errorKind(e) == ErrorKind::RecordingFailed)
            abandon(e);
    }
}

void RecordingService::abandon(const std::exception &failure)
{
    const QString path = _recorder.filePath();
    _commandLinePath.clear(); // the next run would meet the same disk
    _fixedFinalPath.clear();
    _clock.stop();
    try {
        _recorder.stop();
    } catch (const std::exception &) {
        // logged by the recorder; the file keeps what reached the disk
    }
    clear();
    notify();
    Q_EMIT recordingFailed(path, errorText(failure));
}

void RecordingService::startRecording()
{
    if (!canRecord()) {
        qCCritical(lcRecording) << NoMetadata;
        throw Error(QString::fromLatin1(NoMetadata));
    }
    if (_isRecording) {
        qCWarning(lcRecording) << "Recording is already in progress";
        return;
    }
    // Where it failed: the folder until a file name is chosen in it.
    QString path = outputFolder();
    try {
        const QString requested = std::exchange(_requestedPath, QString());
        Placed placed;
        if (requested.isEmpty()) {
            placed = placeInWritableFolder([this](const QString &folder) {
                const QString file = DownloadFolder::freePath(folder, recordingFileName());
                _recorder.start(file);
                return file;
            });
        } else {
            path = requested;
            _recorder.start(requested);
            placed.path = requested;
        }
        path = placed.path;
        _recordingPlace = placed;
        _fixedFinalPath = requested;
        _isRecording = true;
        _packetCount = 0;
        _clock.start();
        notify();
        qCInfo(lcRecording) << "Recording started successfully";
        if (!placed.unwritableFolder.isEmpty())
            Q_EMIT recordingRedirected(placed.path, placed.unwritableFolder, placed.reason);
    } catch (const std::exception &e) {
        _isRecording = false;
        _fixedFinalPath.clear();
        _recordingTime = 0;
        _clock.stop();
        qCCritical(lcRecording).noquote() << "Failed to start recording:" << errorText(e);
        Q_EMIT recordingFailed(path, errorText(e));
        throw;
    }
}

void RecordingService::stopRecording()
{
    if (!_isRecording) {
        qCWarning(lcRecording) << "No recording in progress";
        return;
    }
    _clock.stop();
    QString saved;
    try {
        const QString current = _recorder.filePath();
        const QString fixed = std::exchange(_fixedFinalPath, QString());
        saved = _recorder.stop(fixed.isEmpty() ? DownloadFolder::freePath(QFileInfo(current).absolutePath(),
                                                                          recordingFileName(), current)
                                               : fixed);
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "Error stopping recording:" << errorText(e);
        clear();
        notify();
        throw;
    }
    qCInfo(lcRecording).noquote() << "Recording stopped. Total packets processed:" << _packetCount;
    clear();
    notify();
    _recordingPlace.path = saved;
    noteSaved(_recordingPlace);
    Q_EMIT recordingSaved(saved);
}

void RecordingService::recordFromFirstPacket(const QString &path)
{
    _requestedPath = path;
    _commandLinePath = path;
    qCInfo(lcRecording).noquote() << "Recording into" << path << "from the first video packet";
}

void RecordingService::clear()
{
    _isRecording = false;
    _recordingTime = 0;
    _packetCount = 0;
}

void RecordingService::toggleRecording()
{
    try {
        if (_isRecording) {
            _commandLinePath.clear(); // stopped by hand: no further runs
            stopRecording();
        } else if (!canRecord()) {
            qCWarning(lcRecording) << NoMetadata;
        } else {
            startRecording();
        }
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "录制操作失败:" << errorText(e);
    }
}

QString RecordingService::stopAndSave()
{
    if (!_isRecording)
        return {};
    QString saved;
    auto connection = connect(this, &RecordingService::recordingSaved, this,
                              [&saved](const QString &path) { saved = path; });
    try {
        stopRecording();
    } catch (const std::exception &) {
        // logged by stopRecording(); the file stays playable up to its last cluster
    }
    disconnect(connection);
    return saved;
}

QString RecordingService::takeScreenshot(const QImage &picture, const QString &deviceName)
{
    try {
        const Placed placed = placeInWritableFolder(
            [&](const QString &folder) { return Screenshot::save(picture, deviceName, folder); });
        noteSaved(placed);
        Q_EMIT screenshotSaved(placed.path);
        return placed.path;
    } catch (const std::exception &e) {
        qCCritical(lcRecording).noquote() << "截图保存失败:" << errorText(e);
        Q_EMIT screenshotFailed(outputFolder(), errorText(e));
        return {};
    }
}

} // namespace vexmira::recording
