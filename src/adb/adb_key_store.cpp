#include "adb/adb_key_store.h"

#include "adb/adb_rsa_key.h"
#include "core/async/main_thread_resume.h"
#include "core/error.h"
#include "core/local_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <sqlite3.h>

#ifdef Q_OS_WIN
#include "core/owner_only_windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vexmira::adb {

namespace {

// One open database, closed when it goes out of scope.
class Database {
public:
    explicit Database(const QString &path)
    {
        createOwnerOnly(path);
        const QByteArray p = QFile::encodeName(path);
        if (sqlite3_open_v2(p.constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr)
            != SQLITE_OK)
            fail();
        sqlite3_busy_timeout(_db, 5000);
        exec("CREATE TABLE IF NOT EXISTS Authentication ("
             "id INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB NOT NULL)");
        exec("PRAGMA user_version = 1");
    }
    ~Database() { sqlite3_close(_db); }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const char *sql)
    {
        if (sqlite3_exec(_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }

    std::vector<QByteArray> readAll()
    {
        sqlite3_stmt *st = prepare("SELECT key FROM Authentication ORDER BY id");
        std::vector<QByteArray> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto *data = static_cast<const char *>(sqlite3_column_blob(st, 0));
            out.emplace_back(data, sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail();
        return out;
    }

    void append(const QByteArray &blob)
    {
        sqlite3_stmt *st = prepare("INSERT INTO Authentication (key) VALUES (?)");
        sqlite3_bind_blob(st, 1, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE)
            fail();
    }

private:
    // The file and the journals SQLite derives from it stay readable by the owner only.
    static void createOwnerOnly(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
#ifdef Q_OS_WIN
        // In the program's data folder the journals inherit its owner-only list (dataDir());
        // the file gets its own as well, for a database kept elsewhere.
        QFile file(path);
        if (file.open(QIODevice::ReadWrite))
            file.close();
        restrictToOwner(path);
#else
        const QByteArray p = QFile::encodeName(path);
        const int fd = ::open(p.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
#endif
    }

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(_db, sql, -1, &st, nullptr) != SQLITE_OK)
            fail();
        return st;
    }

    [[noreturn]] void fail()
    {
        const QString message = _db ? QString::fromUtf8(sqlite3_errmsg(_db))
                                    : QStringLiteral("out of memory");
        throw Error(message);
    }

    sqlite3 *_db = nullptr;
};

} // namespace

AdbKeyStore::AdbKeyStore(QString databasePath) : _databasePath(std::move(databasePath)) {}

QString AdbKeyStore::defaultDatabasePath()
{
    return vexmira::dataDir() + QStringLiteral("/Velto");
}

QString AdbKeyStore::keyName() const
{
    return QString::fromLatin1(StoreName) + QLatin1Char('@') + QSysInfo::machineHostName();
}

std::vector<AdbPrivateKey> AdbKeyStore::readKeys() const
{
    Database db(_databasePath);
    db.exec("BEGIN");
    auto blobs = db.readAll();
    db.exec("COMMIT");
    std::vector<AdbPrivateKey> keys;
    for (auto &b : blobs)
        keys.push_back(AdbPrivateKey{std::move(b), keyName()});
    return keys;
}

void AdbKeyStore::appendKey(const QByteArray &pkcs8) const
{
    Database db(_databasePath);
    db.exec("BEGIN IMMEDIATE");
    db.append(pkcs8);
    db.exec("COMMIT");
}

QCoro::Task<std::vector<AdbPrivateKey>> AdbKeyStore::iterateKeys()
{
    co_return readKeys();
}

namespace {

// Key generation threads still running. A program that quits during a first key generation
// waits for it before OpenSSL's own exit handler frees what the thread is using.
class GenerationThreads {
public:
    void begin()
    {
        std::lock_guard lock(_mutex);
        ++_running;
    }
    void end()
    {
        {
            std::lock_guard lock(_mutex);
            --_running;
        }
        _done.notify_all();
    }
    ~GenerationThreads()
    {
        std::unique_lock lock(_mutex);
        _done.wait_for(lock, std::chrono::seconds(30), [this] { return _running == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    int _running = 0;
};

GenerationThreads &generationThreads()
{
    // OpenSSL registers its exit handler first, so this object's destructor runs before it.
    OPENSSL_init_crypto(0, nullptr);
    static GenerationThreads threads;
    return threads;
}

} // namespace

QCoro::Task<AdbPrivateKey> AdbKeyStore::generateKey()
{
    // Key generation takes long enough to stall the window; it runs on a worker thread.
    GenerationThreads &running = generationThreads();
    running.begin();
    auto generate = [&running] {
        std::pair<QByteArray, QString> out; // the key, or the reason there is none
        try {
            out.first = AdbRsaKey::generate().toPkcs8();
        } catch (const std::exception &e) {
            out.second = errorText(e);
        }
        // The pool thread lives on: what OpenSSL keeps per thread goes now, not at its exit
        // (which may come after OpenSSL's own exit handler).
        OPENSSL_thread_stop();
        running.end();
        return out;
    };
    const std::pair<QByteArray, QString> generated = co_await async::onWorkerThread(generate);
    if (!generated.second.isEmpty())
        throw Error(generated.second);
    appendKey(generated.first);
    co_return AdbPrivateKey{generated.first, keyName()};
}

} // namespace vexmira::adb
