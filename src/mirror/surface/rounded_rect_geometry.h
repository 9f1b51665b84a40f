#pragma once

#include <QRectF>

class QSGGeometry;

namespace vexmira::mirror::rounded {

// A triangle strip (QSGGeometry::DrawTriangleStrip) filling `rect` with corners of `radius`,
// textured so that `rect` maps to the whole texture. Replaces the geometry's vertices.
void fillTextured(QSGGeometry &geometry, const QRectF &rect, double radius);
// Triangles covering the ring between `outer` (corner radius `radius`) and the same box
// inset by `width` (corner radius `radius - width`).
void fillRing(QSGGeometry &geometry, const QRectF &outer, double radius, double width);

} // namespace vexmira::mirror::rounded
