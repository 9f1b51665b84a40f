// Finding the server file: the user's file, the cache and the download, against a small HTTP
// server on 127.0.0.1. The official file cannot be part of the tests, so most cases hold a
// test body to its own size and hash, as the program holds the official file to its own.
#include "mirror/server_file_resolver.h"
#include "support/local_http_server.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::mirror;
using vexmira::test::LocalHttpServer;
using vexmira::test::runTask;

namespace {

QByteArray testBody(int size, char seed = 'a')
{
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = char(seed + (i * 7 + i / 251) % 26);
    return body;
}

ServerFile::Expected expectedOf(const QByteArray &body, bool withSize = true)
{
    return {QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex(),
            withSize ? body.size() : -1};
}

struct Outcome {
    std::optional<QByteArray> bytes;
    std::optional<Error> failure;
};

class ServerFileResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http.isListening());
        ASSERT_TRUE(cacheDir.isValid());
        settings.cacheFile = cacheDir.filePath("Vexmira/scrcpy-server-v2.6.1");
        settings.url = http.url();
        settings.expected = expectedOf(body);
        settings.stallTimeout = 500ms;
        http.setResponse({body});
    }

    Outcome resolve()
    {
        resolver.setSettings(settings);
        Outcome out;
        try {
            out.bytes = runTask(resolver.resolve());
        } catch (const Error &e) {
            out.failure = e;
        }
        return out;
    }

    std::optional<QByteArray> cached() const
    {
        QFile f(settings.cacheFile);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }
    // Every file under the cache folder: a failure must leave none, not even a temporary one.
    QStringList filesInCache() const
    {
        QStringList out;
        for (const QString &dir : {cacheDir.path(), cacheDir.filePath("Vexmira")})
            out += QDir(dir).entryList(QDir::Files | QDir::Hidden);
        return out;
    }
    void writeCache(const QByteArray &bytes)
    {
        QDir().mkpath(cacheDir.filePath("Vexmira"));
        QFile f(settings.cacheFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    const QByteArray body = testBody(71112);
    LocalHttpServer http;
    QTemporaryDir cacheDir;
    ServerFileResolver::Settings settings;
    ServerFileResolver resolver;
};

TEST_F(ServerFileResolverTest, AGoodDownloadIsKeptAndTheCacheServesTheNextUse)
{
    http.setResponse({body, 200, true, -1, false, 8192, 5ms});
    qint64 lastReceived = -1, total = 0;
    int updates = 0;
    bool sawDownloading = false;
    QObject::connect(&resolver, &ServerFileResolver::progressChanged, [&] {
        ++updates;
        sawDownloading |= resolver.downloading();
        EXPECT_GE(resolver.bytesReceived(), lastReceived) << "progress only grows";
        lastReceived = resolver.bytesReceived();
        total = std::max(total, resolver.bytesTotal());
    });
    const Outcome first = resolve();
    ASSERT_TRUE(first.bytes) << first.failure->message().toStdString();
    EXPECT_EQ(*first.bytes, body);
    EXPECT_EQ(cached(), body);
    EXPECT_TRUE(sawDownloading);
    EXPECT_GE(updates, 4) << "progress while the pieces arrive";
    EXPECT_EQ(lastReceived, body.size());
    EXPECT_EQ(total, body.size());
    EXPECT_FALSE(resolver.downloading());
    EXPECT_EQ(resolver.address(), http.url().toString());
    EXPECT_EQ(http.requests(), QStringList{"GET /scrcpy-server"});

    const Outcome second = resolve();
    ASSERT_TRUE(second.bytes);
    EXPECT_EQ(*second.bytes, body);
    EXPECT_EQ(http.requests().size(), 1) << "the cache served the second use";
}

TEST_F(ServerFileResolverTest, ACacheThatFailsItsCheckIsReplaced)
{
    struct Case {
        const char *name;
        QByteArray cache;
    };
    const Case cases[] = {
        {"one byte changed", QByteArray(body).replace(100, 1, "#")},
        {"cut short", body.left(1000)},
        {"empty", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeCache(c.cache);
        const int before = http.requests().size();
        const Outcome out = resolve();
        ASSERT_TRUE(out.bytes) << out.failure->message().toStdString();
        EXPECT_EQ(*out.bytes, body);
        EXPECT_EQ(cached(), body);
        EXPECT_EQ(http.requests().size(), before + 1);
    }
}

TEST_F(ServerFileResolverTest, AFailedDownloadNamesItsCauseAndKeepsNoFile)
{
    QByteArray wrong = body;
    wrong[500] = '!';
    struct Case {
        const char *name;
        LocalHttpServer::Response response;
        ErrorKind kind;
        const char *named;
    };
    const Case cases[] = {
        {"wrong file of the right size", {wrong}, ErrorKind::ServerChecksumMismatch, "fails the SHA-256 check"},
        {"a longer file", {body + "x"}, ErrorKind::ServerChecksumMismatch, "fails the size check"},
        {"a longer file without its length", {body + "x", 200, false},
         ErrorKind::ServerChecksumMismatch, "fails the size check"},
        {"truncated, the connection closed", {body, 200, true, 30000},
         ErrorKind::ServerDownloadFailed, "30000 of 71112 bytes"},
        {"truncated without a length", {body, 200, false, 30000}, ErrorKind::ServerChecksumMismatch,
         "fails the size check: 30000 bytes, expected 71112"},
        {"stalled after the headers", {body, 200, true, 0, true}, ErrorKind::ServerDownloadFailed, "stalled"},
        {"stalled half way", {body, 200, true, 30000, true}, ErrorKind::ServerDownloadFailed, "stalled"},
        {"not found", {"no such file", 404}, ErrorKind::ServerDownloadFailed, "HTTP 404"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        http.setResponse(c.response);
        const Outcome out = resolve();
        ASSERT_TRUE(out.failure) << "accepted";
        EXPECT_EQ(out.failure->kind(), c.kind) << out.failure->message().toStdString();
        EXPECT_TRUE(out.failure->message().contains(QLatin1String(c.named))) << out.failure->message().toStdString();
        EXPECT_TRUE(out.failure->message().contains(http.url().toString())) << "names the address";
        if (c.kind == ErrorKind::ServerDownloadFailed) {
            EXPECT_TRUE(out.failure->message().contains("--server-file")) << "gives the manual step";
        }
        EXPECT_EQ(filesInCache(), QStringList()) << "no file kept";
        EXPECT_FALSE(resolver.downloading());
    }
}

TEST_F(ServerFileResolverTest, WithoutAServerTheFailureGivesTheAddressAndTheManualStep)
{
    QTcpServer closed; // a port that was free a moment ago and refuses connections now
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1/scrcpy-server").arg(closed.serverPort()));
    closed.close();
    const Outcome out = resolve();
    ASSERT_TRUE(out.failure);
    EXPECT_EQ(out.failure->kind(), ErrorKind::ServerDownloadFailed);
    EXPECT_TRUE(out.failure->message().contains(settings.url.toString())) << out.failure->message().toStdString();
    EXPECT_TRUE(out.failure->message().contains("--server-file PATH"));
    EXPECT_EQ(filesInCache(), QStringList());
}

TEST_F(ServerFileResolverTest, CancellingADownloadKeepsNoFile)
{
    http.setResponse({body, 200, true, -1, false, 1024, 50ms});
    resolver.setSettings(settings);
    QObject::connect(&resolver, &ServerFileResolver::progressChanged, [&] {
        if (resolver.downloading() && resolver.bytesReceived() >= 4096)
            resolver.cancel();
    });
    std::optional<Error> failure;
    try {
        runTask(resolver.resolve());
    } catch (const Error &e) {
        failure = e;
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(resolver.downloading());
    EXPECT_EQ(filesInCache(), QStringList());
}

TEST_F(ServerFileResolverTest, TheUsersFileMustBeTheOfficialOne)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        std::optional<QByteArray> content; // nothing: the file does not exist
        ErrorKind kind;
        const char *named;
    };
    const Case cases[] = {
        {"a file of another size", body + "x", ErrorKind::ServerChecksumMismatch, "fails the size check: 71113 bytes"},
        {"a file of the official size", testBody(int(ServerFile::OfficialSize), 'b'),
         ErrorKind::ServerChecksumMismatch, "fails the SHA-256 check"},
        {"an empty file", QByteArray(), ErrorKind::ServerChecksumMismatch, "fails the size check: 0 bytes"},
        {"no such file", std::nullopt, ErrorKind::ServerFileMissing, "cannot read the server file"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.userFile = dir.filePath(QStringLiteral("server-%1").arg(n++));
        if (c.content) {
            QFile f(settings.userFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.content);
        }
        const Outcome out = resolve();
        ASSERT_TRUE(out.failure) << "accepted";
        EXPECT_EQ(out.failure->kind(), c.kind) << out.failure->message().toStdString();
        EXPECT_TRUE(out.failure->message().contains(QLatin1String(c.named))) << out.failure->message().toStdString();
        EXPECT_TRUE(out.failure->message().contains(settings.userFile));
    }
    EXPECT_EQ(http.requests(), QStringList()) << "a refused file is not replaced by a download";
}

// Only a regular file is read: a FIFO nobody writes would hold the open (and the window) for
// ever, a device would never end; each is refused at once.
TEST_F(ServerFileResolverTest, WhatIsNotARegularFileIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString &path : {fifo, zero, folder}) {
        SCOPED_TRACE(path.toStdString());
        settings.userFile = path;
        const Outcome out = resolve();
        ASSERT_TRUE(out.failure) << "accepted";
        EXPECT_EQ(out.failure->kind(), ErrorKind::ServerFileMissing) << out.failure->message().toStdString();
        settings.userFile.clear();
        settings.standInFile = path;
        const Outcome standIn = resolve();
        ASSERT_TRUE(standIn.failure) << "stand-in accepted";
        EXPECT_EQ(standIn.failure->kind(), ErrorKind::ServerFileMissing);
        settings.standInFile.clear();
    }
}

TEST_F(ServerFileResolverTest, AStandInIsHeldToTheHashInForceAtEveryUse)
{
    // The developer's hash checks the stand-in and its cached copy; once the official hash is
    // back in force, the cached stand-in no longer passes and the file is fetched again.
    const QByteArray standIn = testBody(5000, 'k');
    http.setResponse({standIn});
    settings.expected = expectedOf(standIn, false);
    const Outcome first = resolve();
    ASSERT_TRUE(first.bytes) << first.failure->message().toStdString();
    EXPECT_EQ(cached(), standIn) << "cached under the official name";
    ASSERT_TRUE(resolve().bytes);
    EXPECT_EQ(http.requests().size(), 1);

    settings.expected = ServerFile::Expected::official();
    const Outcome official = resolve();
    ASSERT_TRUE(official.failure);
    EXPECT_EQ(official.failure->kind(), ErrorKind::ServerChecksumMismatch);
    EXPECT_EQ(http.requests().size(), 2) << "the cached stand-in was not taken for the official file";
    EXPECT_EQ(cached(), standIn) << "a refused download replaces nothing";
}

TEST(ServerFileSettingsTest, TheEnvironmentNamesTheAddressAndTheDevelopersHash)
{
    const QByteArray hash(64, 'a');
    struct Case {
        const char *name;
        const char *url;     // nullptr: unset
        QByteArray devHash;  // empty: unset
        const char *expectedUrl; // nullptr: refused
        bool devHashInForce;
    };
    const Case cases[] = {
        {"nothing set", nullptr, {}, ServerFile::OfficialUrl, false},
        {"another address", "http://127.0.0.1:8080/s", {}, "http://127.0.0.1:8080/s", false},
        {"another address and a hash", "http://127.0.0.1:8080/s", hash, "http://127.0.0.1:8080/s", true},
        {"upper-case hash", "http://127.0.0.1:8080/s", hash.toUpper(), "http://127.0.0.1:8080/s", true},
        {"a hash without an address", nullptr, hash, ServerFile::OfficialUrl, false},
        {"a hash that is not one", "http://127.0.0.1:8080/s", "abc", "http://127.0.0.1:8080/s", false},
        {"an address that is not one", "not an address", {}, nullptr, false},
    };
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.url ? qputenv("VEXMIRA_SERVER_URL", c.url) : qunsetenv("VEXMIRA_SERVER_URL");
        c.devHash.isEmpty() ? qunsetenv("VEXMIRA_DEV_SERVER_SHA256") : qputenv("VEXMIRA_DEV_SERVER_SHA256", c.devHash);
        std::optional<ServerFileResolver::Settings> s;
        try {
            s = ServerFileResolver::Settings::fromEnvironment();
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), ErrorKind::ServerDownloadFailed);
        }
        ASSERT_EQ(s.has_value(), c.expectedUrl != nullptr);
        if (!s)
            continue;
        EXPECT_EQ(s->url.toString(), QLatin1String(c.expectedUrl));
        EXPECT_EQ(s->cacheFile, cache.filePath("Vexmira/scrcpy-server-v2.6.1"));
        EXPECT_EQ(s->expected.sha256, c.devHashInForce ? hash : QByteArray(ServerFile::OfficialSha256));
        EXPECT_EQ(s->expected.size, c.devHashInForce ? -1 : ServerFile::OfficialSize);
    }
    qunsetenv("VEXMIRA_SERVER_URL");
    qunsetenv("VEXMIRA_DEV_SERVER_SHA256");
    qunsetenv("XDG_CACHE_HOME");
}

} // namespace
