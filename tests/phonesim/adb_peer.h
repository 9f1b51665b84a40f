#pragma once
// Test helpers: the simulator as a separate process, and Debian's adb as a black-box peer
// with a server of its own (own HOME, own server port) that is killed at the end.

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include "support/simulator_process.h"

#include <memory>

namespace vexmira::phonesim::test {

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A free TCP port on 127.0.0.1 (bound once and released).
quint16 freePort();

using vexmira::test::SimulatorProcess;

// The test's environment with `home` as HOME and the base of the XDG folders, so that a
// process started in it (the simulator, adb) keeps nothing of the user's.
QProcessEnvironment isolatedEnvironment(const QString &home);

// One adb server for one test, in its own HOME with its own port.
class AdbPeer {
public:
    AdbPeer();
    ~AdbPeer(); // adb kill-server

    QString home() const { return _home.path(); }
    QProcessEnvironment environment() const;
    // Runs `adb ARGS...` to the end (up to `timeoutMs`), processing Qt events meanwhile.
    CommandResult run(const QStringList &args, int timeoutMs = 60000);
    // Runs `adb -s SERIAL ARGS...`.
    CommandResult onDevice(const QString &serial, const QStringList &args, int timeoutMs = 60000);
    // Starts `adb -s SERIAL ARGS...` without waiting; the caller owns the process.
    std::unique_ptr<QProcess> start(const QString &serial, const QStringList &args);
    // `adb connect` and waits until the device is listed as "device" (up to 30 s).
    bool connect(const QString &serial);

private:
    QTemporaryDir _home;
    quint16 _port;
};

} // namespace vexmira::phonesim::test
