#include "ui/window_placement.h"

#include "core/local_storage.h"
#include "ui/window_host.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScreen>

#include <algorithm>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace vexmira::ui {
namespace {

const QString kKey = QStringLiteral("vexmira:window-geometry");
// The video surface's border, on each side of the picture.
constexpr double kVideoBorder = 3;

qint64 area(const QRect &r)
{
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// The screen area `window` overlaps most, the first when it overlaps none.
QRect screenOf(const QRect &window, const QList<QRect> &screens)
{
    QRect best = screens.first();
    for (const QRect &s : screens)
        if (area(s & window) > area(best & window))
            best = s;
    return best;
}

std::optional<QRect> readGeometry(const QString &text)
{
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    const QRect r(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(),
                  o.value("height").toInt());
    for (const char *field : {"x", "y", "width", "height"})
        if (!o.value(field).isDouble())
            return std::nullopt;
    if (r.width() <= 0 || r.height() <= 0)
        return std::nullopt;
    return r;
}

} // namespace

WindowPlacement::WindowPlacement(WindowHost &host, LocalStorage &storage, QObject *parent)
    : QObject(parent), _host(host), _storage(storage)
{
}

void WindowPlacement::restore()
{
    const std::optional<QString> stored = _storage.getItem(kKey);
    if (!stored)
        return;
    const std::optional<QRect> geometry = readGeometry(*stored);
    if (!geometry) {
        qCWarning(lcUi) << "Ignoring an unreadable window geometry:" << *stored;
        return;
    }
    _host.setGeometry(clampToScreens(*geometry, availableScreens()));
}

void WindowPlacement::remember()
{
    const QRect r = _host.geometry();
    if (r.isEmpty())
        return;
    const QJsonObject o{{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (_storage.getItem(kKey) != text)
        _storage.setItem(kKey, text);
}

bool WindowPlacement::startResize(int edges)
{
    setBefore(std::nullopt);
    return _host.startSystemResize(Qt::Edges(edges));
}

void WindowPlacement::resizeBy(int edges, const QRect &start, const QPointF &travel, const QSize &minimum)
{
    setBefore(std::nullopt);
    _host.setGeometry(resized(start, Qt::Edges(edges), travel.toPoint(), minimum));
}

void WindowPlacement::showPictureAtPixelSize(const QSizeF &container, const QSize &frame,
                                             qreal devicePixelRatio)
{
    if (_before) {
        const QRect before = *_before;
        setBefore(std::nullopt);
        _host.setGeometry(clampToScreens(before, availableScreens()));
        return;
    }
    const QRect window = _host.geometry();
    if (window.isEmpty() || container.isEmpty() || frame.isEmpty() || devicePixelRatio <= 0)
        return;
    // The picture fills a container of its own size plus the border on each side.
    const QSizeF wanted = QSizeF(frame) / devicePixelRatio + QSizeF(2 * kVideoBorder, 2 * kVideoBorder);
    const QList<QRect> screens = availableScreens();
    const QRect usable = screens.isEmpty() ? QRect() : screenOf(window, screens);
    setBefore(window);
    _host.setGeometry(pixelSizeGeometry(window, container, wanted, usable));
}

QRect WindowPlacement::pixelSizeGeometry(const QRect &window, const QSizeF &container, const QSizeF &wanted,
                                         const QRect &area)
{
    // What the window holds beside the video (the title bar, the toolbar, margins) keeps
    // its size; only the container grows.
    const QSizeF chrome = QSizeF(window.size()) - container;
    QSizeF picture = wanted;
    if (!area.isEmpty()) {
        const double fit = std::min({1.0, (area.width() - chrome.width()) / wanted.width(),
                                     (area.height() - chrome.height()) / wanted.height()});
        picture = wanted * std::max(fit, 0.0);
    }
    QRect r(window.topLeft(), (chrome + picture).toSize());
    if (area.isEmpty())
        return r;
    r.setSize(r.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
    return r;
}

void WindowPlacement::setBefore(std::optional<QRect> before)
{
    const bool was = _before.has_value();
    _before = before;
    if (was != _before.has_value())
        Q_EMIT pictureAtPixelSizeChanged();
}

QPoint WindowPlacement::centredOver(const QRect &owner, const QSize &size, const QRect &area)
{
    QRect r(QPoint(), size);
    r.moveCenter(owner.center());
    if (area.isEmpty())
        return r.topLeft();
    r.moveLeft(std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width() + 1)));
    r.moveTop(std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height() + 1)));
    return r.topLeft();
}

QRect WindowPlacement::clampToScreens(const QRect &wanted, const QList<QRect> &screens)
{
    if (screens.isEmpty())
        return wanted;
    const QRect best = screenOf(wanted, screens);
    QRect r(wanted.topLeft(), wanted.size().boundedTo(best.size()));
    r.moveLeft(std::clamp(r.left(), best.left(), best.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), best.top(), best.bottom() - r.height() + 1));
    return r;
}

QRect WindowPlacement::resized(const QRect &start, Qt::Edges edges, QPoint travel, QSize minimum)
{
    QRect r = start;
    if (edges & Qt::LeftEdge)
        r.setLeft(std::min(start.left() + travel.x(), start.right() + 1 - minimum.width()));
    if (edges & Qt::RightEdge)
        r.setRight(std::max(start.right() + travel.x(), start.left() + minimum.width() - 1));
    if (edges & Qt::TopEdge)
        r.setTop(std::min(start.top() + travel.y(), start.bottom() + 1 - minimum.height()));
    if (edges & Qt::BottomEdge)
        r.setBottom(std::max(start.bottom() + travel.y(), start.top() + minimum.height() - 1));
    return r;
}

QList<QRect> WindowPlacement::availableScreens()
{
    QList<QRect> result;
    for (const QScreen *screen : QGuiApplication::screens())
        result << screen->availableGeometry();
    return result;
}

} // namespace vexmira::ui
