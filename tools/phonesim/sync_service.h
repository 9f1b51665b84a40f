#pragma once
// The "sync:" service of the simulated phone: file transfer on the virtual file system.
// See sync.md beside this file.

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <memory>

namespace vexmira::phonesim {

class DaemonStream;
class EventLog;
class VirtualFs;

class SyncService {
public:
    // `refusal`: when set, every file sent is refused with this text (the fault switch).
    SyncService(std::shared_ptr<DaemonStream> stream, VirtualFs &files, EventLog &events,
                QString refusal = {});

    // Serves requests until QUIT, the end of the stream or a broken request (answered with
    // FAIL first). Requests are read as a byte stream: several may share one WRTE and one
    // may span many. Main thread; `files` and `events` outlive the task.
    QCoro::Task<void> run();

private:
    QCoro::Task<bool> handle(uint32_t id, uint32_t arg);
    QCoro::Task<std::optional<QString>> readPath(uint32_t length);
    QCoro::Task<bool> receiveFile(const QString &path, uint32_t mode, bool dryRun, const char *request);
    QCoro::Task<bool> sendFile(const QString &path, bool v2);
    QByteArray statV1(const QString &path) const;
    QByteArray statV2(uint32_t id, const QString &path, bool followLinks) const;
    QCoro::Task<bool> list(const QString &path, bool v2);
    QCoro::Task<bool> fail(const QString &message);

    std::shared_ptr<DaemonStream> _stream;
    VirtualFs &_files;
    EventLog &_events;
    QString _refusal;
};

} // namespace vexmira::phonesim
