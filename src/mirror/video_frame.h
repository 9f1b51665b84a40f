#pragma once

#include <QImage>
#include <QMetaType>
#include <QSize>

#include <array>
#include <memory>

struct AVFrame;

namespace vexmira::mirror {

// One decoded picture as the decoder made it: its planes, shared by reference with the
// decoder's buffer pool, never copied. Copies of a VideoFrame share the same planes, which
// nobody writes again; the last copy to go hands the buffer back to the decoder. Any thread
// may hold, read and drop copies.
class VideoFrame {
public:
    // How the planes are laid out; pictures in any other layout are only ever converted on
    // the CPU (toImage()).
    enum class Layout {
        Other,
        Yuv420Planar, // three planes Y, U, V; the chroma planes at half width and height
        Nv12,         // two planes Y and interleaved UV at half width and height
    };
    // The colour matrix of the stream; streams that state none are BT.601.
    enum class Matrix { Bt601, Bt709 };

    VideoFrame() = default;
    // Takes a new reference to `frame`'s buffers; `frame` itself stays the caller's.
    static VideoFrame reference(const AVFrame *frame);

    bool isNull() const { return !_shared; }
    QSize size() const;
    Layout layout() const;
    Matrix matrix() const;
    // Full range (0-255) rather than limited (16-235 luma, 16-240 chroma).
    bool fullRange() const;

    int planeCount() const;
    const uchar *planeData(int plane) const;
    int planeStride(int plane) const; // bytes from one row to the next
    QSize planeSize(int plane) const; // in samples (one UV pair counts once in NV12)
    // Whether the plane's last row is followed by the rest of its stride inside the frame's
    // own buffer, so that the plane can be read as planeStride() * rows bytes in one piece.
    bool planeHasWholeRows(int plane) const;

    // The picture as RGBX8888 at size(), converted once on the CPU with the stream's matrix
    // and range, then kept. Null when the frame is null or cannot be converted.
    QImage toImage() const;

    // The 4 x 4 column-major matrix taking (Y, U, V, 1), each sample scaled to [0, 1] as a
    // texture holds it, to (R, G, B, 1) in [0, 1].
    static std::array<float, 16> yuvToRgb(Matrix matrix, bool fullRange);

    bool operator==(const VideoFrame &other) const { return _shared == other._shared; }

private:
    struct Shared;
    std::shared_ptr<const Shared> _shared;
};

} // namespace vexmira::mirror

Q_DECLARE_METATYPE(vexmira::mirror::VideoFrame)
