#include "mirror/surface/plane_texture.h"

namespace vexmira::mirror {

PlaneTexture::PlaneTexture(QRhiTexture::Format format) : _format(format)
{
    setFiltering(QSGTexture::Linear);
    setHorizontalWrapMode(QSGTexture::ClampToEdge);
    setVerticalWrapMode(QSGTexture::ClampToEdge);
}

PlaneTexture::~PlaneTexture()
{
    // Released once the frames in flight that may still sample it are done.
    if (_texture)
        _texture->deleteLater();
}

bool PlaneTexture::setPlane(QRhi *rhi, const VideoFrame &frame, int plane)
{
    _pending = frame;
    _plane = plane;
    _size = frame.planeSize(plane);
    // Made here rather than at the commit: the renderer looks the texture up before it
    // commits it.
    if (!_texture || _texture->pixelSize() != _size) {
        if (_texture)
            _texture->deleteLater();
        _texture = rhi->newTexture(_format, _size);
        if (!_texture->create()) {
            delete _texture;
            _texture = nullptr;
            _pending = {};
            return false;
        }
    }
    return true;
}

void PlaneTexture::commitTextureOperations(QRhi *, QRhiResourceUpdateBatch *updates)
{
    if (_pending.isNull() || !_texture)
        return;
    const int stride = _pending.planeStride(_plane);
    const int rowBytes = _size.width() * (_format == QRhiTexture::RG8 ? 2 : 1);
    const qsizetype bytes = qsizetype(stride) * (_size.height() - 1) + rowBytes;
    // Not copied here: the upload reads the decoder's buffer, which _shown keeps alive until
    // the next upload, a frame later.
    QRhiTextureSubresourceUploadDescription plane(
        QByteArray::fromRawData(reinterpret_cast<const char *>(_pending.planeData(_plane)), bytes));
    plane.setDataStride(quint32(stride));
    updates->uploadTexture(_texture, QRhiTextureUploadDescription({0, 0, plane}));
    _shown = std::exchange(_pending, VideoFrame());
}

} // namespace vexmira::mirror
