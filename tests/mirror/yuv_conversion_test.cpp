// The colours of a known frame, converted from its planes in the surface's shader and on the
// CPU, against FFmpeg's own conversion of the same clip: within 2 levels for BT.601 and
// BT.709, limited and full range, from three planes (as the software decoder gives them) and
// from NV12 (as hardware decoders do).
#include "mirror/h264_clip.h"
#include "mirror/mirror_session.h"
#include "mirror/surface/video_surface.h"
#include "mirror/video_stream_decoder.h"
#include "support/run_task.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;
using namespace vexmira::mirror;
using vexmira::test::H264Clip;
using vexmira::test::spinUntil;

namespace {

// Four flat bars of 90 x 100 pixels: widths and heights that are no multiple of 16 or of the
// decoder's row alignment, so plane strides differ from the widths.
constexpr int BarWidth = 90;
constexpr int Width = 4 * BarWidth;
constexpr int Height = 100;
const char *const Bars = "color=c=0xe03010:s=90x100[a];color=c=0x10c0e0:s=90x100[b];"
                         "color=c=0x30a040:s=90x100[c];color=c=0xf0e060:s=90x100[d];"
                         "[a][b][c][d]hstack=inputs=4";

// FFmpeg's conversion of the clip's first picture to RGB, as the ffmpeg tool does it by itself.
QImage ffmpegPicture(const H264Clip &clip)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-i", clip.path,
                                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QByteArray rgb = p.readAllStandardOutput();
    if (rgb.size() != Width * Height * 3)
        return {};
    return QImage(reinterpret_cast<const uchar *>(rgb.constData()), Width, Height, Width * 3,
                  QImage::Format_RGB888).copy();
}

// The largest difference of any channel at the bars' centres.
int worstDifference(const QImage &shown, QPoint origin, const QImage &expected)
{
    int worst = 0;
    for (int bar = 0; bar < 4; ++bar) {
        const QPoint at(bar * BarWidth + BarWidth / 2, Height / 2);
        const QColor a = shown.pixelColor(origin + at);
        const QColor b = expected.pixelColor(at);
        worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                          std::abs(a.blue() - b.blue())});
    }
    return worst;
}

// The same picture as NV12: the luma plane as it is, the chroma planes interleaved.
VideoFrame asNv12(const VideoFrame &planar)
{
    AVFrame *f = av_frame_alloc();
    f->format = AV_PIX_FMT_NV12;
    f->width = planar.size().width();
    f->height = planar.size().height();
    f->colorspace = planar.matrix() == VideoFrame::Matrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    f->color_range = planar.fullRange() ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    VideoFrame out;
    if (av_frame_get_buffer(f, 0) == 0) {
        for (int row = 0; row < f->height; ++row)
            std::memcpy(f->data[0] + row * f->linesize[0], planar.planeData(0) + row * planar.planeStride(0),
                        size_t(f->width));
        const QSize chroma = planar.planeSize(1);
        for (int row = 0; row < chroma.height(); ++row) {
            for (int x = 0; x < chroma.width(); ++x) {
                f->data[1][row * f->linesize[1] + 2 * x] = planar.planeData(1)[row * planar.planeStride(1) + x];
                f->data[1][row * f->linesize[1] + 2 * x + 1] = planar.planeData(2)[row * planar.planeStride(2) + x];
            }
        }
        out = VideoFrame::reference(f);
    }
    av_frame_free(&f);
    return out;
}

struct Case {
    const char *name;
    QStringList colourFlags;
    VideoFrame::Matrix matrix;
    bool fullRange;
};

} // namespace

TEST(YuvConversion, ShaderAndCpuMatchFfmpegForEachMatrixAndRange)
{
    registerQmlTypes();
    const Case cases[] = {
        {"BT.601 limited", {"-colorspace", "smpte170m", "-color_range", "tv"}, VideoFrame::Matrix::Bt601, false},
        {"BT.601 full", {"-colorspace", "smpte170m", "-color_range", "pc"}, VideoFrame::Matrix::Bt601, true},
        {"BT.709 limited", {"-colorspace", "bt709", "-color_range", "tv"}, VideoFrame::Matrix::Bt709, false},
        {"BT.709 full", {"-colorspace", "bt709", "-color_range", "pc"}, VideoFrame::Matrix::Bt709, true},
    };
    QImage bt601;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const H264Clip clip = H264Clip::make(QString::fromLatin1(Bars), 1, c.colourFlags);
        ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
        const QImage expected = ffmpegPicture(clip);
        ASSERT_FALSE(expected.isNull());

        // At 1:1, so that every shown pixel is one picture pixel.
        QQuickWindow window;
        window.resize(Width + 20, Height + 20);
        window.setColor(Qt::white);
        QQuickItem container(window.contentItem());
        container.setSize(QSizeF(Width + 2 * VideoLayout::BorderWidth, Height + 2 * VideoLayout::BorderWidth));
        window.show();
        MirrorSession session;
        session.setRendererContainer(&container);
        auto *surface = container.findChild<VideoSurface *>();
        ASSERT_TRUE(surface);
        for (const VideoPacket &p : clip.packets())
            session.decoder()->write(p);
        ASSERT_TRUE(spinUntil([&] { return surface->framesShown() == 1; }, 60s));
        const VideoFrame frame = session.decoder()->currentFrame();
        EXPECT_EQ(frame.matrix(), c.matrix) << "the matrix comes from the stream";
        EXPECT_EQ(frame.fullRange(), c.fullRange) << "the range comes from the stream";
        surface->applyLayout(VideoLayout::place(container.size(), surface->pixelSize()));
        ASSERT_DOUBLE_EQ(surface->width(), Width + 2 * VideoLayout::BorderWidth);

        EXPECT_LE(worstDifference(frame.toImage(), {0, 0}, expected), 2) << "CPU conversion";
        QImage shot;
        ASSERT_TRUE(spinUntil([&] {
            shot = window.grabWindow();
            return surface->drawsPlanes() && !shot.isNull();
        }, 30s)) << "the planes go to the GPU as they are";
        const QPoint origin = surface->clientRect().topLeft().toPoint()
            + QPoint(int(VideoLayout::BorderWidth), int(VideoLayout::BorderWidth));
        EXPECT_LE(worstDifference(shot, origin, expected), 2) << "shader conversion";

        const VideoFrame nv12 = asNv12(frame);
        ASSERT_EQ(nv12.layout(), VideoFrame::Layout::Nv12);
        EXPECT_EQ(nv12.matrix(), c.matrix);
        EXPECT_EQ(nv12.fullRange(), c.fullRange);
        // The window turns black with it: a grab with black around the picture has drawn it.
        window.setColor(Qt::black);
        surface->showFrame(nv12);
        ASSERT_TRUE(spinUntil([&] {
            shot = window.grabWindow();
            return surface->drawsPlanes() && !shot.isNull() && QColor(shot.pixel(0, 0)) == Qt::black;
        }, 30s)) << "NV12 planes go to the GPU as they are";
        EXPECT_LE(worstDifference(shot, origin, expected), 2) << "shader conversion from NV12";
        if (c.matrix == VideoFrame::Matrix::Bt601 && !c.fullRange)
            bt601 = frame.toImage();
        if (c.matrix == VideoFrame::Matrix::Bt709 && !c.fullRange) {
            EXPECT_GT(worstDifference(frame.toImage(), {0, 0}, bt601), 4)
                << "the matrices differ enough for the table to tell them apart";
        }
    }
}
