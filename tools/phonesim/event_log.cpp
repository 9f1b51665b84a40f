/*
 * Stamps each event with monotonic time, writes it as a compact JSON line when openFile() has
 * succeeded, then emits it to receivers of logged().
 */
#include "event_log.h"

#include <QJsonDocument>
#include <QMetaMethod>

#include <time.h>

namespace vexmira::phonesim {

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

EventLog::EventLog(QObject *parent) : QObject(parent) {}

bool EventLog::openFile(const QString &path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Replaced only once the new file is open, so a failed open leaves an earlier file in use.
    _file = std::move(file);
    return true;
}

bool EventLog::isRead() const
{
    return _file || isSignalConnected(QMetaMethod::fromSignal(&EventLog::logged));
}

void EventLog::log(QJsonObject event)
{
    event.insert(QStringLiteral("time"), monotonicMs());
    if (_file) {
        _file->write(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n');
        _file->flush();
    }
    Q_EMIT logged(event);
}

} // namespace vexmira::phonesim
