#pragma once
// The simulator's record of what the host asked for: one JSON object per event.

#include <QFile>
#include <QJsonObject>
#include <QObject>

#include <memory>

namespace vexmira::phonesim {

// Every service request and every decoded control message becomes one JSON object with
// at least "event" (e.g. "service", "control") and "time" (ms, CLOCK_MONOTONIC). Objects
// are written as JSON lines to the events file (flushed per line, so a test can read it
// while the simulator runs) and emitted as logged(). Main thread only.
class EventLog : public QObject {
    Q_OBJECT
public:
    explicit EventLog(QObject *parent = nullptr);

    // Starts appending to `path` (truncated first). Returns false when it cannot be opened.
    bool openFile(const QString &path);
    void log(QJsonObject event);
    // Whether logged events reach anyone: the events file or a receiver of logged(). Work
    // done only to describe an event (a pushed file's digest) is skipped when they do not.
    bool isRead() const;

Q_SIGNALS:
    void logged(const QJsonObject &event);

private:
    std::unique_ptr<QFile> _file;
};

// Milliseconds of CLOCK_MONOTONIC: comparable between processes on one machine.
qint64 monotonicMs();

} // namespace vexmira::phonesim
