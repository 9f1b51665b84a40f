#pragma once
// Every Chinese text the window shows about a failure or a wait: the panel's boxes and the
// device view's notices. One table, chosen by the failure's kind, never by its message.

#include "core/error.h"
#include "core/host_system.h"

#include <QString>

#include <exception>

namespace vexmira::ui {

struct UserText {
    QString title;
    QString detail;
    // The panel's last connection row appends its detail to what the panel shows (which
    // the attempt cleared).
    bool appendDetail = false;
    // Whether trying again can help (the notice then offers a retry button).
    bool retry = false;
};

// The panel's error box for a failure of DeviceManager::connect, by kind, row by row:
// UnknownCommand, Cancelled (a USB transfer), AuthRefused, PermissionError, anything else
// (the advice about other ADB clients, appended). PermissionError's advice is the system's:
// udev rules on Linux, the WinUSB driver on Windows.
UserText connectionFailureText(const std::exception &failure, HostSystem system = ThisHostSystem);

// The device view's notice for a failed launch or a stopped picture: ServerFileMissing,
// ServerChecksumMismatch, ServerDownloadFailed, PushRefused, ServerExited, StreamBroken,
// DecoderFailed, and a general text for the rest. `error.detail()` (the phone's reason, the
// server's last line, the download's address and manual step) goes into the text.
UserText sessionFailureText(const Error &error);

// The phone went away in the middle of a session. `attempt` > 0: reconnection attempt
// `attempt` of `maxAttempts` runs; 0: waiting for it to start.
UserText disconnectedText(const QString &deviceName, int attempt, int maxAttempts);
// The reconnection attempts are spent: back to the list.
UserText reconnectFailedText(const QString &deviceName);
// The phone sends no sound (AudioDisabled) or the sound failed (AudioFailed, with its
// reason); the picture goes on either way.
UserText audioFailureText(const Error &error);
// A recording could not be written: it stopped; `path` is where the file is.
UserText recordingFailedText(const QString &path, const QString &message);

// Saved files. The system's reason a file or folder could not be written (the technical text
// of the failure, e.g. "... No space left on device") as a short Chinese phrase; a reason
// not known here is given as it stands.
QString saveFailureReason(const QString &message);
// A screenshot or a recording was saved as `path`: the title says which, the text is the
// file's name.
UserText savedText(const QString &path, bool recording);
// `unwritableFolder` could not be written (`reason`, the failure's text), so the file went to
// `path` in a fallback folder; `inProgress`: a recording that is still being written there.
UserText savedElsewhereText(const QString &path, bool recording, bool inProgress,
                            const QString &unwritableFolder, const QString &reason);
// No folder took a screenshot: `folder` is where it was meant to go.
UserText screenshotFailedText(const QString &folder, const QString &message);
// Advice while the session goes on, by kind: InjectionRefused, OpusUnavailable,
// AudioNeedsUnlock, VideoEncoderFailed (its detail: the encoders the phone listed),
// PasteRefused, PasteTooLong, DropRefused and DropTooLarge (their detail: the file), and
// SettingsDamaged (its detail: where the damaged file was kept). Empty title for any other
// kind.
UserText adviceText(const Error &advice);

namespace texts {
// The panel's boxes.
QString deviceListFailedTitle();             // "获取设备列表失败"
QString deviceListFailedDetail(const QString &message);
QString addDeviceFailedTitle();              // "添加设备失败"
QString addUsbDeviceFailedDetail(const QString &message);
QString addNetworkDeviceFailedDetail(const QString &message);
QString deviceLostTitle();                   // "设备已断开连接"
QString deviceLostDetail();
QString deviceLostMessage(const QString &deviceName);
QString autoReconnectFailedTitle();          // "自动重连失败"
QString autoReconnectFailedDetail();
// Without USB access: what is missing and what still works.
QString usbUnavailableTitle();
QString usbUnavailableDetail();
// The device named on the command line is not listed.
QString startDeviceMissingTitle();
QString startDeviceMissingDetail(const QString &serial);
// The row of a phone that waits for its user to allow USB debugging.
QString waitingForApproval();
} // namespace texts

} // namespace vexmira::ui
