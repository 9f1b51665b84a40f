#include "adb/adb_subprocess.h"

#include "adb/adb_device.h"
#include "core/error.h"

#include <QRegularExpression>

namespace vexmira::adb {

namespace {

QCoro::Task<QByteArray> collect(AdbProcessPtr process, bool standardOutput)
{
    QByteArray all;
    for (;;) {
        // No co_await in the arms of a conditional expression: g++ 12 destroys the chosen
        // result twice (tests/core/coroutine_faults: await_in_conditional).
        std::optional<QByteArray> chunk;
        if (standardOutput)
            chunk = co_await process->readStdout();
        else
            chunk = co_await process->readStderr();
        if (!chunk)
            co_return all;
        all.append(*chunk);
    }
}

} // namespace

std::vector<AdbSubprocessProtocol> AdbSpawnOptions::defaultProtocols()
{
    return {AdbSubprocessProtocol::ShellV2, AdbSubprocessProtocol::None};
}

QCoro::Task<AdbProcessPtr> AdbSubprocess::spawn(const QStringList &command, AdbSpawnOptions options)
{
    return spawn(commandLine(command), std::move(options));
}

QCoro::Task<AdbProcessPtr> AdbSubprocess::spawn(QString command, AdbSpawnOptions options)
{
    // With the default list, "ls -l" opens "shell,v2,raw:ls -l" when shell_v2 is usable and
    // "exec:ls -l" otherwise. Only a missing feature moves on to the next protocol; a socket that
    // fails to open ends the call with its error. An empty list reaches the throw below.
    for (AdbSubprocessProtocol protocol : options.protocols) {
        if (protocol == AdbSubprocessProtocol::ShellV2 && _device.canUseFeature(QStringLiteral("shell_v2"))) {
            auto stream = co_await _device.createSocket(QStringLiteral("shell,v2,raw:") + command);
            co_return AdbProcess::start(std::move(stream), protocol);
        }
        if (protocol == AdbSubprocessProtocol::None) {
            auto stream = co_await _device.createSocket(QStringLiteral("exec:") + command);
            co_return AdbProcess::start(std::move(stream), protocol);
        }
    }
    throw Error(QStringLiteral("No specified protocol is supported by the device"));
}

QCoro::Task<AdbProcessOutput> AdbSubprocess::spawnAndWait(const QStringList &command,
                                                          AdbSpawnOptions options)
{
    return spawnAndWait(commandLine(command), std::move(options));
}

QCoro::Task<AdbProcessOutput> AdbSubprocess::spawnAndWait(QString command,
                                                          AdbSpawnOptions options)
{
    AdbProcessPtr process = co_await spawn(command, std::move(options));
    // Both outputs are drained side by side, so neither can hold the command back.
    auto out = collect(process, true);
    // QCoro tasks start running when called, so both loops are under way before the first co_await
    // below, and the order of the two awaits does not matter.
    auto err = collect(process, false);
    QByteArray stdoutBytes = co_await out;
    QByteArray stderrBytes = co_await err;
    const int code = co_await process->exit();
    co_return AdbProcessOutput{QString::fromUtf8(stdoutBytes), QString::fromUtf8(stderrBytes), code};
}

QCoro::Task<QString> AdbSubprocess::spawnAndWaitLegacy(const QStringList &command)
{
    AdbSpawnOptions options;
    options.protocols.assign(1, AdbSubprocessProtocol::None);
    AdbProcessOutput output = co_await spawnAndWait(command, options);
    co_return output.stdoutText;
}

QString AdbSubprocess::commandLine(const QStringList &words)
{
    // Words made only of these characters mean the same to the phone's shell quoted or not;
    // leaving them bare keeps "NAME=value" an assignment and the line readable in the log.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QStringList line;
    line.reserve(words.size());
    for (const QString &word : words)
        line << (plain.match(word).hasMatch() ? word : shellQuote(word));
    return line.join(QLatin1Char(' '));
}

QString AdbSubprocess::shellQuote(const QString &text)
{
    QString quoted = text;
    // A single-quoted shell string cannot contain a quote, so each one closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'. Empty text becomes '', which still
    // counts as one argument.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace vexmira::adb
