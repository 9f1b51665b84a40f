#pragma once
// The stats overlay over the video: how the video path is doing, once a second.

#include "mirror/video_stats.h"

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QVariantMap>

namespace vexmira::mirror {
class MirrorSession;
}

namespace vexmira::ui {

// The overlay's figures as numbers, for the state file (VEXMIRA_STATE_FILE): whether the
// overlay is shown and following a session, how many intervals it has taken since, and the
// last interval's figures (the fields of mirror::VideoStats::Figures by name).
class StatsFigures : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(int intervals READ intervals NOTIFY changed)
    Q_PROPERTY(QVariantMap figures READ figures NOTIFY changed)
public:
    bool shown() const { return _shown; }
    int intervals() const { return _intervals; }
    QVariantMap figures() const { return _figures; }
    void setShown(bool shown);
    void take(const mirror::VideoStats::Figures &figures);

Q_SIGNALS:
    void changed();

private:
    bool _shown = false;
    int _intervals = 0;
    QVariantMap _figures;
};

// A scene-graph item showing, for the last second: frames per second received and shown,
// decode time, latency from the phone's frame timestamp to presentation, bit rate, frames
// dropped and waits for the decoder. Its texture is redrawn only when a figure changes, so a
// still stream costs no repaints. It shows the figures `session` (a mirror::MirrorSession)
// publishes (MirrorSession::stats), which the session counts only while the overlay is
// visible. Main thread.
class StatsOverlay : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY sessionChanged)
    // The figures as shown, one line each.
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)
public:
    explicit StatsOverlay(QQuickItem *parent = nullptr);
    ~StatsOverlay() override;

    QObject *session() const;
    void setSession(QObject *session);
    QStringList lines() const { return _lines; }
    const StatsFigures &figures() const { return _figures; }

    // The overlay's text for a set of figures.
    static QStringList format(const mirror::VideoStats::Figures &figures);

Q_SIGNALS:
    void sessionChanged();
    void linesChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void follow();
    void followWindow();
    void tick();
    // Draws the lines into the image the scene graph shows; main thread.
    void renderImage();

    QPointer<mirror::MirrorSession> _session;
    QMetaObject::Connection _windowConnection;
    QTimer _timer;
    QStringList _lines;
    QImage _image;
    bool _textureStale = true;
    StatsFigures _figures;
};

} // namespace vexmira::ui
