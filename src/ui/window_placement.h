#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSizeF>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::ui {

class WindowHost;

// The window's size and position as the user shapes them: the resize grips, the 1:1 action,
// and the geometry kept across starts under "vexmira:window-geometry" in local storage (JSON
// {"x","y","width","height"}, logical pixels), restored clamped to a visible screen.
// Exposed to QML as the singleton `WindowPlacement`. Main thread.
class WindowPlacement : public QObject {
    Q_OBJECT
public:
    // `host` and `storage` are borrowed and outlive this object.
    WindowPlacement(WindowHost &host, LocalStorage &storage, QObject *parent = nullptr);

    // Puts the window where the last run left it, when a valid geometry was stored; within the
    // screens' available areas. A stored value that cannot be read is ignored.
    void restore();
    // Stores the window's current geometry (the root view calls this, debounced, after the
    // window moved or changed size).
    Q_INVOKABLE void remember();

    // The grips. startResize hands the resize to the window manager and returns true; where
    // there is none it returns false, and the grip calls resizeBy with the pointer's travel
    // since the press, from the geometry the window had then, and the window's minimum size.
    Q_INVOKABLE bool startResize(int edges);
    Q_INVOKABLE void resizeBy(int edges, const QRect &start, const QPointF &travel,
                              const QSize &minimum);

    // 1:1: resizes the window, keeping its top-left corner where the screen allows, so that
    // the picture of a `frame` (device pixels, shown at `devicePixelRatio`) fills a container
    // that is now `container` big at exactly one screen pixel per video pixel.
    Q_INVOKABLE void showPictureAtPixelSize(const QSizeF &container, const QSize &frame,
                                            qreal devicePixelRatio);

    // `wanted` moved (and, when larger than it, shrunk) into the available area of the screen
    // it overlaps most, the first screen when it overlaps none. Unchanged without screens.
    static QRect clampToScreens(const QRect &wanted, const QList<QRect> &screens);
    // The geometry `start` becomes when the given edges travel by `travel`; the opposite edges
    // stay, and no side gets shorter than `minimum`.
    static QRect resized(const QRect &start, Qt::Edges edges, QPoint travel, QSize minimum);

private:
    static QList<QRect> availableScreens();

    WindowHost &_host;
    LocalStorage &_storage;
};

} // namespace vexmira::ui
