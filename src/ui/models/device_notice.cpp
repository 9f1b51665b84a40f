#include "ui/models/device_notice.h"

#include "ui/models/user_texts.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNotice, "vexmira.ui.notice")

namespace vexmira::ui {

namespace {

QString kindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::ServerFileMissing: return QStringLiteral("serverFileMissing");
    case ErrorKind::ServerChecksumMismatch: return QStringLiteral("serverChecksumMismatch");
    case ErrorKind::ServerDownloadFailed: return QStringLiteral("serverDownloadFailed");
    case ErrorKind::PushRefused: return QStringLiteral("pushRefused");
    case ErrorKind::ServerExited: return QStringLiteral("serverExited");
    case ErrorKind::StreamBroken: return QStringLiteral("streamBroken");
    case ErrorKind::DecoderFailed: return QStringLiteral("decoderFailed");
    case ErrorKind::LaunchTimedOut: return QStringLiteral("launchTimedOut");
    case ErrorKind::InjectionRefused: return QStringLiteral("injectionRefused");
    case ErrorKind::OpusUnavailable: return QStringLiteral("opusUnavailable");
    case ErrorKind::AudioNeedsUnlock: return QStringLiteral("audioNeedsUnlock");
    case ErrorKind::VideoEncoderFailed: return QStringLiteral("videoEncoderFailed");
    case ErrorKind::PasteRefused: return QStringLiteral("pasteRefused");
    case ErrorKind::PasteTooLong: return QStringLiteral("pasteTooLong");
    case ErrorKind::DropRefused: return QStringLiteral("dropRefused");
    case ErrorKind::DropTooLarge: return QStringLiteral("dropTooLarge");
    case ErrorKind::SettingsDamaged: return QStringLiteral("settingsDamaged");
    case ErrorKind::FeatureFailed: return QStringLiteral("featureFailed");
    default: return QStringLiteral("sessionFailed");
    }
}

} // namespace

DeviceNotice::DeviceNotice(QObject *parent) : QObject(parent)
{
    _noteTimer.setSingleShot(true);
    _noteTimer.setInterval(SavedNoteMs);
    connect(&_noteTimer, &QTimer::timeout, this, [this] {
        if (showsSavedNote())
            clear();
    });
}

bool DeviceNotice::phoneAway() const
{
    return _kind == QLatin1String("disconnected") || _kind == QLatin1String("reconnecting")
        || _kind == QLatin1String("awaitingApproval") || _kind == QLatin1String("reconnectFailed");
}

bool DeviceNotice::canPickServerFile() const
{
    return _kind == QLatin1String("serverFileMissing") || _kind == QLatin1String("serverChecksumMismatch")
        || _kind == QLatin1String("serverDownloadFailed");
}

void DeviceNotice::showSessionFailure(const Error &error)
{
    // A launch or a stream that ends because the link went is the phone going away, told by
    // the disconnection notice; a session dropped on purpose is no failure.
    if (phoneAway() || isLinkFailure(error.kind()) || error.kind() == ErrorKind::Cancelled)
        return;
    const UserText text = sessionFailureText(error);
    show(kindName(error.kind()), QStringLiteral("error"), text.title, text.detail, text.retry, 0, text.technical);
}

void DeviceNotice::showDisconnected(const QString &deviceName)
{
    const UserText text = disconnectedText(deviceName, 0, 0);
    show(QStringLiteral("disconnected"), QStringLiteral("warning"), text.title, text.detail, false);
}

void DeviceNotice::showReconnecting(const QString &deviceName, int attempt, int maxAttempts)
{
    const UserText text = disconnectedText(deviceName, attempt, maxAttempts);
    show(QStringLiteral("reconnecting"), QStringLiteral("warning"), text.title, text.detail, false,
         attempt);
}

void DeviceNotice::showAwaitingApproval(const QString &deviceName)
{
    show(QStringLiteral("awaitingApproval"), QStringLiteral("warning"), texts::approvalWaitTitle(),
         texts::approvalWaitDetail(deviceName), false, _attempt);
}

void DeviceNotice::showReconnectFailed(const QString &deviceName)
{
    const UserText text = reconnectFailedText(deviceName);
    show(QStringLiteral("reconnectFailed"), QStringLiteral("error"), text.title, text.detail, true);
}

void DeviceNotice::showAudioFailure(const Error &error)
{
    if (shown())
        return;
    const UserText text = audioFailureText(error);
    const bool disabled = error.kind() == ErrorKind::AudioDisabled;
    show(disabled ? QStringLiteral("audioDisabled") : QStringLiteral("audioFailed"), QStringLiteral("warning"),
         text.title, text.detail, false, 0, text.technical);
}

bool DeviceNotice::canDismiss() const
{
    return (_advice && _type == QLatin1String("warning")) || _kind == QLatin1String("recordingFailed")
        || _kind == QLatin1String("audioDisabled") || _kind == QLatin1String("audioFailed")
        || _kind == QLatin1String("fileSaved") || _kind == QLatin1String("savedElsewhere")
        || _kind == QLatin1String("screenshotFailed");
}

void DeviceNotice::showAdvice(const Error &advice)
{
    const UserText text = adviceText(advice);
    if (text.title.isEmpty() || phoneAway())
        return;
    const bool ending = advice.kind() == ErrorKind::InjectionRefused || advice.kind() == ErrorKind::VideoEncoderFailed;
    const bool replaceable = !shown() || _advice || _kind.startsWith(QLatin1String("audio")) || showsSavedNote();
    if (!ending && !replaceable)
        return;
    show(kindName(advice.kind()), ending ? QStringLiteral("error") : QStringLiteral("warning"), text.title,
         text.detail, text.retry, 0, text.technical, true);
}

void DeviceNotice::showRecordingFailed(const QString &path, const QString &message)
{
    if (phoneAway())
        return;
    const UserText text = recordingFailedText(path, message);
    show(QStringLiteral("recordingFailed"), QStringLiteral("error"), text.title, text.detail, false, 0, text.technical);
}

void DeviceNotice::showSaved(const QString &path, bool recording, const QString &unwritableFolder,
                             const QString &reason)
{
    if (phoneAway())
        return;
    if (!unwritableFolder.isEmpty()) {
        const UserText text = savedElsewhereText(path, recording, false, unwritableFolder, reason);
        show(QStringLiteral("savedElsewhere"), QStringLiteral("warning"), text.title, text.detail, false, 0,
             text.technical, false, path);
        return;
    }
    // A note never hides news that matters more.
    if (shown() && !showsSavedNote())
        return;
    const UserText text = savedText(path, recording);
    show(QStringLiteral("fileSaved"), QStringLiteral("info"), text.title, text.detail, false, 0, {}, false, path);
    _noteTimer.start();
}

void DeviceNotice::showRecordingRedirected(const QString &path, const QString &unwritableFolder,
                                           const QString &reason)
{
    if (phoneAway())
        return;
    const UserText text = savedElsewhereText(path, true, true, unwritableFolder, reason);
    show(QStringLiteral("savedElsewhere"), QStringLiteral("warning"), text.title, text.detail, false, 0, text.technical,
         false, path);
}

void DeviceNotice::showScreenshotFailed(const QString &folder, const QString &message)
{
    if (phoneAway())
        return;
    const UserText text = screenshotFailedText(folder, message);
    show(QStringLiteral("screenshotFailed"), QStringLiteral("error"), text.title, text.detail, false, 0, text.technical);
}

void DeviceNotice::openFolder()
{
    if (!_savedPath.isEmpty())
        Q_EMIT openFolderRequested(QFileInfo(_savedPath).absolutePath());
}

void DeviceNotice::clear()
{
    show({}, {}, {}, {}, false);
}

void DeviceNotice::retry()
{
    if (!_canRetry)
        return;
    if (phoneAway())
        Q_EMIT reconnectRequested();
    else
        Q_EMIT retryRequested();
}

void DeviceNotice::pickServerFile()
{
    if (canPickServerFile())
        Q_EMIT serverFilePickRequested();
}

void DeviceNotice::goBackToList()
{
    clear();
    Q_EMIT backRequested();
}

void DeviceNotice::show(const QString &kind, const QString &type, const QString &heading,
                        const QString &text, bool canRetry, int attempt, const QString &technical,
                        bool advice, const QString &savedPath)
{
    if (_kind == kind && _type == type && _heading == heading && _text == text && _canRetry == canRetry
        && _attempt == attempt && _technical == technical && _advice == advice && _savedPath == savedPath)
        return;
    _advice = advice;
    _savedPath = savedPath;
    _kind = kind;
    _type = type;
    _heading = heading;
    _text = text;
    _technical = technical;
    _canRetry = canRetry;
    _attempt = attempt;
    if (!kind.isEmpty())
        qCInfo(lcNotice).noquote() << "Notice:" << kind << heading << text
                                   << (technical.isEmpty() ? QString() : QStringLiteral("(details: %1)").arg(technical));
    Q_EMIT changed();
}

} // namespace vexmira::ui
