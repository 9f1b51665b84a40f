/*
 * Shows the session's video figures as a small text panel in the scene graph. follow() is the hub:
 * a change of session or visibility leads there, and it switches the session's counting, the
 * one-second timer and the frame connection on or off together. Each tick() takes the figures,
 * formats them and, if the text differs, has renderImage() paint an image. updatePaintNode() later
 * turns that image into a texture, with _textureStale telling it when a new one is due.
 */
#include "ui/device/stats_overlay.h"

#include "mirror/mirror_session.h"
#include "mirror/video_packet.h"
#include "mirror/session_stats.h"
#include "ui/models/state_file.h"
#include "ui/models/user_texts.h"

#include <QFontDatabase>
#include <QPainter>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

namespace vexmira::ui {

// Each real change starts again from zero intervals and no figures. A repeated call with the same
// value keeps the running count.
void StatsFigures::setShown(bool shown)
{
    if (shown == _shown)
        return;
    _shown = shown;
    _intervals = 0;
    _figures.clear();
    Q_EMIT changed();
}

void StatsFigures::take(const mirror::VideoStats::Figures &f)
{
    ++_intervals;
    _figures = {{QStringLiteral("seconds"), f.seconds},
                {QStringLiteral("receivedFps"), f.receivedFps},
                {QStringLiteral("shownFps"), f.shownFps},
                {QStringLiteral("decodeMs"), f.decodeMs},
                {QStringLiteral("latencyMs"), f.latencyMs},
                {QStringLiteral("bitRateMbps"), f.bitRateMbps},
                {QStringLiteral("dropped"), f.dropped},
                {QStringLiteral("waited"), f.waited}};
    Q_EMIT changed();
}

StatsOverlay::StatsOverlay(QQuickItem *parent) : QQuickItem(parent)
{
    StateFile::expose(QStringLiteral("stats"), &_figures);
    // Without this flag the scene graph does not call updatePaintNode().
    setFlag(ItemHasContents, true);
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &StatsOverlay::tick);
    connect(this, &QQuickItem::visibleChanged, this, &StatsOverlay::follow);
    // Formats all-zero figures so that there is text to paint before the first tick.
    _lines = format({});
}

// The session can outlive the overlay, so its counting is switched off here.
StatsOverlay::~StatsOverlay()
{
    if (_session)
        _session->stats()->setActive(false);
    disconnect(_windowConnection);
}

QObject *StatsOverlay::session() const { return _session; }

void StatsOverlay::setSession(QObject *session)
{
    // The cast gives null for a null pointer or an object of another type, and both then mean no
    // session.
    auto *s = qobject_cast<mirror::MirrorSession *>(session);
    if (s == _session)
        return;
    // The old session has to be stopped before the pointer moves on, since follow() reaches only
    // the new one.
    if (_session)
        _session->stats()->setActive(false);
    _session = s;
    follow();
    Q_EMIT sessionChanged();
}

// The session counts the figures while the overlay is shown.
void StatsOverlay::follow()
{
    const bool active = _session && isVisible();
    if (_session)
        _session->stats()->setActive(active);
    if (active)
        _timer.start();
    else
        _timer.stop();
    _figures.setShown(active);
    followWindow();
}

// Reports each swapped frame to the session. The previous connection goes first, otherwise
// repeated calls would count one frame several times. With `this` as context the lambda runs in
// the overlay's thread, although frameSwapped may come from the render thread.
void StatsOverlay::followWindow()
{
    disconnect(_windowConnection);
    if (window() && _session && isVisible())
        _windowConnection = connect(window(), &QQuickWindow::frameSwapped, this,
                                    [this] {
                                        if (_session)
                                            _session->stats()->windowFrameShown();
                                    });
}

void StatsOverlay::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        followWindow();
        // The window is null when the item leaves a scene. On entering one the image is painted
        // again, as its pixel ratio depends on the window.
        if (value.window)
            renderImage();
    }
}

void StatsOverlay::tick()
{
    const mirror::VideoStats::Figures figures = _session ? _session->stats()->take() : mirror::VideoStats::Figures{};
    // Done before the comparison below, so the interval count advances even when the text stays
    // the same.
    _figures.take(figures);
    const QStringList next = format(figures);
    if (next == _lines)
        return; // nothing new: no repaint
    _lines = next;
    renderImage();
    Q_EMIT linesChanged();
}

QStringList StatsOverlay::format(const mirror::VideoStats::Figures &f)
{
    return texts::statsLines(f.receivedFps, f.shownFps, f.decodeMs, f.latencyMs, f.bitRateMbps, f.dropped,
                             f.waited);
}

void StatsOverlay::renderImage()
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : std::as_const(_lines))
        width = std::max(width, metrics.horizontalAdvance(line));
    // Logical pixels: 8 of padding left and right, 6 above and below. Text 100 wide with 7 lines
    // of height 14 gives 116 x 110, which at a pixel ratio of 2 is an image of 232 x 220.
    const QSize size(width + 16, int(_lines.size()) * metrics.height() + 12);
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 8, 8);
    p.setFont(font);
    p.setPen(QColor(0xe5, 0xff, 0xe5));
    for (int i = 0; i < _lines.size(); ++i)
        p.drawText(8, 6 + i * metrics.height() + metrics.ascent(), _lines[i]);
    p.end();
    _image = image;
    _textureStale = true;
    setImplicitSize(size.width(), size.height());
    update();
}

// Runs while the main thread is blocked in the scene graph's sync step, so it may use _image and
// _textureStale without a lock.
QSGNode *StatsOverlay::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGSimpleTextureNode *>(old);
    if (!window() || _image.isNull()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new QSGSimpleTextureNode;
        // The node deletes its texture when it is given another or is itself deleted.
        node->setOwnsTexture(true);
        // A new node has no texture yet, even if the image was uploaded for an earlier node.
        _textureStale = true;
    }
    if (_textureStale) {
        node->setTexture(window()->createTextureFromImage(_image));
        _textureStale = false;
    }
    node->setRect(QRectF(QPointF(0, 0), QSizeF(_image.size()) / _image.devicePixelRatio()));
    return node;
}

} // namespace vexmira::ui
