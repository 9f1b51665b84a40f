#include "adb/sync_channel.h"

#include "adb/adb_device.h"
#include "core/error.h"

#include <QDateTime>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace vexmira::adb {

namespace {

// The answer of a phone that reports a failure carries a message; longer ones are broken.
constexpr uint32_t MaxFailMessage = 1024 * 1024;

uint32_t syncId(const char id[4])
{
    return qFromLittleEndian<uint32_t>(id);
}

QByteArray le32(uint32_t v)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<uint32_t>(v, out.data());
    return out;
}

// Fills `into` from the source; fewer bytes only at the file's end.
qsizetype readFull(const SyncWriteOptions::Source &file, char *into, qsizetype size)
{
    qsizetype n = 0;
    while (n < size) {
        const qint64 got = file(into + n, size - n);
        if (got < 0 || got > size - n)
            throw Error(QStringLiteral("Reading the file failed"));
        if (got == 0)
            break;
        n += qsizetype(got);
    }
    return n;
}

QString parentDirectory(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        throw Error(QStringLiteral("Invalid path"));
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Built outside the coroutine: g++ 12 rejects a braced list's backing array inside a co_await
// expression (tests/core/coroutine_faults: initializer_list_in_co_await.cpp).
QStringList mkdirCommand(const QString &filename)
{
    return {QStringLiteral("mkdir"), QStringLiteral("-p"), parentDirectory(filename)};
}

} // namespace

SyncWriteOptions::Source SyncWriteOptions::fromBytes(QByteArray bytes)
{
    auto state = std::make_shared<std::pair<QByteArray, qsizetype>>(std::move(bytes), 0);
    return [state](char *into, qint64 size) -> qint64 {
        auto &[data, at] = *state;
        const qint64 n = qMin<qint64>(size, data.size() - at);
        if (n > 0)
            std::memcpy(into, data.constData() + at, size_t(n));
        at += n;
        return n;
    };
}

SyncChannel::SyncChannel(AdbDevice &device, AdbStreamPtr stream)
    : _device(device), _stream(stream), _reader(std::move(stream))
{
}

SyncChannel::~SyncChannel()
{
    dispose();
}

void SyncChannel::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    QObject::disconnect(_acknowledgements);
    _lock.close();
    _stream->close();
}

QCoro::Task<void> SyncChannel::send(QByteArray bytes)
{
    co_await sendView(bytes.constData(), bytes.size());
}

QCoro::Task<void> SyncChannel::sendView(const char *data, qsizetype size)
{
    // Full packets go out at once; the remainder waits for more bytes or a flush. The
    // caller keeps `data` alive until this completes.
    const qsizetype packet = packetPayload();
    while (size > 0) {
        if (_pending.capacity() < packet)
            _pending.reserve(packet);
        const qsizetype room = packet - _pending.size();
        const qsizetype n = qMin(room, size);
        _pending.append(data, n);
        data += n;
        size -= n;
        if (_pending.size() == packet) {
            QByteArray full = std::move(_pending);
            _pending = QByteArray();
            _bytesSent += packet;
            ++_flushes;
            co_await _stream->write(std::move(full));
        }
    }
}

qsizetype SyncChannel::packetPayload() const
{
    return qMax<qsizetype>(1, _device.maxPayloadSize());
}

void SyncChannel::recordQueued(qsizetype size, qint64 streamEnd)
{
    if (_taken) {
        _fileBytes += size;
        _recordEnds.emplace_back(streamEnd, _fileBytes);
    }
}

QCoro::Task<void> SyncChannel::sendDataRecord(const char *data, qsizetype size)
{
    QByteArray header("DATA", 4);
    header.append(le32(uint32_t(size)));
    recordQueued(size, _bytesSent + _pending.size() + header.size() + size);
    co_await sendView(header.constData(), header.size());
    co_await sendView(data, size);
}

bool SyncChannel::readDataRecordInPlace(const SyncWriteOptions::Source &file, qsizetype recordSize)
{
    const qsizetype at = _pending.size();
    if (_pending.capacity() < packetPayload())
        _pending.reserve(packetPayload());
    _pending.resize(at + RecordHeaderSize + recordSize);
    const qsizetype n = readFull(file, _pending.data() + at + RecordHeaderSize, recordSize);
    if (n == 0) {
        _pending.resize(at);
        return false;
    }
    _pending.resize(at + RecordHeaderSize + n);
    std::memcpy(_pending.data() + at, "DATA", 4);
    qToLittleEndian<uint32_t>(uint32_t(n), _pending.data() + at + 4);
    recordQueued(n, _bytesSent + _pending.size());
    return n == recordSize;
}

QCoro::Task<void> SyncChannel::flush()
{
    if (_pending.isEmpty())
        co_return;
    QByteArray rest = std::move(_pending);
    _pending.clear();
    _bytesSent += rest.size();
    ++_flushes;
    co_await _stream->write(std::move(rest));
}

QCoro::Task<void> SyncChannel::sendHeader(const char *id, uint32_t arg)
{
    co_await send(QByteArray(id, 4) + le32(arg));
}

QCoro::Task<void> SyncChannel::readResponse()
{
    co_await flush();
    const QByteArray id = co_await _reader.readExactly(4);
    if (id == "OKAY") {
        co_await _reader.readExactly(4);
        co_return;
    }
    if (id == "FAIL") {
        const QByteArray lengthBytes = co_await _reader.readExactly(4);
        const uint32_t length = qFromLittleEndian<uint32_t>(lengthBytes.constData());
        if (length > MaxFailMessage)
            throw Error(QStringLiteral("Sync FAIL message too long: %1").arg(length));
        const QByteArray message = co_await _reader.readExactly(length);
        // The phone's own refusal of the file (no space, read-only, bad path).
        throw Error(QString::fromUtf8(message), ErrorKind::PushRefused, QString::fromUtf8(message));
    }
    throw Error(QStringLiteral("Expected '%1', but got '%2'")
                    .arg(syncId("OKAY"))
                    .arg(QString::fromLatin1(id)));
}

void SyncChannel::acknowledged(qint64 streamBytes)
{
    qint64 taken = -1;
    while (!_recordEnds.empty() && _recordEnds.front().first <= streamBytes) {
        taken = _recordEnds.front().second;
        _recordEnds.pop_front();
    }
    if (taken >= 0 && _taken)
        _taken(taken);
}

QCoro::Task<void> SyncChannel::write(SyncWriteOptions options)
{
    const bool needsMkdir = _device.canUseFeature(QStringLiteral("shell_v2"))
                            && !_device.canUseFeature(QStringLiteral("fixed_push_mkdir"));
    if (needsMkdir) {
        const QStringList mkdir = mkdirCommand(options.filename);
        co_await _device.subprocess().spawnAndWait(mkdir);
    }
    const uint32_t mode = (uint32_t(options.type) << 12) | options.permission;
    const int64_t mtime = options.mtime.value_or(QDateTime::currentSecsSinceEpoch());
    const qsizetype packetSize = qMax<qsizetype>(1, options.packetSize);

    const async::AsyncMutex::Guard guard = co_await _lock.lock();
    if (!guard || _disposed)
        throw Error(QStringLiteral("Socket closed"));
    _taken = std::move(options.taken);
    _recordEnds.clear();
    _fileBytes = 0;
    _stream->setWriteAhead(_device.transport().link()->bulkWriteAhead());
    if (_taken)
        _acknowledgements = QObject::connect(_stream.get(), &AdbStream::acknowledged, _stream.get(),
                                             [this](qint64 bytes) { acknowledged(bytes); });
    struct EndOfWrite {
        SyncChannel *s;
        ~EndOfWrite()
        {
            QObject::disconnect(s->_acknowledgements);
            s->_taken = nullptr;
            s->_recordEnds.clear();
        }
    } endOfWrite{this};
    try {
        if (_device.canUseFeature(QStringLiteral("sendrecv_v2"))) {
            const QByteArray path = options.filename.toUtf8();
            co_await sendHeader("SND2", uint32_t(path.size()));
            co_await send(path);
            co_await send(QByteArray("SND2", 4) + le32(mode) + le32(options.dryRun ? 0x80000000u : 0u));
        } else {
            if (options.dryRun)
                throw Error(QStringLiteral("dryRun is not supported in v1"));
            const QByteArray pathAndMode =
                (options.filename + QLatin1Char(',') + QString::number(mode)).toUtf8();
            co_await sendHeader("SEND", uint32_t(pathAndMode.size()));
            co_await send(pathAndMode);
        }

        // DATA records of packetSize bytes, the last one shorter. Where a record fits in a
        // packet, packets carry whole records, read from the file straight into them (a
        // packet goes out before a record that would not fit); on links with smaller packets
        // the records run across full packets.
        const bool wholeRecords = packetPayload() >= RecordHeaderSize + packetSize;
        QByteArray record;
        for (bool more = bool(options.file); more;) {
            if (wholeRecords) {
                if (packetPayload() - _pending.size() < RecordHeaderSize + packetSize)
                    co_await flush();
                more = readDataRecordInPlace(options.file, packetSize);
            } else {
                record.resize(packetSize);
                const qsizetype n = readFull(options.file, record.data(), packetSize);
                if (n > 0)
                    co_await sendDataRecord(record.constData(), n);
                more = n == packetSize;
            }
        }
        co_await sendHeader("DONE", uint32_t(mtime));
        co_await readResponse();
        // The phone accepted the file: it took all of it, whether or not the acknowledgement
        // of the last record came before its answer.
        acknowledged(std::numeric_limits<qint64>::max());
    } catch (...) {
        // Half a request must not prefix the next one.
        _pending.clear();
        throw;
    }
}

} // namespace vexmira::adb
