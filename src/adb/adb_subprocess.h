#pragma once
// Running commands on the phone.

#include "adb/adb_process.h"

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <vector>

namespace vexmira::adb {

class AdbDevice;

struct AdbSpawnOptions {
    // Shell protocol v2, then the plain protocol. (A function, not a braced list: g++ 12
    // rejects a braced list's backing array inside a co_await expression; tests/core/coroutine_faults:
    // initializer_list_in_co_await.cpp.)
    static std::vector<AdbSubprocessProtocol> defaultProtocols();

    // Tried in order; the first usable one runs the command.
    std::vector<AdbSubprocessProtocol> protocols = defaultProtocols();
};

// A finished command's output.
struct AdbProcessOutput {
    QString stdoutText;
    QString stderrText;
    int exitCode = 0;
};

// The `subprocess` group of AdbDevice. Main thread.
class AdbSubprocess {
public:
    explicit AdbSubprocess(AdbDevice &device) : _device(device) {}

    // Starts a command. Words are joined with single spaces, without quoting: callers quote
    // what needs it. Fails with "No specified protocol is supported by the device" when no
    // listed protocol is usable ("shell_v2" needs the feature on both sides), and with
    // "Socket open failed" when the phone refuses the stream.
    QCoro::Task<AdbProcessPtr> spawn(const QStringList &command, AdbSpawnOptions options);
    QCoro::Task<AdbProcessPtr> spawn(QString command, AdbSpawnOptions options);
    // With the default protocols. (Overloads rather than `= {}`: g++ 12 destroys a braced
    // default argument twice when the call is co_awaited; tests/core/coroutine_faults:
    // braced_default_argument.)
    QCoro::Task<AdbProcessPtr> spawn(const QStringList &command) { return spawn(command, AdbSpawnOptions()); }
    QCoro::Task<AdbProcessPtr> spawn(const QString &command) { return spawn(QString(command), AdbSpawnOptions()); }

    // Runs a command to its end: both outputs as UTF-8 text and the exit code.
    QCoro::Task<AdbProcessOutput> spawnAndWait(const QStringList &command, AdbSpawnOptions options);
    QCoro::Task<AdbProcessOutput> spawnAndWait(QString command, AdbSpawnOptions options);
    QCoro::Task<AdbProcessOutput> spawnAndWait(const QStringList &command) { return spawnAndWait(command, AdbSpawnOptions()); }
    QCoro::Task<AdbProcessOutput> spawnAndWait(const QString &command) { return spawnAndWait(QString(command), AdbSpawnOptions()); }
    // spawnAndWait on the plain "exec:" protocol; returns standard output only.
    QCoro::Task<QString> spawnAndWaitLegacy(const QStringList &command);

    // The phone's shell command line that runs `words` as they stand: each word that holds
    // anything but letters, digits and _@%+=:,./- is quoted, so a file name with spaces,
    // quotes, ';' or '$(...)' stays one word and runs nothing. The QStringList overloads of
    // spawn and spawnAndWait use it; pass shell syntax (pipes, redirections) as one QString.
    static QString commandLine(const QStringList &words);
    // "'" + text + "'" with each ' inside written as '\''.
    static QString shellQuote(const QString &text);

private:
    AdbDevice &_device;
};

} // namespace vexmira::adb
