#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSizeF>

#include <optional>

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
    // Whether 1:1 is on: the next press puts the window back as it was before the first.
    Q_PROPERTY(bool pictureAtPixelSize READ pictureAtPixelSize NOTIFY pictureAtPixelSizeChanged)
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

    // 1:1, a toggle. On: resizes the window, keeping its top-left corner where the screen
    // allows, so that the picture of a `frame` (device pixels, shown at `devicePixelRatio`)
    // fills a container that is now `container` big at exactly one screen pixel per video
    // pixel; where that window would not fit the available area of its screen, the picture
    // is shown as large as fits, its shape kept, and the whole window (its title bar first)
    // stays inside that area. Off (the second press): the geometry from before the first
    // press comes back. Resizing by the grips ends 1:1 without moving the window.
    Q_INVOKABLE void showPictureAtPixelSize(const QSizeF &container, const QSize &frame,
                                            qreal devicePixelRatio);
    bool pictureAtPixelSize() const { return _before.has_value(); }

    // The window for 1:1: `window` with its container grown from `container` to hold the
    // picture `wanted` (logical pixels, border included), or, when that does not fit `area`,
    // the largest picture of the same shape that does; moved into `area`.
    static QRect pixelSizeGeometry(const QRect &window, const QSizeF &container, const QSizeF &wanted,
                                   const QRect &area);

    // The top-left corner of a window of `size` centred over `owner`, moved into `area` (when
    // not empty) as far as it fits: where dialogs open where no window manager places them.
    static QPoint centredOver(const QRect &owner, const QSize &size, const QRect &area);
    // `wanted` moved (and, when larger than it, shrunk) into the available area of the screen
    // it overlaps most, the first screen when it overlaps none. Unchanged without screens.
    static QRect clampToScreens(const QRect &wanted, const QList<QRect> &screens);
    // The geometry `start` becomes when the given edges travel by `travel`; the opposite edges
    // stay, and no side gets shorter than `minimum`.
    static QRect resized(const QRect &start, Qt::Edges edges, QPoint travel, QSize minimum);

Q_SIGNALS:
    void pictureAtPixelSizeChanged();

private:
    static QList<QRect> availableScreens();
    void setBefore(std::optional<QRect> before);

    WindowHost &_host;
    LocalStorage &_storage;
    // The window's geometry before 1:1, while 1:1 is on.
    std::optional<QRect> _before;
};

} // namespace vexmira::ui
