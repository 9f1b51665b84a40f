#include "core/error.h"

namespace vexmira {

Error::Error(QString message, ErrorKind kind)
    : _message(std::move(message)), _kind(kind), _utf8(_message.toStdString())
{
}

Error::Error(QString message, ErrorKind kind, QString detail)
    : _message(std::move(message)), _kind(kind), _detail(std::move(detail)),
      _utf8(_message.toStdString())
{
}

const char *Error::kindName(ErrorKind kind) noexcept
{
    switch (kind) {
    case ErrorKind::Generic: return "Error";
    case ErrorKind::NetworkError: return "NetworkError";
    case ErrorKind::NotFoundError: return "NotFoundError";
    case ErrorKind::PermissionError: return "PermissionError";
    case ErrorKind::Cancelled: return "AbortError";
    // The console keeps the names it has always printed for these.
    case ErrorKind::DeviceGone:
    case ErrorKind::InterfaceBusy: return "NetworkError";
    case ErrorKind::AuthRefused:
    case ErrorKind::AuthPending:
    case ErrorKind::ReverseUnsupported:
    case ErrorKind::ServerFileMissing:
    case ErrorKind::ServerDownloadFailed:
    case ErrorKind::ServerChecksumMismatch:
    case ErrorKind::PushRefused:
    case ErrorKind::ServerExited:
    case ErrorKind::StreamBroken:
    case ErrorKind::DecoderFailed:
    case ErrorKind::RecordingFailed:
    case ErrorKind::UnknownCommand:
    case ErrorKind::AudioDisabled:
    case ErrorKind::LaunchTimedOut:
    case ErrorKind::AudioFailed:
    case ErrorKind::PairingRefused:
    case ErrorKind::TimedOut:
    case ErrorKind::TlsRefused:
    case ErrorKind::InjectionRefused:
    case ErrorKind::OpusUnavailable:
    case ErrorKind::AudioNeedsUnlock:
    case ErrorKind::VideoEncoderFailed:
    case ErrorKind::PasteRefused:
    case ErrorKind::PasteTooLong:
    case ErrorKind::DropRefused:
    case ErrorKind::DropTooLarge:
    case ErrorKind::SettingsDamaged:
    case ErrorKind::FeatureFailed: return "Error";
    }
    return "Error";
}

QString errorText(const std::exception &e)
{
    if (auto *err = dynamic_cast<const Error *>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

ErrorKind errorKind(const std::exception &e)
{
    auto *err = dynamic_cast<const Error *>(&e);
    return err ? err->kind() : ErrorKind::Generic;
}

} // namespace vexmira
