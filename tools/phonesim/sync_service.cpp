#include "sync_service.h"

#include "daemon_stream.h"
#include "event_log.h"
#include "virtual_fs.h"

#include <QJsonObject>
#include <QtEndian>

#include <openssl/evp.h>

namespace vexmira::phonesim {

namespace {

constexpr uint32_t MaxPath = 1024;
constexpr uint32_t MaxData = 64 * 1024;
constexpr uint32_t ErrorNoEntry = 2;

constexpr uint32_t idOf(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16
           | uint32_t(uint8_t(s[3])) << 24;
}

QString nameOf(uint32_t id)
{
    QByteArray text(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(id, text.data());
    for (char &c : text) {
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            c = '?';
    }
    return QString::fromLatin1(text);
}

void put32(QByteArray &out, uint32_t v)
{
    char b[4];
    qToLittleEndian<uint32_t>(v, b);
    out.append(b, 4);
}

void put64(QByteArray &out, uint64_t v)
{
    char b[8];
    qToLittleEndian<uint64_t>(v, b);
    out.append(b, 8);
}

// The hex SHA-256 a pushed file is logged with, so tests can tell exactly which bytes
// arrived. OpenSSL's digest rather than QCryptographicHash, which goes through the bytes one
// at a time. Taken only when the log is read: hashing was 45% of this phone's CPU time in a
// push, which the push bench measures the host programs against (both the same way).
QString sha256Hex(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &digestSize, EVP_sha256(), nullptr) != 1)
        return QStringLiteral("unavailable");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(digestSize)).toHex());
}

} // namespace

SyncService::SyncService(std::shared_ptr<DaemonStream> stream, VirtualFs &files, EventLog &events,
                         QString refusal)
    : _stream(std::move(stream)), _files(files), _events(events), _refusal(std::move(refusal))
{
}

QCoro::Task<void> SyncService::run()
{
    auto stream = _stream; // keeps the stream alive for the whole session
    while (true) {
        auto header = co_await stream->readExactly(8);
        if (!header)
            break;
        const uint32_t id = qFromLittleEndian<uint32_t>(header->constData());
        const uint32_t arg = qFromLittleEndian<uint32_t>(header->constData() + 4);
        if (id == idOf("QUIT"))
            break;
        if (!co_await handle(id, arg))
            break;
    }
    stream->close();
}

QCoro::Task<bool> SyncService::fail(const QString &message)
{
    QByteArray out("FAIL");
    const QByteArray text = message.toUtf8();
    put32(out, uint32_t(text.size()));
    out += text;
    co_return co_await _stream->write(out);
}

QCoro::Task<std::optional<QString>> SyncService::readPath(uint32_t length)
{
    if (length > MaxPath) {
        auto message = QStringLiteral("path too long");
        co_await fail(std::move(message));
        co_return std::nullopt;
    }
    auto bytes = co_await _stream->readExactly(length);
    if (!bytes)
        co_return std::nullopt;
    co_return QString::fromUtf8(*bytes);
}

QCoro::Task<bool> SyncService::handle(uint32_t id, uint32_t arg)
{
    const bool known = id == idOf("STAT") || id == idOf("STA2") || id == idOf("LST2")
                       || id == idOf("LIST") || id == idOf("LIS2") || id == idOf("SEND")
                       || id == idOf("SND2") || id == idOf("RECV") || id == idOf("RCV2");
    if (!known) {
        auto message = QStringLiteral("unknown sync request '%1'").arg(nameOf(id));
        co_await fail(std::move(message));
        co_return false;
    }
    const auto path = co_await readPath(arg);
    if (!path)
        co_return false;
    _events.log({{QStringLiteral("event"), QStringLiteral("sync")},
                 {QStringLiteral("request"), nameOf(id)},
                 {QStringLiteral("path"), *path}});
    if (id == idOf("STAT")) {
        auto reply = statV1(*path);
        co_return co_await _stream->write(std::move(reply));
    }
    if (id == idOf("STA2") || id == idOf("LST2")) {
        auto reply = statV2(id, *path, id == idOf("STA2"));
        co_return co_await _stream->write(std::move(reply));
    }
    if (id == idOf("LIST") || id == idOf("LIS2"))
        co_return co_await list(*path, id == idOf("LIS2"));
    if (id == idOf("RECV") || id == idOf("RCV2"))
        co_return co_await sendFile(*path, id == idOf("RCV2"));
    if (id == idOf("SEND")) {
        // "PATH,MODE": the mode follows the last comma (paths may hold commas).
        const qsizetype comma = path->lastIndexOf(u',');
        bool ok = comma > 0;
        const uint32_t mode = ok ? path->mid(comma + 1).toUInt(&ok) : 0;
        if (!ok) {
            auto message = QStringLiteral("missing file mode in '%1'").arg(*path);
            co_await fail(std::move(message));
            co_return false;
        }
        auto target = path->left(comma);
        co_return co_await receiveFile(std::move(target), mode, false, "SEND");
    }
    auto record = co_await _stream->readExactly(12);
    if (!record)
        co_return false;
    const uint32_t recordId = qFromLittleEndian<uint32_t>(record->constData());
    const uint32_t mode = qFromLittleEndian<uint32_t>(record->constData() + 4);
    const uint32_t flags = qFromLittleEndian<uint32_t>(record->constData() + 8);
    constexpr uint32_t DryRun = 0x80000000u;
    if (recordId != idOf("SND2") || (flags & ~DryRun) != 0) {
        const QString message = recordId != idOf("SND2") ? QStringLiteral("bad SND2 record")
                                                         : QStringLiteral("unsupported compression");
        co_await fail(message);
        co_return false;
    }
    const bool dryRun = (flags & DryRun) != 0;
    co_return co_await receiveFile(*path, mode, dryRun, "SND2");
}

QCoro::Task<bool> SyncService::receiveFile(const QString &path, uint32_t mode, bool dryRun,
                                           const char *request)
{
    QByteArray data;
    QString error = VirtualFs::normalize(path) ? _refusal : QStringLiteral("invalid path '%1'").arg(path);
    while (true) {
        auto header = co_await _stream->readExactly(8);
        if (!header)
            co_return false;
        const uint32_t id = qFromLittleEndian<uint32_t>(header->constData());
        const uint32_t arg = qFromLittleEndian<uint32_t>(header->constData() + 4);
        if (id == idOf("DONE")) {
            const qint64 size = data.size();
            const QString digest = _events.isRead() ? sha256Hex(data) : QString();
            if (error.isEmpty() && !dryRun)
                error = _files.writeFile(path, std::move(data), mode, arg);
            _events.log({{QStringLiteral("event"), QStringLiteral("sync")},
                         {QStringLiteral("request"), QStringLiteral("DONE")},
                         {QStringLiteral("path"), path},
                         {QStringLiteral("send"), QString::fromLatin1(request)},
                         {QStringLiteral("dryRun"), dryRun},
                         {QStringLiteral("size"), size},
                         {QStringLiteral("sha256"), digest},
                         {QStringLiteral("error"), error}});
            if (!error.isEmpty())
                co_return co_await fail(error);
            QByteArray okay("OKAY");
            put32(okay, 0);
            co_return co_await _stream->write(okay);
        }
        if (id != idOf("DATA") || arg > MaxData) {
            const QString message = id != idOf("DATA")
                                        ? QStringLiteral("invalid data message '%1'").arg(nameOf(id))
                                        : QStringLiteral("data chunk too large: %1").arg(arg);
            co_await fail(message);
            co_return false;
        }
        auto chunk = co_await _stream->readExactly(arg);
        if (!chunk)
            co_return false;
        // After a failure the rest of the file is read and dropped, so the answer comes
        // where the host expects it: after DONE.
        if (!error.isEmpty() || dryRun)
            continue;
        if (!_files.hasRoom(data.size() + chunk->size())) {
            error = QStringLiteral("No space left on device");
        } else {
            // Grown in place (realloc) rather than by QByteArray's append, which moves the
            // whole file to a fresh allocation each time it grows: that copying and the new
            // pages it touched were two thirds of this phone's page faults in a push.
            if (data.capacity() - data.size() < chunk->size())
                data.reserve(qMax(data.size() + chunk->size(), 2 * data.capacity()));
            data.append(*chunk);
        }
    }
}

QCoro::Task<bool> SyncService::sendFile(const QString &path, bool v2)
{
    if (v2) {
        // RCV2 carries a record (id, flags) after the path, like SND2.
        auto record = co_await _stream->readExactly(8);
        if (!record)
            co_return false;
    }
    const auto node = _files.stat(path);
    if (!node || node->directory) {
        const QString message = node ? QStringLiteral("Is a directory")
                                     : QStringLiteral("No such file or directory");
        co_return co_await fail(message);
    }
    QByteArray out;
    for (qsizetype at = 0; at < node->data.size(); at += MaxData) {
        const QByteArray piece = node->data.mid(at, MaxData);
        out += "DATA";
        put32(out, uint32_t(piece.size()));
        out += piece;
        if (out.size() >= 1024 * 1024) {
            QByteArray full = std::exchange(out, {});
            if (!co_await _stream->write(std::move(full)))
                co_return false;
        }
    }
    out += "DONE";
    put32(out, 0);
    co_return co_await _stream->write(out);
}

QByteArray SyncService::statV1(const QString &path) const
{
    const auto node = _files.stat(path);
    QByteArray out("STAT");
    put32(out, node ? node->mode : 0);
    put32(out, node ? uint32_t(node->data.size()) : 0);
    put32(out, node ? uint32_t(node->mtime) : 0);
    return out;
}

QByteArray SyncService::statV2(uint32_t id, const QString &path, bool) const
{
    const auto node = _files.stat(path);
    QByteArray out;
    put32(out, id);
    put32(out, node ? 0 : ErrorNoEntry);
    put64(out, node ? 0xFD00 : 0);                       // dev
    put64(out, node ? qHash(path) & 0xFFFFFFFF : 0);     // ino
    put32(out, node ? node->mode : 0);
    put32(out, node ? 1 : 0);                            // nlink
    put32(out, node ? 2000 : 0);                         // uid: shell
    put32(out, node ? 2000 : 0);                         // gid
    put64(out, node ? uint64_t(node->data.size()) : 0);
    for (int i = 0; i < 3; ++i)
        put64(out, node ? uint64_t(node->mtime) : 0);    // atime, mtime, ctime
    return out;
}

QCoro::Task<bool> SyncService::list(const QString &path, bool v2)
{
    QByteArray out;
    const QStringList names = _files.list(path).value_or(QStringList());
    const QString base = path.endsWith(u'/') ? path : path + u'/';
    for (const QString &name : names) {
        const auto node = _files.stat(base + name);
        const QByteArray utf8 = name.toUtf8();
        if (v2) {
            QByteArray entry = statV2(idOf("DNT2"), base + name, false);
            out += entry;
        } else {
            out += "DENT";
            put32(out, node->mode);
            put32(out, uint32_t(node->data.size()));
            put32(out, uint32_t(node->mtime));
        }
        put32(out, uint32_t(utf8.size()));
        out += utf8;
    }
    out += "DONE";
    out += QByteArray(v2 ? 72 : 16, '\0');
    co_return co_await _stream->write(out);
}

} // namespace vexmira::phonesim
