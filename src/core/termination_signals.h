#pragma once

#include <QObject>

#include <memory>

namespace vexmira {

// Turns the requests to end the process that arrive as signals (SIGTERM, SIGINT, SIGHUP: a
// `kill`, Ctrl+C, a closed terminal or a session ending) into a Qt signal on the thread that
// created this object, so the program can end the way its own quit does. While an instance
// exists those signals no longer end the process by themselves; once it is destroyed their
// previous handling returns. At most one instance at a time. One implementation per system
// (termination_signals_<os>.cpp); on Windows the console's events (Ctrl+C, Ctrl+Break, a closed
// console, logoff, shutdown) take their place, reported with the same numbers.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    // Once per signal received; `signalNumber` is SIGTERM, SIGINT or SIGHUP.
    void received(int signalNumber);

private:
    struct Impl;
    std::unique_ptr<Impl> _d;
};

} // namespace vexmira
