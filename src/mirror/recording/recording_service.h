#pragma once

#include "mirror/recording/stream_recorder.h"
#include "mirror/session_feature.h"
#include "mirror/video_packet.h"
#include "mirror/video_stream_metadata.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace vexmira::mirror {
class MirrorSession;
}

namespace vexmira::recording {

// What subscribers are told on every change of the recording state.
struct RecordingState {
    bool isRecording = false;
    QString currentTime; // "hh:mm:ss" since the recording started
    bool canRecord = false;
};

// The one recording service of the program: recording state, the one-second clock shown on
// the record button, and subscribers. Recordings are written into the Downloads folder while
// they run and are finalised on stop. Main thread only; every console text goes to the
// "vexmira.recording" category.
class RecordingService : public QObject, public mirror::SessionFeature {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(bool canRecord READ canRecord NOTIFY stateChanged)
    Q_PROPERTY(int recordingTime READ recordingTime NOTIFY stateChanged)
    Q_PROPERTY(QString currentTime READ currentTime NOTIFY stateChanged)
    Q_PROPERTY(QString label READ label NOTIFY stateChanged)
    Q_PROPERTY(int packetCount READ packetCount NOTIFY stateChanged)
    // The file the last screenshot or recording went to ("" before any).
    Q_PROPERTY(QString lastSavedPath READ lastSavedPath NOTIFY savedChanged)
    // The folder the last save was meant for when it could not be written there (the file
    // then went to a fallback folder), and why; both "" when the last save went where asked.
    Q_PROPERTY(QString unwritableFolder READ unwritableFolder NOTIFY savedChanged)
    Q_PROPERTY(QString unwritableReason READ unwritableReason NOTIFY savedChanged)
public:
    using Subscriber = std::function<void(const RecordingState &)>;

    // `clockInterval` is one second of recording time on the clock (tests shorten it).
    explicit RecordingService(QObject *parent = nullptr,
                              std::chrono::milliseconds clockInterval = std::chrono::seconds(1));
    ~RecordingService() override; // a running recording is stopped and saved

    bool isRecording() const { return _isRecording; }
    bool canRecord() const { return _recorder.videoMetadata().has_value(); }
    int recordingTime() const { return _recordingTime; }
    QString currentTime() const { return timeText(_recordingTime); }
    QString label() const { return labelFor(_isRecording, _recordingTime); }
    int packetCount() const { return _packetCount; }
    QString lastSavedPath() const { return _lastSavedPath; }
    QString unwritableFolder() const { return _unwritableFolder; }
    QString unwritableReason() const { return _unwritableReason; }
    RecordingState state() const { return {_isRecording, currentTime(), canRecord()}; }
    const StreamRecorder &recorder() const { return _recorder; }

    // Where screenshots and recordings go; the Downloads folder unless set. When it cannot
    // be written, files go to the first of DownloadFolder::fallbacks() that can, and
    // unwritableFolder() says so (the folder of a file given on the command line has none).
    void setOutputFolder(const QString &folder) { _outputFolder = folder; }
    QString outputFolder() const;
    // The fallback folders; DownloadFolder::fallbacks() unless set (tests).
    void setFallbackFolders(const QStringList &folders) { _fallbackFolders = folders; }

    // Calls `subscriber` at once with the current state, then on every change, in order of
    // registration. Returns the function that removes it.
    std::function<void()> onStateChange(Subscriber subscriber);

    // "00:00:00" style text of a number of seconds; hours grow past two digits as needed.
    static QString timeText(int seconds);
    // The record button's text: "录制", or "Recording " + timeText while recording.
    static QString labelFor(bool recording, int seconds);

    // The feature "recording": follows the launch's session, the metadata it reads and every
    // packet; detaching stops and saves a running recording (the next launch's stream starts
    // its timestamps again and could add nothing to it).
    QString featureName() const override { return QStringLiteral("recording"); }
    void attach(const mirror::SessionContext &context) override;
    void detach() override;

    // From the session's launch. Without metadata: warns "Received empty video metadata".
    void setVideoMetadata(const std::optional<vexmira::mirror::VideoStreamMetadata> &metadata);
    // Every packet of the session, recording or not. Failures are logged, never thrown.
    void addVideoPacket(const std::optional<vexmira::mirror::VideoPacket> &packet);
    // The session's sound, for the recording's audio track.
    void setAudioHead(const std::optional<vexmira::mirror::AudioFormat> &head);
    void addAudioPacket(const vexmira::mirror::VideoPacket &packet);

    // Fails with "Cannot start recording: video metadata is not set" before any stream, or
    // with the recorder's failure (logged "Failed to start recording:"). Warns and does
    // nothing when already recording.
    void startRecording();
    // Finalises the file and gives it its "Recording YYYY-MM-DD HH-MM-SS.webm" name. Warns and
    // does nothing when not recording. Fails with the recorder's failure (logged), after which
    // the service is Ready again.
    void stopRecording();

    // For the command line: the next recording goes into `path` (created or truncated) and
    // keeps that name when it ends; it starts by itself with the first packet of a stream.
    // When the session ends while it runs (the phone went away), it is saved, and the next
    // session's stream records into a new file beside it, named as the Downloads folder
    // names ("name (1).webm", ...): one file per uninterrupted run. A recording stopped with
    // the button, or one that failed, ends that. Recordings of the button go to the output
    // folder. Failures are logged as startRecording() logs them.
    void recordFromFirstPacket(const QString &path);
    QString requestedPath() const { return _requestedPath; }

    // The record button: stops a running recording, else starts one; every failure is
    // logged ("Cannot start recording: video metadata is not set", "录制操作失败:").
    Q_INVOKABLE void toggleRecording();
    // For the program's exit: stops and saves a running recording; never throws. Returns the
    // saved file's path, or an empty string. Also runs on QCoreApplication::aboutToQuit.
    Q_INVOKABLE QString stopAndSave();

    // The camera button: saves `picture` at its pixel size as a PNG named after `deviceName`
    // into the output folder (or a fallback folder). Returns the path; failures are logged as
    // "截图保存失败:", emit screenshotFailed() and give an empty string.
    QString takeScreenshot(const QImage &picture, const QString &deviceName);

Q_SIGNALS:
    void stateChanged();
    void recordingSaved(const QString &path);
    // A recording could not be started or written on: it is stopped, and `path` is the file
    // as far as it was written (or the one that could not be created); `message` says why.
    void recordingFailed(const QString &path, const QString &message);
    void screenshotSaved(const QString &path);
    // No folder took the screenshot: `folder` is where it was meant to go.
    void screenshotFailed(const QString &folder, const QString &message);
    // A recording started in a fallback folder: `path` is its file; `folder` could not be
    // written, for `reason`.
    void recordingRedirected(const QString &path, const QString &folder, const QString &reason);
    void savedChanged();

private:
    QList<QMetaObject::Connection> _sessionConnections; // while attached
    void tick();
    void abandon(const std::exception &failure);
    struct Placed {
        QString path;
        QString unwritableFolder; // the output folder, when a fallback took the file
        QString reason;
    };
    // Runs `attempt(folder)` (which returns the file it made) in the output folder, then in
    // each fallback folder while it fails with ErrorKind::RecordingFailed. Rethrows the
    // output folder's failure when all fail.
    Placed placeInWritableFolder(const std::function<QString(const QString &folder)> &attempt);
    void noteSaved(const Placed &placed);
    void notify();
    void clear();

    StreamRecorder _recorder;
    bool _isRecording = false;
    int _recordingTime = 0;
    int _packetCount = 0;
    QTimer _clock;
    QString _outputFolder;
    QStringList _fallbackFolders;
    QString _lastSavedPath;
    QString _unwritableFolder;
    QString _unwritableReason;
    Placed _recordingPlace; // of the running recording
    // The command line's file while its runs go on; each run after the first gets a new name.
    QString _commandLinePath;
    // The file the command line asked for; empty once that recording has started.
    QString _requestedPath;
    QString _fixedFinalPath;
    struct Entry {
        quint64 id;
        Subscriber callback;
    };
    std::vector<Entry> _stateChangeCallbacks;
    quint64 _nextSubscriberId = 1;
};

} // namespace vexmira::recording
