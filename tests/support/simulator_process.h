#pragma once
// The phone simulator (vexmira-phonesim) as a process of its own, for tests that reach it
// over TCP as a peer would.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <string>

namespace vexmira::test {

// vexmira-phonesim from VEXMIRA_BIN_DIR on a free TCP port of 127.0.0.1, on the offscreen
// platform; ended (SIGTERM, then SIGKILL) with this object.
class SimulatorProcess {
public:
    // Starts it with `arguments` after --tcp, in `environment` (the test's own when empty),
    // and waits up to 30 s for the "listening on HOST:PORT" line it prints first.
    explicit SimulatorProcess(const QStringList &arguments = {},
                              QProcessEnvironment environment = QProcessEnvironment())
    {
        if (environment.isEmpty())
            environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(qEnvironmentVariable("VEXMIRA_BIN_DIR") + QStringLiteral("/vexmira-phonesim"),
                       QStringList{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0")} + arguments);
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains('\n') && _process.state() != QProcess::NotRunning && waited.elapsed() < 30000) {
            _process.waitForReadyRead(100);
            out += _process.readAllStandardOutput();
        }
        const QByteArray first = out.left(out.indexOf('\n'));
        if (first.startsWith("listening on "))
            _address = QString::fromUtf8(first.mid(13)).trimmed();
        else
            _startError = QStringLiteral("the simulator did not start (%1, exit %2): %3 %4")
                              .arg(_process.errorString())
                              .arg(_process.exitCode())
                              .arg(QString::fromUtf8(out), QString::fromUtf8(_process.readAllStandardError()));
    }
    ~SimulatorProcess()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(10000))
                _process.kill();
            _process.waitForFinished(5000);
        }
    }
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    bool isReady() const { return !_address.isEmpty(); }
    // "127.0.0.1:PORT", or empty when it did not start.
    const QString &address() const { return _address; }
    // Why it did not start: its state and output.
    std::string startError() const { return _startError.toStdString(); }
    QByteArray errorOutput() { return _process.readAllStandardError(); }
    // Sends one console command ("key HOME", "rotate", "clipboard TEXT"), written at once:
    // the test may not run the event loop again before the phone must act.
    void command(const QString &line)
    {
        _process.write((line + QLatin1Char('\n')).toUtf8());
        _process.waitForBytesWritten(5000);
    }
    QProcess &process() { return _process; }

private:
    QProcess _process;
    QString _address;
    QString _startError;
};

} // namespace vexmira::test
