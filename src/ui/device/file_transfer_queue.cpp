/*
 * Takes files dropped on the view, keeps one list entry for each local path and has a single
 * worker coroutine send the entries one after another. A drop checks the paths, adds the rows and
 * starts the worker if none runs; the worker opens each file on a pool thread, hands it to a push
 * job and writes the job's reports back into the entry. Entries are shared between list and
 * worker, so a row may be cleared, or the queue destroyed, while a transfer is still winding down.
 * State changes reach the views through changed(), which finds the row by id.
 */
#include "ui/device/file_transfer_queue.h"

#include "adb/adb_device.h"
#include "adb/push_install_job.h"
#include "core/async/main_thread_resume.h"
#include "core/error.h"
#include "core/regular_file.h"
#include "ui/models/state_file.h"
#include "ui/models/user_texts.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QThread>
#include <QCoro/QCoroTask>

Q_DECLARE_LOGGING_CATEGORY(lcDevice)

namespace vexmira::ui {

namespace {

// A file opened on a pool thread (a file on a slow or hung mount may take its time), or the
// reason it was refused.
struct Opened {
    std::unique_ptr<QFile> file;
    QString error;
};

// Wraps the kind and the detail in an Error only so that adviceText can word it; the notice uses
// just the detail part of that advice.
QString adviceDetail(ErrorKind kind, const QString &detail)
{
    return adviceText(Error(QString(), kind, detail)).detail;
}

} // namespace

// One dropped path, held by shared pointer in both the list and the worker. An entry starts as
// Waiting, and it stays so while its file is being opened; Pushing begins only when the job
// reports it.
struct FileTransferQueue::Entry {
    // Names the entry for good, since row numbers shift when finished entries are cleared.
    quint64 id = 0;
    QString path;
    QString name;
    bool isApp = false;
    State state = State::Waiting;
    qint64 bytes = 0;
    // Taken from the file system at the drop and read again from the opened file before the push.
    qint64 size = 0;
    QString message;
    bool cancelRequested = false;
};

// The one coroutine that sends the queue's entries in order, in the queue's scope. It holds
// the entries it works on by shared pointer and the queue by its scope, checked after every
// wait; the job borrows the phone.
class FileTransferQueue::Worker {
public:
    // Each round searches from the front for the first Waiting entry, so files dropped during a
    // transfer are found and cancelled ones are passed over. This relies on send() moving its
    // entry out of Waiting before it returns to a living queue; otherwise the same entry would be
    // picked again without end.
    static QCoro::Task<void> run(async::Scoped<FileTransferQueue> self)
    {
        for (;;) {
            if (!self)
                co_return;
            std::shared_ptr<Entry> next;
            for (const auto &e : self->_entries)
                if (e->state == State::Waiting) {
                    next = e;
                    break;
                }
            if (!next) {
                // No wait lies between the search and this reset, so a drop on the main thread
                // cannot add an entry that goes unseen. The flag falls before the signal, so a
                // listener that drops more files gets a new worker.
                self->_workerRunning = false;
                Q_EMIT self->busyChanged();
                co_return;
            }
            co_await send(self, next);
        }
    }

private:
    // Writes the state and message even when the queue is gone, because the caller holds the
    // entry; only the notification needs the queue. It also serves Installing, which is not an end
    // state.
    static void finish(const async::Scoped<FileTransferQueue> &self, Entry &e, State state, QString message)
    {
        e.state = state;
        e.message = std::move(message);
        if (self)
            self->changed(e.id);
    }

    static QCoro::Task<void> send(async::Scoped<FileTransferQueue> self, std::shared_ptr<Entry> e)
    {
        // Borrowed: the job locks it for each step only (it may go away at any wait).
        const std::weak_ptr<adb::AdbDevice> device = self->_device;
        if (device.expired()) {
            finish(self, *e, State::Failed, texts::dropPhoneGone());
            co_return;
        }
        // Noted before the work moves to the pool, where currentThread() would name the pool
        // thread instead.
        QThread *main = QThread::currentThread();
        auto open = [path = e->path, main] {
            auto result = std::make_shared<Opened>();
            result->file = openRegularFile(path, result->error);
            // A QObject can only be pushed to another thread from the one it lives in, so the move
            // must happen here on the pool thread and not after the wait.
            if (result->file)
                result->file->moveToThread(main);
            return result;
        };
        const std::shared_ptr<Opened> opened = co_await async::onWorkerThread(open);
        if (!self)
            co_return;
        std::shared_ptr<QFile> file(std::move(opened->file));
        if (!file) {
            finish(self, *e, State::Failed, texts::dropUnreadable(opened->error));
            self->setNotice(adviceDetail(ErrorKind::DropRefused, e->path));
            co_return;
        }
        // The file may have grown or shrunk since the drop, and the progress is measured against
        // this size.
        e->size = file->size();
        // While the file was being opened the entry was still Waiting, so a cancel in that time
        // has set the state directly rather than cancelRequested. Both are tested.
        if (e->cancelRequested || e->state == State::Cancelled) {
            finish(self, *e, State::Cancelled, texts::dropCancelled());
            co_return;
        }
        adb::PushInstallJob::Options job;
        job.device = device;
        job.file = file;
        job.localName = e->name;
        job.target = e->isApp ? adb::PushInstallJob::Target::App : adb::PushInstallJob::Target::Downloads;
        // Also true once the queue is gone, so a job that outlives it is told to stop.
        job.cancelled = [self, e] { return e->cancelRequested || e->state == State::Cancelled || !self; };
        // The progress is what the phone has taken, not what was read from the disk.
        job.progress = [self, e, lastPermille = -1](qint64 bytes) mutable {
            e->bytes = bytes;
            // Listeners are told only when the thousandth changes. For 4,000,000 bytes one step is
            // 4,000 bytes: 1,000,000 gives 250, and 1,003,999 still gives 250 and stays silent. An
            // empty file counts as 1000, which avoids a division by zero, and the initial -1 lets
            // the first report through.
            const int permille = e->size > 0 ? int(e->bytes * 1000 / e->size) : 1000;
            if (permille != lastPermille && self) {
                lastPermille = permille;
                self->changed(e->id);
            }
        };
        job.pushing = [self, e] {
            // From here on cancel() goes through cancelRequested instead of setting the state
            // itself.
            e->state = State::Pushing;
            if (self)
                self->changed(e->id);
        };
        job.installing = [self, e] { finish(self, *e, State::Installing, texts::dropInstalling()); };
        const adb::PushInstallJob::Result r = co_await adb::PushInstallJob::run(std::move(job));
        using Outcome = adb::PushInstallJob::Outcome;
        switch (r.outcome) {
        case Outcome::Saved:
            finish(self, *e, State::Done, texts::dropSaved(r.remotePath));
            break;
        case Outcome::Installed:
            finish(self, *e, State::Done, texts::dropInstalled());
            break;
        case Outcome::InstallFailed:
            finish(self, *e, State::Failed, texts::dropInstallFailed(r.reason));
            break;
        case Outcome::NoSpace:
            finish(self, *e, State::Failed,
                   texts::dropNoSpace(r.size, r.available));
            // The job was a wait, so the queue may be gone by now; finish() checks that for
            // itself, but the notice needs its own check.
            if (self)
                self->setNotice(adviceDetail(ErrorKind::DropTooLarge, e->name));
            break;
        case Outcome::Cancelled:
            finish(self, *e, State::Cancelled, texts::dropCancelled());
            break;
        case Outcome::DeviceGone:
            finish(self, *e, State::Failed, texts::dropPhoneGone());
            break;
        case Outcome::Failed:
            finish(self, *e, State::Failed, texts::dropSendFailed(r.reason));
            break;
        }
    }
};

FileTransferQueue::FileTransferQueue(QObject *parent) : QAbstractListModel(parent)
{
    // Rows added or removed also change the entries property, so its listeners follow countChanged
    // without a second emit at each place.
    connect(this, &FileTransferQueue::countChanged, this, &FileTransferQueue::entriesChanged);
    StateFile::expose(QStringLiteral("transfers"), this);
    // A failure that escapes the worker is told, and the next drop starts a new one.
    connect(&_scope, &async::Scope::failed, this, [this](const QString &, const Error &error) {
        setNotice(adviceDetail(error.kind(), error.message()));
        _workerRunning = false;
        Q_EMIT busyChanged();
    });
}

FileTransferQueue::~FileTransferQueue()
{
    _scope.end();
    // A running push stops at its next chunk; the worker sees the queue gone and ends.
    for (const auto &e : _entries)
        e->cancelRequested = true;
}

int FileTransferQueue::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant FileTransferQueue::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Entry &e = *_entries[size_t(index.row())];
    switch (role) {
    case NameRole: return e.name;
    case IsAppRole: return e.isApp;
    case StateRole: return QVariant::fromValue(e.state);
    // With 250 of 1,000 bytes taken this gives 0.25. An empty file has no ratio, so it shows 0
    // until it is Done and then 1.
    case ProgressRole: return e.size > 0 ? double(e.bytes) / double(e.size) : (e.state == State::Done ? 1.0 : 0.0);
    case BytesRole: return e.bytes;
    case SizeRole: return e.size;
    case MessageRole: return e.message;
    default: return {};
    }
}

QHash<int, QByteArray> FileTransferQueue::roleNames() const
{
    // The state's role is called transferState here, while entries() gives the same value under
    // "state" and as text.
    return {{NameRole, "name"},   {IsAppRole, "isApp"}, {StateRole, "transferState"},  {ProgressRole, "progress"},
            {BytesRole, "bytes"}, {SizeRole, "size"},   {MessageRole, "message"}};
}

// The lock ends with this statement, so the returned pointer does not keep the phone alive.
QObject *FileTransferQueue::device() const { return _device.lock().get(); }

void FileTransferQueue::setDevice(QObject *device)
{
    // The cast gives null for a null pointer and for an object of another type, so either one
    // clears the device.
    auto *d = qobject_cast<adb::AdbDevice *>(device);
    if (d == _device.lock().get())
        return;
    _device = d ? d->weak_from_this() : std::weak_ptr<adb::AdbDevice>();
    Q_EMIT deviceChanged();
}

void FileTransferQueue::setSessionRunning(bool running)
{
    if (running == _sessionRunning)
        return;
    _sessionRunning = running;
    // A new session clears the last notice; the end of a session leaves it standing.
    if (running)
        setNotice({});
    Q_EMIT sessionRunningChanged();
}

void FileTransferQueue::attach(const mirror::SessionContext &context)
{
    // The phone is set before the session counts as running, so listeners of sessionRunningChanged
    // already see the new one.
    if (_device.lock() != context.device.lock()) {
        _device = context.device;
        Q_EMIT deviceChanged();
    }
    setSessionRunning(true);
}

void FileTransferQueue::detach()
{
    // The phone is kept, because entries already queued still need it.
    setSessionRunning(false);
}

bool FileTransferQueue::busy() const
{
    return _workerRunning;
}

QVariantList FileTransferQueue::entries() const
{
    QVariantList out;
    for (const auto &e : _entries)
        out << QVariantMap{{QStringLiteral("name"), e->name},
                           {QStringLiteral("state"), QString::fromLatin1(QMetaEnum::fromType<State>().valueToKey(int(e->state)))},
                           {QStringLiteral("bytes"), e->bytes},
                           {QStringLiteral("size"), e->size},
                           {QStringLiteral("message"), e->message}};
    return out;
}

// Refused folders and special files get a row too, already Failed, and count in the result. A web
// link, a folder and a.apk give two rows and return 2: the link is skipped, the folder has failed
// and only a.apk waits for the worker.
int FileTransferQueue::drop(const QList<QUrl> &urls)
{
    if (urls.isEmpty()) {
        qCInfo(lcDevice) << "Dropped files ignored: the drop brought no file list";
        setNotice(texts::dropNoFiles());
        return 0;
    }
    if (!_sessionRunning || _device.expired()) {
        qCInfo(lcDevice) << "Dropped files ignored: no session";
        setNotice(texts::dropNoSession());
        return 0;
    }
    QList<std::shared_ptr<Entry>> added;
    QString refused; // the last path that is not a regular file
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        auto e = std::make_shared<Entry>();
        e->id = _nextId++;
        e->path = url.toLocalFile();
        const QFileInfo info(e->path);
        e->name = info.fileName();
        // The name alone decides, in either case: "App.APK" is installed as well.
        e->isApp = e->name.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive);
        e->size = info.size();
        if (info.isDir()) {
            e->state = State::Failed;
            // A path that does not exist passes this test and stays Waiting; the attempt to open
            // it then reports the failure.
            e->message = texts::dropFolder();
        } else if (info.exists() && !info.isFile()) {
            // A device, a FIFO, a socket, or a link to one: it has no end to send, or none
            // that anyone could wait for.
            e->state = State::Failed;
            e->message = texts::dropNotRegular();
            e->size = 0;
            refused = e->path;
        }
        added << e;
    }
    if (added.isEmpty()) {
        qCInfo(lcDevice) << "Dropped files ignored: none is a local file";
        setNotice(texts::dropNotLocal());
        return 0;
    }
    // An empty text clears the notice of an earlier drop.
    setNotice(refused.isEmpty() ? QString() : adviceDetail(ErrorKind::DropRefused, refused));
    qCInfo(lcDevice) << "Dropped files queued:" << added.size();
    // The last row is inclusive: with 3 entries and 2 added, the new rows are 3 to 4.
    beginInsertRows({}, count(), count() + int(added.size()) - 1);
    for (const auto &e : added)
        _entries.push_back(e);
    endInsertRows();
    Q_EMIT countChanged();
    // Comes after endInsertRows() because the coroutine runs at once up to its first wait and may
    // already report a row as changed.
    startWorker();
    return int(added.size());
}

// A Waiting entry is over at once. A Pushing one only gets the request, and its state changes when
// the job reports back. In the other states, Installing among them, the call does nothing, as with
// a row out of range.
void FileTransferQueue::cancel(int row)
{
    if (row < 0 || row >= count())
        return;
    Entry &e = *_entries[size_t(row)];
    if (e.state == State::Waiting) {
        e.state = State::Cancelled;
        e.message = texts::dropCancelled();
        changed(e.id);
    } else if (e.state == State::Pushing) {
        e.cancelRequested = true; // the push stops at its next chunk
    }
}

void FileTransferQueue::clearFinished()
{
    // Goes from the end, so that a removal does not shift the rows still to be visited. With Done,
    // Pushing, Failed, row 2 goes first and then row 0.
    for (int row = count() - 1; row >= 0; --row) {
        const State s = _entries[size_t(row)]->state;
        if (s == State::Done || s == State::Failed || s == State::Cancelled) {
            beginRemoveRows({}, row, row);
            _entries.erase(_entries.begin() + row);
            endRemoveRows();
        }
    }
    Q_EMIT countChanged();
}

void FileTransferQueue::clearNotice()
{
    setNotice({});
}

QString FileTransferQueue::downloadPath(const QString &localName)
{
    return adb::PushInstallJob::downloadPath(localName);
}

QString FileTransferQueue::installFailureReason(const QString &output)
{
    const QString reason = adb::PushInstallJob::installFailureReason(output);
    // An empty reason is replaced by a fixed text, so the user is not shown a blank one.
    return reason.isEmpty() ? texts::installNoReason() : reason;
}

int FileTransferQueue::rowOf(quint64 id) const
{
    for (size_t i = 0; i < _entries.size(); ++i)
        if (_entries[i]->id == id)
            return int(i);
    // The entry was cleared from the list while the worker still held it.
    return -1;
}

void FileTransferQueue::changed(quint64 id)
{
    const int row = rowOf(id);
    // A cleared entry has no row to refresh, yet entriesChanged below is still sent.
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
    Q_EMIT entriesChanged();
}

void FileTransferQueue::setNotice(const QString &notice)
{
    if (notice == _notice)
        return;
    _notice = notice;
    Q_EMIT noticeChanged();
}

void FileTransferQueue::startWorker()
{
    if (_workerRunning)
        return;
    // Must be set before the spawn. If a drop brought only folders, the worker finds nothing
    // Waiting and ends inside that call, resetting the flag; setting it afterwards would leave the
    // queue busy with no worker, and later drops would never start one.
    _workerRunning = true;
    Q_EMIT busyChanged();
    _scope.spawn(Worker::run(_scope.ref(this)), "file transfer");
}

} // namespace vexmira::ui
