#include "adb/push_install_job.h"

#include "adb/adb_device.h"
#include "core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QCoro/QCoroSignal>

Q_LOGGING_CATEGORY(lcPushJob, "vexmira.adb.push")

namespace vexmira::adb {

namespace {

using Outcome = PushInstallJob::Outcome;

// The device for one step, or null when it is gone (dropped by its owner, or closed).
std::shared_ptr<AdbDevice> lockDevice(const std::weak_ptr<AdbDevice> &device)
{
    std::shared_ptr<AdbDevice> owned = device.lock();
    return owned && !owned->isDisconnected() ? owned : nullptr;
}

// The bytes available in the file system that holds `folder` on the phone, from `df -k`
// (the "Available" column of its last line); std::nullopt when the phone does not say.
QCoro::Task<std::optional<qint64>> freeSpace(std::shared_ptr<AdbDevice> device, QString folder)
{
    try {
        const QStringList command{QStringLiteral("df"), QStringLiteral("-k"), folder};
        const AdbProcessOutput out = co_await device->subprocess().spawnAndWait(command);
        const QStringList lines = out.stdoutText.split(u'\n', Qt::SkipEmptyParts);
        if (out.exitCode != 0 || lines.size() < 2)
            co_return std::nullopt;
        const QStringList header = lines.first().simplified().split(u' ');
        const QStringList values = lines.last().simplified().split(u' ');
        const qsizetype column = header.indexOf(QStringLiteral("Available"));
        // "Mounted on" is two words of the header and one column; a df that wraps a long
        // file system name onto a line of its own leaves that column out of the last line.
        const qsizetype columns = header.size() - (header.endsWith(QStringLiteral("on")) ? 1 : 0);
        const qsizetype at = values.size() == columns ? column : values.size() == columns - 1 ? column - 1 : -1;
        bool ok = false;
        const qint64 kib = column >= 0 && at >= 0 ? values.at(at).toLongLong(&ok) : 0;
        if (!ok || kib < 0)
            co_return std::nullopt;
        co_return kib * 1024;
    } catch (const std::exception &e) {
        qCDebug(lcPushJob) << "Free space of" << folder << "unknown:" << errorText(e);
        co_return std::nullopt;
    }
}

// Whether a step failed because the phone went away. A closed connection fails its streams
// before it reports its own end, so a phone that is still there is given a moment to say so.
QCoro::Task<bool> phoneWentAway(std::weak_ptr<AdbDevice> device)
{
    std::shared_ptr<AdbDevice> owned = device.lock();
    if (!owned || owned->isDisconnected())
        co_return true;
    const auto ended = co_await qCoro(owned.get(), &AdbDevice::disconnected, std::chrono::milliseconds(1000));
    co_return ended.has_value() || owned->isDisconnected();
}

QCoro::Task<void> push(std::shared_ptr<AdbDevice> device, const PushInstallJob::Options &o, QString remote)
{
    std::unique_ptr<SyncChannel> sync = co_await device->sync();
    SyncWriteOptions w;
    w.filename = remote;
    w.permission = 0644;
    w.mtime = QFileInfo(*o.file).lastModified().toSecsSinceEpoch();
    w.file = [file = o.file, cancelled = o.cancelled](char *into, qint64 size) -> qint64 {
        if (cancelled())
            throw Error(QStringLiteral("cancelled"), ErrorKind::Cancelled);
        const qint64 n = file->read(into, size);
        if (n < 0)
            throw Error(QStringLiteral("read failed: %1").arg(file->errorString()));
        return n;
    };
    w.taken = o.progress;
    co_await sync->write(std::move(w));
    sync->dispose();
}

} // namespace

QCoro::Task<PushInstallJob::Result> PushInstallJob::run(Options o)
{
    Result result;
    result.size = o.file->size();
    const bool app = o.target == Target::App;
    const QString folder = app ? QStringLiteral("/data/local/tmp") : QStringLiteral("/sdcard/Download");
    std::shared_ptr<AdbDevice> device = lockDevice(o.device);
    if (!device) {
        result.outcome = Outcome::DeviceGone;
        co_return result;
    }
    const std::optional<qint64> available = co_await freeSpace(device, folder);
    device.reset();
    result.available = available.value_or(-1);
    if (available && result.size > *available) {
        result.outcome = Outcome::NoSpace;
        co_return result;
    }
    if (o.cancelled()) {
        result.outcome = Outcome::Cancelled;
        co_return result;
    }
    const QString remote = app ? QStringLiteral("/data/local/tmp/vexmira-install-%1.apk")
                                     .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                               : downloadPath(o.localName);
    o.pushing();
    std::optional<QString> failure;
    try {
        // Held for the push: its stream is the device's until the push ends.
        if (!(device = lockDevice(o.device))) {
            result.outcome = Outcome::DeviceGone;
            co_return result;
        }
        co_await push(device, o, remote);
        device.reset();
        result.remotePath = remote;
        if (!app) {
            result.outcome = Outcome::Saved;
            co_return result;
        }
        o.installing();
        if (!(device = lockDevice(o.device))) {
            result.outcome = Outcome::DeviceGone;
            co_return result;
        }
        // Built before the co_await: g++ 12 cannot keep braced temporaries inside one.
        const QStringList install{QStringLiteral("pm"), QStringLiteral("install"), QStringLiteral("-r"), remote};
        const AdbProcessOutput out = co_await device->subprocess().spawnAndWait(install);
        device.reset();
        const QString all = out.stdoutText + u'\n' + out.stderrText;
        static const QRegularExpression success(QStringLiteral("^Success\\s*$"), QRegularExpression::MultilineOption);
        if (out.exitCode == 0 && success.match(all).hasMatch()) {
            result.outcome = Outcome::Installed;
        } else {
            result.outcome = Outcome::InstallFailed;
            result.reason = installFailureReason(all);
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    device.reset();
    if (failure) {
        qCWarning(lcPushJob).noquote() << "Sending" << o.localName << "ended:" << *failure;
        result.remotePath.clear();
        result.reason = *failure;
        if (o.cancelled())
            result.outcome = Outcome::Cancelled;
        else if (co_await phoneWentAway(o.device))
            result.outcome = Outcome::DeviceGone;
        else
            result.outcome = Outcome::Failed;
    }
    // The pushed package is not kept, whatever pm made of it; a cancelled or failed push
    // may have left part of it.
    if (app) {
        if (std::shared_ptr<AdbDevice> owned = lockDevice(o.device)) {
            const QStringList remove{QStringLiteral("rm"), QStringLiteral("-f"), remote};
            try {
                co_await owned->subprocess().spawnAndWait(remove);
            } catch (const std::exception &error) {
                qCDebug(lcPushJob) << "Removing" << remote << "failed:" << errorText(error);
            }
        }
    }
    co_return result;
}

QString PushInstallJob::downloadPath(const QString &localName)
{
    QString name;
    for (const QChar c : localName)
        name += (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control) ? QChar(u'_') : c;
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("file");
    return QStringLiteral("/sdcard/Download/") + name;
}

QString PushInstallJob::installFailureReason(const QString &output)
{
    static const QRegularExpression failure(QStringLiteral("Failure \\[([^\\]]+)\\]"));
    if (const QRegularExpressionMatch m = failure.match(output); m.hasMatch())
        return m.captured(1).trimmed();
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (!it->trimmed().isEmpty())
            return it->trimmed();
    return {};
}

} // namespace vexmira::adb
