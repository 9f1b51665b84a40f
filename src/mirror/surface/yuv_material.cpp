#include "mirror/surface/yuv_material.h"

#include <QSGMaterialShader>

#include <cstring>

namespace vexmira::mirror {

namespace {

// The uniform block of the shaders (std140): qt_Matrix, yuvToRgb, qt_Opacity, planeExtent.
constexpr int MatrixOffset = 0;
constexpr int YuvToRgbOffset = 64;
constexpr int OpacityOffset = 128;
constexpr int PlaneExtentOffset = 144;
constexpr int UniformBytes = 160;

class YuvMaterialShader : public QSGMaterialShader {
public:
    // NV12 frames (`interleaved`) have a fragment shader of their own rather than a branch in
    // one shader: a software rasteriser runs both sides of such a branch for every pixel.
    explicit YuvMaterialShader(bool interleaved)
    {
        setShaderFileName(VertexStage, QStringLiteral(":/vexmira/mirror/shaders/video_yuv.vert.qsb"));
        setShaderFileName(FragmentStage, interleaved
                                             ? QStringLiteral(":/vexmira/mirror/shaders/video_nv12.frag.qsb")
                                             : QStringLiteral(":/vexmira/mirror/shaders/video_yuv.frag.qsb"));
    }

    bool updateUniformData(RenderState &state, QSGMaterial *material, QSGMaterial *) override
    {
        auto *m = static_cast<YuvMaterial *>(material);
        QByteArray *buffer = state.uniformData();
        Q_ASSERT(buffer->size() >= UniformBytes);
        char *data = buffer->data();
        std::memcpy(data + MatrixOffset, state.combinedMatrix().constData(), 64);
        std::memcpy(data + YuvToRgbOffset, m->yuvToRgb().data(), 64);
        const float opacity = state.opacity();
        std::memcpy(data + OpacityOffset, &opacity, 4);
        std::memcpy(data + PlaneExtentOffset, m->planeExtent().data(), 16);
        return true;
    }

    void updateSampledImage(RenderState &state, int binding, QSGTexture **texture,
                            QSGMaterial *material, QSGMaterial *) override
    {
        auto *m = static_cast<YuvMaterial *>(material);
        // Bindings 1 to 3 (1 and 2 for NV12): the planes in order.
        const int index = binding - 1;
        PlaneTexture *plane = index >= 0 && index < 3 ? m->plane(index) : nullptr;
        if (!plane)
            return;
        // The shader hands its textures' uploads to the renderer; a plane uploads once a frame.
        plane->commitTextureOperations(state.rhi(), state.resourceUpdateBatch());
        *texture = plane;
    }
};

} // namespace

// Opaque: the renderer blends it only while the layers above make it translucent (the shader
// applies their opacity), and otherwise draws nothing behind it.
YuvMaterial::YuvMaterial() = default;

YuvMaterial::~YuvMaterial() = default;

bool YuvMaterial::canShow(const VideoFrame &frame, QRhi *rhi)
{
    switch (frame.layout()) {
    case VideoFrame::Layout::Yuv420Planar:
        return rhi && rhi->isTextureFormatSupported(QRhiTexture::R8);
    case VideoFrame::Layout::Nv12:
        return rhi && rhi->isTextureFormatSupported(QRhiTexture::R8)
            && rhi->isTextureFormatSupported(QRhiTexture::RG8);
    case VideoFrame::Layout::Other:
        break;
    }
    return false;
}

bool YuvMaterial::setFrame(QRhi *rhi, const VideoFrame &frame)
{
    _interleaved = frame.layout() == VideoFrame::Layout::Nv12;
    const QRhiTexture::Format formats[3] = {QRhiTexture::R8,
                                            _interleaved ? QRhiTexture::RG8 : QRhiTexture::R8,
                                            QRhiTexture::R8};
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<PlaneTexture> &plane = _planes[size_t(i)];
        if (i >= frame.planeCount()) {
            plane.reset();
            continue;
        }
        if (!plane || plane->format() != formats[i]) {
            plane = std::make_unique<PlaneTexture>(formats[i]);
            // The picture is mostly shown scaled down, where the chroma planes, at half the
            // resolution, need no filtering of their own: one sample a pixel instead of four.
            if (i > 0)
                plane->setFiltering(QSGTexture::Nearest);
        }
        // The chroma planes share one extent in the shader: in one piece only when their
        // strides agree.
        const bool wholeRows = i == 0 || _interleaved || frame.planeStride(1) == frame.planeStride(2);
        if (!plane->setPlane(rhi, frame, i, wholeRows))
            return false;
    }
    if (!_interleaved && _planes[1]->usedWidth() != _planes[2]->usedWidth()) {
        for (int i = 1; i < 3; ++i)
            if (!_planes[size_t(i)]->setPlane(rhi, frame, i, false))
                return false;
    }
    const PlaneTexture &luma = *_planes[0];
    _planeExtent = {luma.usedWidth(), _planes[1]->usedWidth(),
                    (float(luma.pictureWidth()) - 0.5f) / float(luma.textureSize().width()), 0};
    _yuvToRgb = VideoFrame::yuvToRgb(frame.matrix(), frame.fullRange());
    return true;
}

QSGMaterialType *YuvMaterial::type() const
{
    static QSGMaterialType planar;
    static QSGMaterialType interleaved;
    return _interleaved ? &interleaved : &planar;
}

QSGMaterialShader *YuvMaterial::createShader(QSGRendererInterface::RenderMode) const
{
    return new YuvMaterialShader(_interleaved);
}

int YuvMaterial::compare(const QSGMaterial *other) const
{
    // One surface, one material: order by identity.
    return this == other ? 0 : (this < other ? -1 : 1);
}

} // namespace vexmira::mirror
