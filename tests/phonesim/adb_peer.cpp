#include "adb_peer.h"

#include "support/private_home.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vexmira::phonesim::test {

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QProcessEnvironment isolatedEnvironment(const QString &home)
{
    QProcessEnvironment env = vexmira::test::homeEnvironment(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

namespace {

CommandResult finish(QProcess &process, int timeoutMs)
{
    process.closeWriteChannel();
    vexmira::test::spinUntil([&] { return process.state() == QProcess::NotRunning; },
                             std::chrono::milliseconds(timeoutMs));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, process.readAllStandardOutput(), process.readAllStandardError()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

AdbPeer::AdbPeer() : _port(freePort()) {}

AdbPeer::~AdbPeer()
{
    run({QStringLiteral("kill-server")}, 20000);
}

QProcessEnvironment AdbPeer::environment() const
{
    QProcessEnvironment env = isolatedEnvironment(_home.path());
    env.insert(QStringLiteral("ADB_SERVER_SOCKET"), QStringLiteral("tcp:localhost:%1").arg(_port));
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(_port));
    env.insert(QStringLiteral("ANDROID_SDK_HOME"), _home.path());
    // Only the key adb makes in this HOME: none of the user's keys.
    env.insert(QStringLiteral("ADB_VENDOR_KEYS"), _home.path() + QStringLiteral("/.android"));
    env.remove(QStringLiteral("ANDROID_SERIAL"));
    return env;
}

CommandResult AdbPeer::run(const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("adb"), args);
    return finish(process, timeoutMs);
}

CommandResult AdbPeer::onDevice(const QString &serial, const QStringList &args, int timeoutMs)
{
    return run(QStringList{QStringLiteral("-s"), serial} + args, timeoutMs);
}

std::unique_ptr<QProcess> AdbPeer::start(const QString &serial, const QStringList &args)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QStringLiteral("adb"), QStringList{QStringLiteral("-s"), serial} + args);
    return process;
}

bool AdbPeer::connect(const QString &serial)
{
    run({QStringLiteral("connect"), serial}, 30000);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000) {
        const CommandResult state = onDevice(serial, {QStringLiteral("get-state")}, 10000);
        if (state.exitCode == 0 && state.out.trimmed() == "device")
            return true;
        vexmira::test::spinUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    return false;
}

} // namespace vexmira::phonesim::test
