#include "mirror/server_file_resolver.h"

#include "mirror/mirror_log.h"
#include "mirror/server_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace vexmira::mirror {

namespace {
// A developer's stand-in may be of any size; this keeps a wrong address out of memory.
constexpr qint64 MaxStandInSize = 16 * 1024 * 1024;

QString defaultCacheFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
           + QStringLiteral("/Vexmira/") + QLatin1String(ServerFile::CacheName);
}
} // namespace

ServerFileResolver::Settings ServerFileResolver::Settings::fromEnvironment()
{
    Settings s;
    s.userFile = ServerFile::userFile();
#ifdef VEXMIRA_DEVELOPMENT
    s.standInFile = qEnvironmentVariable("VEXMIRA_DEV_SERVER_FILE");
#else
    if (qEnvironmentVariableIsSet("VEXMIRA_DEV_SERVER_FILE"))
        qCWarning(lcMirror).noquote() << QStringLiteral(
            "VEXMIRA_DEV_SERVER_FILE ignored: this build is not configured for development");
#endif
    s.cacheFile = defaultCacheFile();
    s.url = QUrl(QString::fromLatin1(ServerFile::OfficialUrl));
    s.expected = ServerFile::Expected::official();

    const QString url = qEnvironmentVariable("VEXMIRA_SERVER_URL");
    const QString devHash = qEnvironmentVariable("VEXMIRA_DEV_SERVER_SHA256").trimmed().toLower();
    if (!url.isEmpty()) {
        s.url = QUrl(url, QUrl::StrictMode);
        if (!s.url.isValid() || s.url.isRelative())
            throw Error(QStringLiteral("VEXMIRA_SERVER_URL is not an address: %1").arg(url),
                        ErrorKind::ServerDownloadFailed);
    }
    if (devHash.isEmpty())
        return s;
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    if (url.isEmpty() || !sha256.match(devHash).hasMatch()) {
        qCWarning(lcMirror).noquote() << QStringLiteral(
            "VEXMIRA_DEV_SERVER_SHA256 ignored: it needs VEXMIRA_SERVER_URL and 64 hexadecimal digits");
        return s;
    }
    // Only files from the developer's own address are held to the developer's hash, so a
    // stand-in can never pass for the official server from the official address.
    s.expected = ServerFile::Expected{devHash.toLatin1(), -1};
    qCWarning(lcMirror).noquote() << QStringLiteral("Developer option: the server file from %1 and its "
                                                    "cached copy must have SHA-256 %2 "
                                                    "(VEXMIRA_DEV_SERVER_SHA256)")
                                         .arg(s.url.toDisplayString(QUrl::RemoveUserInfo), devHash);
    return s;
}

ServerFileResolver::ServerFileResolver(QObject *parent) : QObject(parent) {}

ServerFileResolver::~ServerFileResolver()
{
    _scope.end();
    // The network goes with this object; a transfer still awaited fails with Cancelled after
    // it has gone.
    if (_download)
        _download->abandon();
}

QCoro::Task<QByteArray> ServerFileResolver::resolve()
{
    if (std::optional<QByteArray> carried = ServerFile::bundled())
        co_return *carried;
    if (_picked)
        co_return *_picked;
    const Settings settings = _settings ? *_settings : Settings::fromEnvironment();
    if (!settings.userFile.isEmpty())
        co_return ServerFile::readChecked(settings.userFile, ServerFile::Expected::official());
    if (!settings.standInFile.isEmpty())
        co_return ServerFile::standIn(settings.standInFile);
    if (std::optional<QByteArray> bytes = cached(settings))
        co_return *bytes;
    QByteArray bytes = co_await download(settings);
    co_return bytes;
}

std::optional<QByteArray> ServerFileResolver::cached(const Settings &settings)
{
    if (!QFileInfo::exists(settings.cacheFile))
        return std::nullopt;
    try {
        return ServerFile::readChecked(settings.cacheFile, settings.expected);
    } catch (const Error &e) {
        qCWarning(lcMirror).noquote() << QStringLiteral("%1; downloading it again").arg(e.message());
        return std::nullopt;
    }
}

QCoro::Task<QByteArray> ServerFileResolver::download(Settings settings)
{
    if (_download)
        throw Error(QStringLiteral("a server download is already running"), ErrorKind::ServerDownloadFailed);
    if (!_network)
        _network = new QNetworkAccessManager(this);
    const QString address = settings.url.toDisplayString(QUrl::RemoveUserInfo);
    qCInfo(lcMirror).noquote() << QStringLiteral("Downloading the server from %1").arg(address);
    _address = address;
    const ServerDownload::Limits limits{settings.expected.size >= 0 ? settings.expected.size : MaxStandInSize,
                                        settings.stallTimeout};
    ServerDownload transfer(*_network, settings.url, limits);
    connect(&transfer, &ServerDownload::progress, this, [this, &transfer](qint64 received, qint64 total) {
        setProgress(&transfer, received, total);
    });
    setProgress(&transfer, 0, -1);

    // The resolver may be destroyed while the transfer runs (with the session that owns it);
    // the transfer then fails with Cancelled and nothing of the resolver is touched.
    const auto self = _scope.ref(this);
    std::optional<Error> failure;
    QByteArray bytes;
    try {
        bytes = co_await transfer.result();
    } catch (const Error &e) {
        failure = e;
    }
    if (!self)
        throw Error(QStringLiteral("the server download from %1 was cancelled").arg(address), ErrorKind::Cancelled);
    setProgress(nullptr, _received, _total);
    if (failure)
        throw *failure;
    if (std::optional<Error> wrong = ServerFile::check(bytes, settings.expected,
                                                       QStringLiteral("the server file from ") + address))
        throw *wrong;
    keep(settings, bytes);
    co_return bytes;
}

void ServerFileResolver::keep(const Settings &settings, const QByteArray &bytes)
{
    // Written whole or not at all: a cut-off write never leaves a file behind.
    QDir().mkpath(QFileInfo(settings.cacheFile).absolutePath());
    QSaveFile file(settings.cacheFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qCWarning(lcMirror).noquote() << QStringLiteral("Cannot keep the server file in %1: %2")
                                             .arg(settings.cacheFile, file.errorString());
}

void ServerFileResolver::adopt(const QString &path)
{
    const Settings settings = _settings ? *_settings : Settings::fromEnvironment();
    QByteArray bytes = ServerFile::readChecked(path, settings.expected);
    qCInfo(lcMirror).noquote() << QStringLiteral("Using the server file picked by the user: %1").arg(path);
    keep(settings, bytes);
    _picked = std::move(bytes);
}

void ServerFileResolver::cancel()
{
    if (_download)
        _download->cancel();
}

void ServerFileResolver::setProgress(ServerDownload *download, qint64 received, qint64 total)
{
    _download = download;
    _received = received;
    _total = total;
    Q_EMIT progressChanged();
}

} // namespace vexmira::mirror
