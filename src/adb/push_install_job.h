#pragma once
// One local file sent to a phone: to its Downloads folder, or, for an app, installed.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QFile;

namespace vexmira::adb {

class AdbDevice;

// A file goes to /sdcard/Download/ under its own name (downloadPath). An app is pushed to
// /data/local/tmp under a name of its own, installed with `pm install -r` and removed again,
// whatever pm made of it. The file is streamed from disk (memory stays flat whatever its
// size); the phone's free space is asked first (`df -k`), and a file that is larger is not
// sent. The device is borrowed: locked for the span of each step only, so a phone that goes
// away ends the job with DeviceGone at its next step or in the middle of the push, never
// with a device that is gone. Main thread.
class PushInstallJob {
public:
    enum class Target { Downloads, App };
    enum class Outcome {
        Saved,         // the file is at remotePath
        Installed,     // pm said Success
        InstallFailed, // pm refused the package: `reason` is pm's
        NoSpace,       // larger than the phone's free space: `size` and `available`
        Cancelled,     // cancelled() said so; nothing is left on the phone
        DeviceGone,    // the phone went away (before or during the job)
        Failed,        // the push failed: `reason` is the error's own words
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString remotePath;   // where the file went or was pushed to; empty when nothing was
        QString reason;
        qint64 size = 0;      // the file's size in bytes
        qint64 available = -1; // the phone's free bytes where it goes; -1 when it did not say
    };
    struct Options {
        std::weak_ptr<AdbDevice> device;
        std::shared_ptr<QFile> file; // open for reading
        QString localName;           // the file's name on this machine
        Target target = Target::Downloads;
        // Asked before each chunk is read: true stops the push at once (Cancelled).
        std::function<bool()> cancelled = [] { return false; };
        // The bytes the phone has taken so far, each time that grows.
        std::function<void(qint64)> progress = [](qint64) {};
        // The steps as they start: the push (once the file is known to fit), then, for an
        // app, the install.
        std::function<void()> pushing = [] {};
        std::function<void()> installing = [] {};
    };

    // Runs the job; never throws (a failure is the result's).
    static QCoro::Task<Result> run(Options options);

    // The remote path of a file sent to Downloads: its name, with path separators and
    // control characters replaced; "file" when nothing usable is left.
    static QString downloadPath(const QString &localName);
    // pm's reason from its output ("Failure [INSTALL_FAILED_…]" gives "INSTALL_FAILED_…"),
    // or the output's last non-empty line when it has no such line; empty when it is empty.
    static QString installFailureReason(const QString &output);
};

} // namespace vexmira::adb
