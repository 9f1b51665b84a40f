#include "mirror/video_frame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <mutex>

namespace vexmira::mirror {

struct VideoFrame::Shared {
    AVFrame *frame = nullptr;
    mutable std::once_flag converted;
    mutable QImage image;

    ~Shared() { av_frame_free(&frame); }
};

namespace {

bool isFullRange(const AVFrame *f)
{
    return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P;
}

VideoFrame::Matrix matrixOf(const AVFrame *f)
{
    return f->colorspace == AVCOL_SPC_BT709 ? VideoFrame::Matrix::Bt709 : VideoFrame::Matrix::Bt601;
}

// How far past a plane's last row swscale's vector code may read.
constexpr size_t ReadSlack = 64;

// Whether every plane of `frame` has its last row followed by ReadSlack bytes of its own
// buffer, as the decoder's frames have.
bool hasReadSlack(const AVFrame *frame)
{
    int rowBytes[4] = {};
    if (av_image_fill_linesizes(rowBytes, AVPixelFormat(frame->format), frame->width) < 0)
        return false;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        if (frame->linesize[p] < rowBytes[p])
            return false;
        const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        const uint8_t *end = frame->data[p] + size_t(frame->linesize[p]) * size_t(rows - 1)
            + size_t(rowBytes[p]) + ReadSlack;
        bool inside = false;
        for (const AVBufferRef *buf : frame->buf) {
            if (buf && frame->data[p] >= buf->data && end <= buf->data + buf->size)
                inside = true;
        }
        if (!inside)
            return false;
    }
    return true;
}

// swscale's vector code may read a little past the end of a row and of the picture, and
// write past them: a frame without room after its planes is converted from a padded copy,
// and the image gets 64-byte aligned rows and a padded tail of its own.
QImage convert(const AVFrame *frame)
{
    if (frame->width <= 0 || frame->height <= 0 || !av_pix_fmt_desc_get(AVPixelFormat(frame->format)))
        return {};
    if (!hasReadSlack(frame)) {
        AVFrame *copy = av_frame_alloc();
        if (!copy)
            return {};
        copy->format = frame->format;
        copy->width = frame->width;
        copy->height = frame->height;
        QImage image;
        if (av_frame_get_buffer(copy, 64) == 0 && av_frame_copy(copy, frame) == 0
            && av_frame_copy_props(copy, frame) == 0 && hasReadSlack(copy))
            image = convert(copy);
        av_frame_free(&copy);
        return image;
    }
    // A picture that says it is full range is read as such whatever its format's name says.
    AVPixelFormat format = AVPixelFormat(frame->format);
    if (format == AV_PIX_FMT_YUVJ420P)
        format = AV_PIX_FMT_YUV420P;
    SwsContext *sws = sws_getContext(frame->width, frame->height, format, frame->width,
                                     frame->height, AV_PIX_FMT_RGB0, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    if (!sws)
        return {};
    const int colorspace = matrixOf(frame) == VideoFrame::Matrix::Bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int *coefficients = sws_getCoefficients(colorspace);
    sws_setColorspaceDetails(sws, coefficients, isFullRange(frame) ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);
    const int stride = FFALIGN(frame->width * 4, 64);
    const size_t bytes = size_t(stride) * size_t(frame->height) + 256;
    auto *pixels = static_cast<uint8_t *>(av_malloc(bytes));
    if (!pixels) {
        sws_freeContext(sws);
        return {};
    }
    QImage image(pixels, frame->width, frame->height, stride, QImage::Format_RGBX8888,
                 [](void *p) { av_free(p); }, pixels);
    uint8_t *dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    const int rows = sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    return rows > 0 ? image : QImage();
}

} // namespace

VideoFrame VideoFrame::reference(const AVFrame *frame)
{
    auto shared = std::make_shared<Shared>();
    shared->frame = av_frame_alloc();
    if (!shared->frame || av_frame_ref(shared->frame, frame) < 0)
        return {};
    VideoFrame result;
    result._shared = std::move(shared);
    return result;
}

QSize VideoFrame::size() const
{
    return _shared ? QSize(_shared->frame->width, _shared->frame->height) : QSize();
}

VideoFrame::Layout VideoFrame::layout() const
{
    if (!_shared)
        return Layout::Other;
    switch (_shared->frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        return Layout::Yuv420Planar;
    case AV_PIX_FMT_NV12:
        return Layout::Nv12;
    default:
        return Layout::Other;
    }
}

VideoFrame::Matrix VideoFrame::matrix() const
{
    return _shared ? matrixOf(_shared->frame) : Matrix::Bt601;
}

bool VideoFrame::fullRange() const
{
    return _shared && isFullRange(_shared->frame);
}

int VideoFrame::planeCount() const
{
    switch (layout()) {
    case Layout::Yuv420Planar:
        return 3;
    case Layout::Nv12:
        return 2;
    case Layout::Other:
        break;
    }
    return 0;
}

const uchar *VideoFrame::planeData(int plane) const
{
    return plane >= 0 && plane < planeCount() ? _shared->frame->data[plane] : nullptr;
}

int VideoFrame::planeStride(int plane) const
{
    return plane >= 0 && plane < planeCount() ? _shared->frame->linesize[plane] : 0;
}

QSize VideoFrame::planeSize(int plane) const
{
    if (plane < 0 || plane >= planeCount())
        return {};
    const QSize full = size();
    return plane == 0 ? full : QSize((full.width() + 1) / 2, (full.height() + 1) / 2);
}

bool VideoFrame::planeHasWholeRows(int plane) const
{
    if (plane < 0 || plane >= planeCount())
        return false;
    const AVFrame *f = _shared->frame;
    const int stride = f->linesize[plane];
    const int rows = planeSize(plane).height();
    if (stride <= 0 || rows <= 0)
        return false;
    const uint8_t *begin = f->data[plane];
    const uint8_t *end = begin + size_t(stride) * size_t(rows);
    for (const AVBufferRef *buf : f->buf) {
        if (buf && begin >= buf->data && end <= buf->data + buf->size)
            return true;
    }
    return false;
}

QImage VideoFrame::toImage() const
{
    if (!_shared)
        return {};
    std::call_once(_shared->converted, [s = _shared.get()] { s->image = convert(s->frame); });
    return _shared->image;
}

std::array<float, 16> VideoFrame::yuvToRgb(Matrix matrix, bool fullRange)
{
    const double kr = matrix == Matrix::Bt709 ? 0.2126 : 0.299;
    const double kb = matrix == Matrix::Bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    // Samples arrive as s / 255; luma and chroma scaled to [0, 1] and [-0.5, 0.5].
    const double ys = fullRange ? 1.0 : 255.0 / 219;
    const double yo = fullRange ? 0.0 : -16.0 / 219;
    const double cs = fullRange ? 1.0 : 255.0 / 224;
    const double co = fullRange ? -128.0 / 255 : -128.0 / 224;
    const double rv = 2 * (1 - kr);
    const double gu = 2 * kb * (1 - kb) / kg;
    const double gv = 2 * kr * (1 - kr) / kg;
    const double bu = 2 * (1 - kb);
    const double rows[4][4] = {{ys, 0, rv * cs, yo + rv * co},
                               {ys, -gu * cs, -gv * cs, yo - (gu + gv) * co},
                               {ys, bu * cs, 0, yo + bu * co},
                               {0, 0, 0, 1}};
    std::array<float, 16> columnMajor{};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            columnMajor[size_t(column * 4 + row)] = float(rows[row][column]);
    return columnMajor;
}

} // namespace vexmira::mirror
