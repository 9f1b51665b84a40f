#pragma once
// What the device view's notice over the video says, and what its buttons do.

#include "core/error.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace vexmira::ui {

// The notice drawn over the video area of the device view: one at a time, the newest
// failure replacing the one shown, except that while the phone is away (disconnected,
// reconnecting, given up) only news about the phone replaces it. A session that runs again
// clears it. Main thread only; one instance, owned by the interface.
class DeviceNotice : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    // "", "serverFileMissing", "serverChecksumMismatch", "serverDownloadFailed",
    // "pushRefused", "serverExited", "streamBroken", "decoderFailed", "sessionFailed",
    // "disconnected", "reconnecting", "awaitingApproval", "reconnectFailed", "recordingFailed",
    // "audioDisabled", "audioFailed", or advice (showAdvice): "injectionRefused",
    // "opusUnavailable", "audioNeedsUnlock", "videoEncoderFailed", "pasteRefused",
    // "pasteTooLong", "dropRefused", "dropTooLarge", "settingsDamaged", "featureFailed"; about
    // saved files:
    // "fileSaved" (a screenshot or a recording was saved where asked), "savedElsewhere" (the
    // Downloads folder could not be written: the file went to a fallback folder, which the
    // text names) or "screenshotFailed".
    Q_PROPERTY(QString kind READ kind NOTIFY changed)
    // The box's look: "error" or "warning" (the phone is away, the program is reconnecting).
    Q_PROPERTY(QString type READ type NOTIFY changed)
    Q_PROPERTY(QString heading READ heading NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // The failure's own words behind "详情" (often English); empty when there are none.
    Q_PROPERTY(QString technical READ technical NOTIFY changed)
    // Whether the notice offers "选择文件…": the server file is missing, refused or could
    // not be downloaded.
    Q_PROPERTY(bool canPickServerFile READ canPickServerFile NOTIFY changed)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY changed)
    // Whether the notice can be put away ("知道了"): it tells of something the session
    // survives.
    Q_PROPERTY(bool canDismiss READ canDismiss NOTIFY changed)
    // Whether the notice offers the way back to the device list (the phone stayed away).
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    // The running reconnection attempt (1..maxAttempts), 0 when none runs.
    Q_PROPERTY(int reconnectAttempt READ reconnectAttempt NOTIFY changed)
    // The file a saved-file notice is about ("" for other notices); its folder is what
    // "打开文件夹" opens.
    Q_PROPERTY(QString savedPath READ savedPath NOTIFY changed)
    Q_PROPERTY(bool canOpenFolder READ canOpenFolder NOTIFY changed)
public:
    explicit DeviceNotice(QObject *parent = nullptr);

    bool shown() const { return !_kind.isEmpty(); }
    QString kind() const { return _kind; }
    QString type() const { return _type; }
    QString heading() const { return _heading; }
    QString text() const { return _text; }
    QString technical() const { return _technical; }
    bool canPickServerFile() const;
    bool canRetry() const { return _canRetry; }
    bool canGoBack() const { return _kind == QLatin1String("reconnectFailed"); }
    bool canDismiss() const;
    int reconnectAttempt() const { return _attempt; }
    QString savedPath() const { return _savedPath; }
    bool canOpenFolder() const { return !_savedPath.isEmpty(); }
    // Whether the phone is away (a disconnection notice is shown).
    bool phoneAway() const;

    // A launch failed or the running picture stopped. A failure of the link itself is left
    // to the disconnection notice that follows it.
    void showSessionFailure(const Error &error);
    // The phone went away in the middle of a session.
    void showDisconnected(const QString &deviceName);
    // Reconnection attempt `attempt` of `maxAttempts` starts.
    void showReconnecting(const QString &deviceName, int attempt, int maxAttempts);
    // The phone is back but asks its user to allow this computer.
    void showAwaitingApproval(const QString &deviceName);
    // The attempts are spent.
    void showReconnectFailed(const QString &deviceName);
    // The phone sends no sound, or the sound failed, while the picture goes on: a warning,
    // shown only when no other notice is (any other news matters more).
    void showAudioFailure(const Error &error);
    // Something the user can act on while the session goes on (user_texts' adviceText, by
    // the error's kind): a warning that replaces the sound's notices and earlier advice, not
    // a failure or the phone's absence. An encoder failure or refused input, which end the
    // picture, are errors and replace any notice but the phone's absence. Kinds without
    // advice are ignored.
    void showAdvice(const Error &advice);
    // A recording stopped because its file could not be written.
    void showRecordingFailed(const QString &path, const QString &message);
    // A screenshot or a recording was saved as `path`. With `unwritableFolder` (the folder
    // asked for could not be written, for `reason`) it went to a fallback folder: a warning
    // that stays until dismissed, and replaces any notice but the phone's being away;
    // otherwise a short note that goes by itself after SavedNoteMs, shown only over nothing
    // or another note about a saved file.
    void showSaved(const QString &path, bool recording, const QString &unwritableFolder = {},
                   const QString &reason = {});
    // A recording has started in a fallback folder, as `path`.
    void showRecordingRedirected(const QString &path, const QString &unwritableFolder, const QString &reason);
    // No folder took a screenshot.
    void showScreenshotFailed(const QString &folder, const QString &message);
    static constexpr int SavedNoteMs = 6000;
    // A session runs again.
    Q_INVOKABLE void clear();

    // The retry button: retryRequested() for the view's session, reconnectRequested() when
    // the phone is away.
    Q_INVOKABLE void retry();
    // "选择文件…": serverFilePickRequested(), while canPickServerFile.
    Q_INVOKABLE void pickServerFile();
    // The button back to the device list: backRequested(), and the notice goes.
    Q_INVOKABLE void goBackToList();
    // "打开文件夹": openFolderRequested() with the saved file's folder.
    Q_INVOKABLE void openFolder();

Q_SIGNALS:
    void changed();
    // Start the session again on the connected phone.
    void retryRequested();
    // Connect to the lost phone again.
    void reconnectRequested();
    // Show the device list.
    void backRequested();
    // Ask the user for the server file.
    void serverFilePickRequested();
    // Show `folder` in the system's file manager.
    void openFolderRequested(const QString &folder);

private:
    void show(const QString &kind, const QString &type, const QString &heading, const QString &text,
              bool canRetry, int attempt = 0, const QString &technical = {}, bool advice = false,
              const QString &savedPath = {});
    bool showsSavedNote() const { return _kind == QLatin1String("fileSaved"); }

    QString _kind;
    QString _type;
    QString _heading;
    QString _text;
    QString _technical;
    bool _canRetry = false;
    int _attempt = 0;
    bool _advice = false; // shown by showAdvice
    QString _savedPath;
    QTimer _noteTimer; // ends a "fileSaved" note
};

} // namespace vexmira::ui
