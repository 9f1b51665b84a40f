#include "mirror/surface/plane_texture.h"

#include <cstring>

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

bool PlaneTexture::setPlane(QRhi *rhi, const VideoFrame &frame, int plane, bool wholeRows)
{
    _pending = frame;
    _plane = plane;
    _size = frame.planeSize(plane);
    _pictureWidth = _size.width();
    // One block rather than a copy per row: the padding after each row goes over with it
    // and the shader leaves it out.
    const int texel = _format == QRhiTexture::RG8 ? 2 : 1;
    const int stride = frame.planeStride(plane);
    _wholeRows = wholeRows && stride % 4 == 0 && stride % texel == 0 && stride / texel > _size.width()
        && frame.planeHasWholeRows(plane);
    if (_wholeRows)
        _size.setWidth(stride / texel);
    _usedWidth = float(_pictureWidth) / float(_size.width());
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
    const int rows = _size.height();
    const auto *data = reinterpret_cast<const char *>(_pending.planeData(_plane));
    QRhiTextureSubresourceUploadDescription plane;
    if (_wholeRows) {
        // Not copied here either; the texture's rows are the plane's strides.
        plane.setData(QByteArray::fromRawData(data, qsizetype(stride) * rows));
    } else if (stride >= rowBytes && stride % 4 == 0) {
        // Not copied here: the upload reads the decoder's buffer, which _shown keeps alive
        // until the next upload, a frame later.
        plane.setData(QByteArray::fromRawData(data, qsizetype(stride) * (rows - 1) + rowBytes));
        plane.setDataStride(quint32(stride));
    } else {
        // The upload steps from row to row in whole 4-byte units whenever a row is a multiple
        // of 4 bytes long; any other stride would have it read rows past the plane's end.
        // Such planes go over packed (the decoder's rows are aligned far wider than that).
        QByteArray packed(qsizetype(rowBytes) * rows, Qt::Uninitialized);
        for (int row = 0; row < rows; ++row)
            std::memcpy(packed.data() + qsizetype(row) * rowBytes, data + qsizetype(row) * stride,
                        size_t(rowBytes));
        plane.setData(packed);
    }
    updates->uploadTexture(_texture, QRhiTextureUploadDescription({0, 0, plane}));
    _shown = std::exchange(_pending, VideoFrame());
}

} // namespace vexmira::mirror
