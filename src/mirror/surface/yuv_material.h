#pragma once

#include "mirror/surface/plane_texture.h"
#include "mirror/video_frame.h"

#include <QSGMaterial>

#include <array>
#include <memory>

class QRhi;

namespace vexmira::mirror {

// Draws a frame from its Y, U and V (or Y and UV) planes, converted to RGB in the fragment
// shader with the stream's matrix and range; the layers' opacity applies. Render thread.
class YuvMaterial : public QSGMaterial {
public:
    YuvMaterial();
    ~YuvMaterial() override;

    // Whether `rhi` can show `frame` this way: a planar or NV12 4:2:0 frame and a backend
    // with one- and two-channel textures.
    static bool canShow(const VideoFrame &frame, QRhi *rhi);
    // The frame to upload and draw next; only frames canShow() accepts. False when the
    // textures cannot be made.
    bool setFrame(QRhi *rhi, const VideoFrame &frame);

    PlaneTexture *plane(int index) const { return _planes[size_t(index)].get(); }
    bool interleaved() const { return _interleaved; }
    const std::array<float, 16> &yuvToRgb() const { return _yuvToRgb; }
    // The shader's planeExtent: see the shaders.
    const std::array<float, 4> &planeExtent() const { return _planeExtent; }

    QSGMaterialType *type() const override;
    QSGMaterialShader *createShader(QSGRendererInterface::RenderMode mode) const override;
    int compare(const QSGMaterial *other) const override;

private:
    std::array<std::unique_ptr<PlaneTexture>, 3> _planes;
    bool _interleaved = false;
    std::array<float, 16> _yuvToRgb{};
    std::array<float, 4> _planeExtent{1, 1, 1, 0};
};

} // namespace vexmira::mirror
