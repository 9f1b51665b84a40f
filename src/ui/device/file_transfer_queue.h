#pragma once
// Files dropped on the device view: apps installed, other files sent to the phone's
// Downloads folder, one after another.

#include "core/async/scope.h"
#include "mirror/session_feature.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <vector>

namespace vexmira::adb {
class AdbDevice;
}

namespace vexmira::ui {

// The queue of dropped files, shown in the device view: each entry is sent by an
// adb::PushInstallJob (an ".apk" installed, any other file to the phone's Downloads folder),
// one at a time; each can be cancelled, and a failure ends only its own entry. The queue keeps
// the entries, their states and texts. Main thread.
//
// As the session feature "fileDrop" it takes the launch's phone and accepts drops from the
// moment the launch has its server client; detached, it refuses new drops, and what is
// already queued goes on while the phone is there (the phone is only borrowed, weakly).
class FileTransferQueue : public QAbstractListModel, public mirror::SessionFeature {
    Q_OBJECT
    // The connected phone (an adb::AdbDevice owned by a std::shared_ptr, as the device
    // manager's are), or null.
    Q_PROPERTY(QObject *device READ device WRITE setDevice NOTIFY deviceChanged)
    // Whether a mirroring session runs; drops are refused while it does not.
    Q_PROPERTY(bool sessionRunning READ sessionRunning WRITE setSessionRunning NOTIFY sessionRunningChanged)
    // Why the last drop did nothing, or empty.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Whether an entry is waiting or being sent.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The entries as the state file (VEXMIRA_STATE_FILE) shows them: name, state, bytes, size
    // and message of each, in order.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
public:
    enum class State { Waiting, Pushing, Installing, Done, Failed, Cancelled };
    Q_ENUM(State)
    enum Role { NameRole = Qt::UserRole + 1, IsAppRole, StateRole, ProgressRole, BytesRole, SizeRole, MessageRole };

    explicit FileTransferQueue(QObject *parent = nullptr);
    ~FileTransferQueue() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QObject *device() const;
    void setDevice(QObject *device);
    bool sessionRunning() const { return _sessionRunning; }
    void setSessionRunning(bool running);
    QString notice() const { return _notice; }
    int count() const { return int(_entries.size()); }
    bool busy() const;
    QVariantList entries() const;

    QString featureName() const override { return QStringLiteral("fileDrop"); }
    void attach(const mirror::SessionContext &context) override;
    void detach() override;

    // Queues the local files among `urls` and returns how many were queued; when nothing is
    // queued (no session running, no file at all, none on this machine) `notice` says why.
    Q_INVOKABLE int drop(const QList<QUrl> &urls);
    // Stops a waiting or running entry; a running push stops at its next chunk and leaves
    // nothing on the phone.
    Q_INVOKABLE void cancel(int row);
    // Drops the entries that are over (done, failed or cancelled) from the list.
    Q_INVOKABLE void clearFinished();
    Q_INVOKABLE void clearNotice();

    // The remote path of a file sent to Downloads: its name, with path separators and
    // control characters replaced; "file" when nothing usable is left.
    static QString downloadPath(const QString &localName);
    // pm's reason from its output ("Failure [INSTALL_FAILED_…]" gives "INSTALL_FAILED_…"),
    // or the output's last non-empty line when it has no such line.
    static QString installFailureReason(const QString &output);

Q_SIGNALS:
    void deviceChanged();
    void sessionRunningChanged();
    void noticeChanged();
    void countChanged();
    void busyChanged();
    void entriesChanged();

private:
    struct Entry;
    class Worker;

    int rowOf(quint64 id) const;
    void changed(quint64 id);
    void setNotice(const QString &notice);
    void startWorker();

    std::vector<std::shared_ptr<Entry>> _entries;
    std::weak_ptr<adb::AdbDevice> _device; // borrowed; locked by each job's step
    bool _sessionRunning = false;
    bool _workerRunning = false;
    QString _notice;
    quint64 _nextId = 1;
    async::Scope _scope; // the worker
};

} // namespace vexmira::ui
