#include "mirror/surface/rounded_rect_geometry.h"

#include <QList>
#include <QPointF>
#include <QSGGeometry>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexmira::mirror::rounded {

namespace {

constexpr int SegmentsPerCorner = 8;

// The outline, clockwise from the top-left corner's start, with the radius clamped to the box.
QList<QPointF> outline(const QRectF &r, double radius)
{
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    const QPointF centres[4] = {{r.left() + radius, r.top() + radius},
                                {r.right() - radius, r.top() + radius},
                                {r.right() - radius, r.bottom() - radius},
                                {r.left() + radius, r.bottom() - radius}};
    QList<QPointF> points;
    for (int corner = 0; corner < 4; ++corner) {
        const double start = std::numbers::pi * (1 + corner * 0.5);
        for (int i = 0; i <= SegmentsPerCorner; ++i) {
            const double a = start + (std::numbers::pi / 2) * i / SegmentsPerCorner;
            points.append(centres[corner] + QPointF(std::cos(a), std::sin(a)) * radius);
        }
    }
    return points;
}

} // namespace

void fillTextured(QSGGeometry &geometry, const QRectF &rect, double radius)
{
    // A strip of horizontal bands, top to bottom: the rows where the corners' arcs meet a
    // segment's end, left and right. The middle band is one rectangle. A software rasteriser
    // shades every block an edge crosses once per triangle, so few, wide triangles with
    // short edges inside the picture keep its cost at about one pass over the pixels (a fan
    // from the centre crosses the middle with dozens of edges).
    radius = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    const int rows = 2 * (SegmentsPerCorner + 1);
    geometry.setDrawingMode(QSGGeometry::DrawTriangleStrip);
    geometry.allocate(2 * rows);
    auto *v = geometry.vertexDataAsTexturedPoint2D();
    const auto put = [&](int index, double x, double y) {
        v[index].set(float(x), float(y), float((x - rect.left()) / rect.width()),
                     float((y - rect.top()) / rect.height()));
    };
    for (int row = 0; row < rows; ++row) {
        // Top corners from their top end down, then the bottom ones from their top end.
        const bool top = row <= SegmentsPerCorner;
        const int k = top ? row : rows - 1 - row;
        const double a = (std::numbers::pi / 2) * k / SegmentsPerCorner;
        const double dx = radius * std::sin(a), dy = radius * std::cos(a);
        const double y = top ? rect.top() + radius - dy : rect.bottom() - radius + dy;
        put(2 * row, rect.left() + radius - dx, y);
        put(2 * row + 1, rect.right() - radius + dx, y);
    }
    geometry.markVertexDataDirty();
}

void fillRing(QSGGeometry &geometry, const QRectF &outer, double radius, double width)
{
    const QList<QPointF> out = outline(outer, radius);
    const QList<QPointF> in = outline(outer.adjusted(width, width, -width, -width),
                                      std::max(0.0, radius - width));
    geometry.setDrawingMode(QSGGeometry::DrawTriangles);
    geometry.allocate(int(out.size()) * 6);
    auto *v = geometry.vertexDataAsPoint2D();
    int k = 0;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const qsizetype j = (i + 1) % out.size();
        for (const QPointF &p : {out[i], out[j], in[i], in[i], out[j], in[j]})
            v[k++].set(float(p.x()), float(p.y()));
    }
    geometry.markVertexDataDirty();
}

} // namespace vexmira::mirror::rounded
