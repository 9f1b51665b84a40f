#pragma once

#include "mirror/video_stats.h"

#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace vexmira::mirror {

class MirrorSession;
class VideoStreamDecoder;

// The figures of a session's video path (VideoStats), counted by the session itself: the
// packets read, the decoder's units and frames, the waits for the decoder, and the window
// frames the view reports. It counts only while active (a stats view is shown), so a session
// nobody watches pays nothing for it. A new launch starts the figures afresh. Main thread.
class SessionStats : public QObject {
    Q_OBJECT
public:
    explicit SessionStats(MirrorSession &session);
    ~SessionStats() override;

    bool active() const { return _active; }
    // Starts (from empty figures) or stops counting.
    void setActive(bool active);
    // A window frame that may show the session's picture reached the screen.
    void windowFrameShown();
    // The figures since the previous call (or since counting started), and a new interval.
    VideoStats::Figures take();

private:
    qint64 now() const { return _clock.nsecsElapsed() / 1000; }
    void followDecoder();
    void disconnectAll(QList<QMetaObject::Connection> &connections);

    MirrorSession &_session;
    bool _active = false;
    VideoStats _stats;
    QElapsedTimer _clock; // microseconds for VideoStats
    QPointer<VideoStreamDecoder> _decoder;
    QList<QMetaObject::Connection> _connections;
    QList<QMetaObject::Connection> _decoderConnections;
};

} // namespace vexmira::mirror
