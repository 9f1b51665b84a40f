#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vexmira {

// The failure kinds the program tells apart. Each is set where the failure happens; the
// interface picks what the user is shown from the kind, never from the message text. The
// message text stays as the console shows it.
enum class ErrorKind {
    Generic,
    NetworkError,           // connection reset or refused on a network link
    NotFoundError,          // a chooser was dismissed, or a named thing does not exist
    PermissionError,        // the system refused access (on Linux: no udev rule for the device)
    Cancelled,              // the transfer or operation was cancelled (its owner is going away)
    AuthRefused,            // the phone refused the key, or the user denied the prompt
    AuthPending,            // the phone waits for its user to allow USB debugging
    ReverseUnsupported,     // the phone has no reverse tunnels (the forward fallback applies)
    ServerFileMissing,      // no server file: not bundled, not named, not cached
    ServerDownloadFailed,   // the server download failed (offline, HTTP error, stalled)
    ServerChecksumMismatch, // a server file failed its size or SHA-256 check
    PushRefused,            // the phone refused the pushed file (its reason in the message)
    ServerExited,           // the server ended before streaming (its last lines in the message)
    StreamBroken,           // the video stream was malformed or cut
    DecoderFailed,          // the decoder refused the stream
    DeviceGone,             // the phone went away: unplugged, link closed, daemon gone
    InterfaceBusy,          // another ADB program holds the USB interface
    RecordingFailed,        // a recording could not be written
    UnknownCommand,         // the phone sent AUTH on an established connection
    AudioDisabled,          // the phone cannot forward its sound (below Android 11, capture refused)
    LaunchTimedOut,         // the server's sockets or its first video bytes did not come in time
    AudioFailed,            // the sound failed: the server's audio error, a broken audio stream,
                            // no sound output; the video goes on
    // What the user can do something about while the picture goes on (advice, not failure).
    InjectionRefused,       // the phone refuses injected input (a maker's security switch)
    OpusUnavailable,        // the phone has no Opus encoder (its sound cannot be forwarded)
    AudioNeedsUnlock,       // Android 11 captures sound only once the screen is unlocked
    VideoEncoderFailed,     // the phone's video encoder failed; another one may work
    PasteRefused,           // the phone cannot take this text (paste below Android 7)
    PasteTooLong,           // the text is more than one control message can carry
    DropRefused,            // a dropped path is not a regular file, or cannot be opened
    DropTooLarge,           // a dropped file is larger than the phone's free space
    SettingsDamaged,        // the settings file could not be read; a copy was kept
    FeatureFailed,          // a feature of the session (input, recording, sound, ...) did not start;
                            // the picture goes on (the feature's name in the detail)
    // Wireless debugging.
    PairingRefused,         // wireless pairing: the phone and the host used different codes
    TimedOut,               // wireless pairing or a TLS handshake did not finish in time
    TlsRefused,             // the phone's TLS port refused the host's key (not paired)
};


// The one exception type of the program. It carries the message text exactly as the user or
// the console shows it, and a kind. Thrown inside coroutines and caught where the failure is
// reported; never thrown across a thread or out of a Qt event handler.
class Error : public std::exception {
public:
    explicit Error(QString message, ErrorKind kind = ErrorKind::Generic);
    // `detail`: what the user is shown beside the kind's text (the phone's reason for a
    // refused push, the server's last output line); the console shows `message` only.
    Error(QString message, ErrorKind kind, QString detail);

    const QString &message() const noexcept { return _message; }
    ErrorKind kind() const noexcept { return _kind; }
    const QString &detail() const noexcept { return _detail; }
    const char *what() const noexcept override { return _utf8.c_str(); }

    static const char *kindName(ErrorKind kind) noexcept;

private:
    QString _message;
    ErrorKind _kind;
    QString _detail;
    std::string _utf8;
};

// Whether the failure means the link to the phone is gone or unusable (what callers treated
// as a network error before the kinds were split).
constexpr bool isLinkFailure(ErrorKind kind) noexcept
{
    return kind == ErrorKind::NetworkError || kind == ErrorKind::DeviceGone
        || kind == ErrorKind::InterfaceBusy;
}

// The text of any exception caught as std::exception, for console lines.
QString errorText(const std::exception &e);
// The kind of any exception: Generic unless it is an Error.
ErrorKind errorKind(const std::exception &e);

} // namespace vexmira
