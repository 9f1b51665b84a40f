#pragma once
// Every Chinese text the window shows about a failure or a wait: the panel's boxes and the
// device view's notices. One table, chosen by the failure's kind, never by its message.

#include "core/error.h"
#include "core/host_system.h"

#include <QString>

#include <exception>
#include <optional>

namespace vexmira::ui {

struct UserText {
    QString title;
    QString detail;
    // The panel's last connection row appends its detail to what the panel shows (which
    // the attempt cleared).
    bool appendDetail = false;
    // Whether trying again can help (the notice then offers a retry button).
    bool retry = false;
    // The failure's own words (often English: the phone's, the library's), shown only when
    // the user opens "详情", and logged. `detail` says in Chinese what happened and what to do.
    QString technical = {};
};

// The panel's error box for a failure of DeviceManager::connect, by kind, row by row:
// UnknownCommand, Cancelled (a USB transfer), AuthRefused, PermissionError, anything else
// (the advice about other ADB clients, appended). PermissionError's advice is the system's:
// udev rules on Linux, the WinUSB driver on Windows. A network device (`networkAddress` set,
// "HOST:PORT") gets network advice instead of the USB rows, but for AuthRefused. The
// failure's message is the text's `technical`.
UserText connectionFailureText(const std::exception &failure, HostSystem system = ThisHostSystem,
                               const QString &networkAddress = {});

// The device view's notice for a failed launch or a stopped picture: ServerFileMissing,
// ServerChecksumMismatch, ServerDownloadFailed, PushRefused, ServerExited, StreamBroken,
// DecoderFailed, and a general text for the rest: what happened and what to do, in Chinese.
// `error.detail()` (the phone's reason, the server's last line, the download's address), or
// the message without one, is the text's `technical`.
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
// The user's name of a session feature (mirror::SessionFeature::featureName()).
QString featureLabel(const QString &feature);
// Wireless debugging: a failed pairing (PairingRefused: the wrong code; TimedOut;
// NotFoundError: the phone's pairing service is not on the network; the rest: the pairing
// port could not be reached or spoke nonsense, with the reason), and the connection failures
// of a wireless phone (TlsRefused: the phone does not trust this computer's key; NotFoundError:
// its TLS service is not on the network; TimedOut: the TLS handshake did not finish).
UserText pairingFailureText(const Error &error);
std::optional<UserText> wirelessConnectionFailureText(const std::exception &failure);

namespace texts {
// The panel's boxes.
QString deviceListFailedTitle();             // "获取设备列表失败"
QString deviceListFailedDetail();
QString addDeviceFailedTitle();              // "添加设备失败"
QString addUsbDeviceFailedDetail();
QString addNetworkDeviceFailedDetail();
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

// The device view while the phone it reconnects to asks its user to allow this computer.
QString approvalWaitTitle();                 // "请在手机上允许 USB 调试"
QString approvalWaitDetail(const QString &deviceName);
// The notice's button that picks the server file by hand, and the file dialog's texts.
QString pickServerFileButton();              // "选择文件…"
QString pickServerFileTitle();
// The panel's note when the program runs as scripts/run.sh --demo.
QString demoSettingsNote();
// The Chinese for a text the toolkit shows in its own dialogs ("OK", "Cancel", a file
// dialog's "Name", "Size", "Date Modified", ...); empty for a text it does not know.
QString toolkitText(const QString &source);
} // namespace texts

} // namespace vexmira::ui
