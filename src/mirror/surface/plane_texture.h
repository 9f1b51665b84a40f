#pragma once

#include "mirror/video_frame.h"

#include <QSGTexture>
#include <private/qrhi_p.h>

namespace vexmira::mirror {

// One plane of a decoded frame as a one- or two-channel texture. The plane is handed over
// during the scene graph's sync and uploaded straight from the decoder's buffer when the
// renderer commits the texture (a plane whose stride is no multiple of 4 is packed first); the
// frame is held until the next upload has replaced it.
// Render thread (sync included).
class PlaneTexture : public QSGTexture {
public:
    // `format`: QRhiTexture::R8 (one sample a texel) or RG8 (interleaved pairs).
    explicit PlaneTexture(QRhiTexture::Format format);
    ~PlaneTexture() override;

    QRhiTexture::Format format() const { return _format; }
    // Uploads plane `plane` of `frame` at the next commit. False when `rhi` cannot make the
    // texture. With `wholeRows`, a plane whose buffer holds its last row's whole stride goes
    // over as one block, padding included: the texture is then as wide as the stride, and
    // only usedWidth() of it is the picture.
    bool setPlane(QRhi *rhi, const VideoFrame &frame, int plane, bool wholeRows = false);
    // The picture's share of the texture's width (1 unless the padding went over too).
    float usedWidth() const { return _usedWidth; }
    // The picture's width in texels.
    int pictureWidth() const { return _pictureWidth; }

    qint64 comparisonKey() const override { return qint64(quintptr(this)); }
    QRhiTexture *rhiTexture() const override { return _texture; }
    QSize textureSize() const override { return _size; }
    bool hasAlphaChannel() const override { return false; }
    bool hasMipmaps() const override { return false; }
    void commitTextureOperations(QRhi *rhi, QRhiResourceUpdateBatch *updates) override;

private:
    QRhiTexture::Format _format;
    QRhiTexture *_texture = nullptr;
    QSize _size;
    VideoFrame _pending; // to upload at the next commit
    VideoFrame _shown;   // the one uploaded last; the upload may read it until the frame ends
    int _plane = 0;
    bool _wholeRows = false;
    float _usedWidth = 1;
    int _pictureWidth = 0;
};

} // namespace vexmira::mirror
