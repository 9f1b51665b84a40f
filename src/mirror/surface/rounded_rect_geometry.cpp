#include "mirror/surface/rounded_rect_geometry.h"

#include <QList>
#include <QPointF>
#include <QSGGeometry>

#include <algorithm>
#include <cmath>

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
        const double start = M_PI * (1 + corner * 0.5);
        for (int i = 0; i <= SegmentsPerCorner; ++i) {
            const double a = start + (M_PI / 2) * i / SegmentsPerCorner;
            points.append(centres[corner] + QPointF(std::cos(a), std::sin(a)) * radius);
        }
    }
    return points;
}

} // namespace

void fillTextured(QSGGeometry &geometry, const QRectF &rect, double radius)
{
    const QList<QPointF> points = outline(rect, radius);
    geometry.setDrawingMode(QSGGeometry::DrawTriangles);
    geometry.allocate(int(points.size()) * 3);
    auto *v = geometry.vertexDataAsTexturedPoint2D();
    const QPointF centre = rect.center();
    const auto put = [&](int index, QPointF p) {
        v[index].set(float(p.x()), float(p.y()), float((p.x() - rect.left()) / rect.width()),
                     float((p.y() - rect.top()) / rect.height()));
    };
    for (qsizetype i = 0; i < points.size(); ++i) {
        put(int(i * 3), centre);
        put(int(i * 3 + 1), points[i]);
        put(int(i * 3 + 2), points[(i + 1) % points.size()]);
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
