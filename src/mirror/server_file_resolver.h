#pragma once

#include "mirror/server_download.h"
#include "mirror/server_file.h"
#include "core/async/scope.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace vexmira::mirror {

// Finds the server file to push, in this order: the one this build carries; the file the
// user named (--server-file), which must be the official one; the developer's stand-in
// (VEXMIRA_DEV_SERVER_FILE, in a development build only); the user's cache ($XDG_CACHE_HOME/Vexmira/scrcpy-server-v2.6.1),
// checked at every use; a download, checked before it is kept in the cache. While it
// downloads, its properties give the progress for the device view and the command line.
// Main thread only.
class ServerFileResolver : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool downloading READ downloading NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesReceived READ bytesReceived NOTIFY progressChanged)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY progressChanged)
    Q_PROPERTY(QString address READ address NOTIFY progressChanged)
public:
    // Where the cache and the download are, and what they must hold.
    struct Settings {
        QString userFile;           // --server-file; empty when none
        QString standInFile;        // VEXMIRA_DEV_SERVER_FILE in a development build; else empty
        QString cacheFile;          // the cached copy
        QUrl url;                   // where the download comes from
        ServerFile::Expected expected; // what the cache and the download must hold
        std::chrono::milliseconds stallTimeout{30000};

        // The program's settings: the official address and file, unless VEXMIRA_SERVER_URL
        // names another address; then VEXMIRA_DEV_SERVER_SHA256, when set, names the hash a
        // developer's stand-in from that address must have (logged whenever it is used).
        // Fails with ServerDownloadFailed when VEXMIRA_SERVER_URL is not an address.
        static Settings fromEnvironment();
    };

    explicit ServerFileResolver(QObject *parent = nullptr);
    ~ServerFileResolver() override;

    // Replaces the program's settings (tests); nothing returns to them.
    void setSettings(std::optional<Settings> settings) { _settings = std::move(settings); }

    // Completes with the file to push. Fails with ServerFileMissing (a named file cannot be
    // read), ServerChecksumMismatch (a named or downloaded file is not the expected one; the
    // message names the check), ServerDownloadFailed (offline, HTTP error, stalled; the
    // message gives the address and the manual step), or Cancelled (cancel()). A failed
    // download keeps no file. One resolution at a time.
    QCoro::Task<QByteArray> resolve();

    // The file the user picked in the device view's notice: read and checked like a cached
    // copy (the official server, or the developer's hash in force), then kept in the cache for
    // later starts and used by every later resolve() of this run, also when it cannot be
    // cached. Fails with ServerFileMissing (unreadable) or ServerChecksumMismatch (the check
    // it failed); nothing changes then.
    void adopt(const QString &path);

    // Ends a running download; resolve() then fails with Cancelled. Otherwise nothing.
    Q_INVOKABLE void cancel();

    bool downloading() const { return _download != nullptr; }
    qint64 bytesReceived() const { return _received; }
    // -1 while the length is unknown.
    qint64 bytesTotal() const { return _total; }
    // The address of the running or last download.
    QString address() const { return _address; }

Q_SIGNALS:
    void progressChanged();

private:
    QCoro::Task<QByteArray> download(Settings settings);
    void setProgress(ServerDownload *download, qint64 received, qint64 total);
    static std::optional<QByteArray> cached(const Settings &settings);
    static void keep(const Settings &settings, const QByteArray &bytes);

    std::optional<Settings> _settings;
    std::optional<QByteArray> _picked;
    QNetworkAccessManager *_network = nullptr;
    QPointer<ServerDownload> _download;
    qint64 _received = 0;
    qint64 _total = -1;
    QString _address;
    async::Scope _scope; // ended first by the destructor
};

} // namespace vexmira::mirror
