#pragma once
// Pushing files with the ADB sync protocol. Wire rules in sync.md.

#include "adb/adb_stream.h"
#include "adb/adb_stream_reader.h"
#include "core/async/async_mutex.h"

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace vexmira::adb {

class AdbDevice;

enum class LinuxFileType : uint32_t { Directory = 4, File = 8, Link = 10 };

struct SyncWriteOptions {
    // Reads up to `size` of the file's next bytes into `into` and returns how many it read:
    // fewer only at the file's end (0 once it is reached). May throw to stop the push. The
    // bytes are read straight into the packet being filled wherever a data record fits.
    using Source = std::function<qint64(char *into, qint64 size)>;

    QString filename;  // absolute path on the phone
    Source file;
    LinuxFileType type = LinuxFileType::File;
    uint32_t permission = 0666;
    std::optional<int64_t> mtime; // seconds since 1970; unset: now
    qsizetype packetSize = 65536; // file bytes a data record carries
    bool dryRun = false;
    // Called with how many of the file's bytes the phone has taken, each time that grows: as
    // its acknowledgements of the stream come in, a data record at a time.
    std::function<void(qint64)> taken;

    // A source that reads from `bytes`.
    static Source fromBytes(QByteArray bytes);
};

// One "sync:" stream. Requests run one at a time. Owned by whoever called
// AdbDevice::sync(); dispose() (or destruction) closes the stream. Main thread.
class SyncChannel {
public:
    SyncChannel(AdbDevice &device, AdbStreamPtr stream);
    ~SyncChannel();

    // Pushes a file. Before it, phones with "shell_v2" but without "fixed_push_mkdir" get
    // `mkdir -p '<parent>'` (result not examined). Fails with "Invalid path" for a filename
    // without "/", "dryRun is not supported in v1" for a dry run without "sendrecv_v2",
    // the phone's FAIL text, "Expected '1497451343', but got 'XXXX'" for another answer,
    // "Socket closed" / the stream's end, or the source's own failure.
    QCoro::Task<void> write(SyncWriteOptions options);

    void dispose();

    // Bytes sent on the stream so far, and WRTE-sized sends made (for tests and benches).
    qint64 bytesSent() const { return _bytesSent; }
    qint64 flushes() const { return _flushes; }

private:
    // Through the combiner: bytes are copied once, into the WRTE payload being filled; a
    // payload that reaches maxPayloadSize goes out whole (moved, not copied).
    QCoro::Task<void> send(QByteArray bytes);
    QCoro::Task<void> sendView(const char *data, qsizetype size);
    static constexpr qsizetype RecordHeaderSize = 8; // "DATA" and the record's length

    qsizetype packetPayload() const;
    void recordQueued(qsizetype size, qint64 streamEnd);
    QCoro::Task<void> sendDataRecord(const char *data, qsizetype size);
    // Reads the file's next record straight into the packet being filled; false at its end.
    bool readDataRecordInPlace(const SyncWriteOptions::Source &file, qsizetype recordSize);
    QCoro::Task<void> flush();
    QCoro::Task<void> sendHeader(const char *id, uint32_t arg);
    QCoro::Task<void> readResponse();
    void acknowledged(qint64 streamBytes);

    AdbDevice &_device;
    AdbStreamPtr _stream;
    AdbStreamReader _reader;
    async::AsyncMutex _lock;
    QByteArray _pending; // the combiner's partial chunk
    qint64 _bytesSent = 0;
    qint64 _flushes = 0;
    bool _disposed = false;
    // For SyncWriteOptions::taken: where each data record of the running write ends on the
    // stream, with the file's bytes up to its end; dropped as the phone acknowledges them.
    std::function<void(qint64)> _taken;
    std::deque<std::pair<qint64, qint64>> _recordEnds;
    qint64 _fileBytes = 0;
    QMetaObject::Connection _acknowledgements;
};

} // namespace vexmira::adb
