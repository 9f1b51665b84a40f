// The surface's uploads read a frame's planes and nothing else: every plane of these frames
// ends at the last byte before an unreadable page, and its memory is unmapped the moment the
// frame's last reference goes. An upload that reads a row too many, a row too long, the
// chroma planes with the luma's size or a frame after its release faults at once. The padding
// at the end of each row holds a value far from the picture's: an upload that ignores the
// stride shows it.
#include "mirror/surface/video_surface.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "support/run_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

using namespace std::chrono_literals;
using namespace vexmira::mirror;
using vexmira::test::spinUntil;

namespace {

struct Mapping {
    void *base;
    size_t length;
};

// `bytes` of memory followed by a page that cannot be read; unmapped when the buffer goes.
AVBufferRef *guardedBuffer(size_t bytes)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t dataPages = (bytes + page - 1) / page;
    const size_t length = (dataPages + 1) * page;
    void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    auto *bytesOf = static_cast<uint8_t *>(base);
    if (mprotect(bytesOf + dataPages * page, page, PROT_NONE) != 0) {
        munmap(base, length);
        return nullptr;
    }
    AVBufferRef *buffer = av_buffer_create(
        bytesOf + dataPages * page - bytes, bytes,
        [](void *opaque, uint8_t *) {
            auto *m = static_cast<Mapping *>(opaque);
            munmap(m->base, m->length);
            delete m;
        },
        new Mapping{base, length}, AV_BUFFER_FLAG_READONLY);
    if (!buffer)
        munmap(base, length);
    return buffer;
}

struct Shape {
    const char *name;
    AVPixelFormat format;
    int width;
    int height;
    int padding; // bytes after each row of every plane
};

struct Yuv {
    uint8_t y, u, v;
};

// A frame of one colour in guarded planes of exactly (rows - 1) strides and one row, and
// `tail` bytes after it.
VideoFrame guardedFrame(const Shape &s, Yuv colour, size_t tail = 0)
{
    const bool nv12 = s.format == AV_PIX_FMT_NV12;
    AVFrame *f = av_frame_alloc();
    f->format = s.format;
    f->width = s.width;
    f->height = s.height;
    f->colorspace = AVCOL_SPC_SMPTE170M;
    f->color_range = AVCOL_RANGE_MPEG;
    const int chromaWidth = (s.width + 1) / 2;
    const int chromaHeight = (s.height + 1) / 2;
    bool made = true;
    for (int p = 0; p < (nv12 ? 2 : 3); ++p) {
        const int rowBytes = p == 0 ? s.width : (nv12 ? 2 * chromaWidth : chromaWidth);
        const int rows = p == 0 ? s.height : chromaHeight;
        const int stride = rowBytes + s.padding;
        f->buf[p] = guardedBuffer(size_t(stride) * size_t(rows - 1) + size_t(rowBytes) + tail);
        if (!f->buf[p]) {
            made = false;
            break;
        }
        uint8_t *data = f->buf[p]->data;
        f->data[p] = data;
        f->linesize[p] = stride;
        const uint8_t value = p == 0 ? colour.y : p == 1 ? colour.u : colour.v;
        for (int row = 0; row < rows; ++row) {
            uint8_t *line = data + size_t(row) * size_t(stride);
            for (int x = 0; x < rowBytes; ++x)
                line[x] = p == 1 && nv12 ? (x % 2 ? colour.v : colour.u) : value;
            std::memset(line + rowBytes, 255 - value, row < rows - 1 ? size_t(s.padding) : tail);
        }
    }
    VideoFrame frame = made ? VideoFrame::reference(f) : VideoFrame();
    av_frame_free(&f);
    return frame;
}

QColor expectedColour(Yuv c)
{
    const auto m = VideoFrame::yuvToRgb(VideoFrame::Matrix::Bt601, false);
    const float in[4] = {c.y / 255.f, c.u / 255.f, c.v / 255.f, 1};
    int rgb[3];
    for (int row = 0; row < 3; ++row) {
        float sum = 0;
        for (int column = 0; column < 4; ++column)
            sum += m[size_t(column * 4 + row)] * in[column];
        rgb[row] = std::clamp(int(std::lround(sum * 255)), 0, 255);
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

// Whether the picture inside the surface's border shows `colour` all over (a 5 x 5 grid clear
// of the rounded corners).
bool showsEverywhere(const QImage &shot, const QRectF &box, const QColor &colour)
{
    if (shot.isNull())
        return false;
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) {
            const QPointF at(box.left() + box.width() * (0.1 + 0.8 * (i - 1) / 4),
                             box.top() + box.height() * (0.1 + 0.8 * (j - 1) / 4));
            const QColor c = shot.pixelColor(at.toPoint());
            if (std::abs(c.red() - colour.red()) > 3 || std::abs(c.green() - colour.green()) > 3
                || std::abs(c.blue() - colour.blue()) > 3)
                return false;
        }
    }
    return true;
}

struct Scene {
    QQuickWindow window;
    QQuickItem container{window.contentItem()};
    VideoSurface *surface = nullptr;

    Scene()
    {
        window.resize(300, 300);
        container.setSize({300, 300});
        window.show();
        surface = new VideoSurface(&container);
    }
    void show(const VideoFrame &frame)
    {
        surface->showFrame(frame);
        surface->applyLayout(VideoLayout::place(container.size(), frame.size()));
    }
};

const Shape Shapes[] = {
    {"planar 1 x 1", AV_PIX_FMT_YUV420P, 1, 1, 0},
    {"planar 2 x 2", AV_PIX_FMT_YUV420P, 2, 2, 0},
    {"planar odd 33 x 17, rows packed", AV_PIX_FMT_YUV420P, 33, 17, 0},
    {"planar odd 33 x 17, padded rows", AV_PIX_FMT_YUV420P, 33, 17, 31},
    {"planar 864 x 1920, 64-byte strides", AV_PIX_FMT_YUV420P, 864, 1920, 32},
    {"planar 1920 x 864 (turned)", AV_PIX_FMT_YUV420P, 1920, 864, 0},
    {"planar 1080 x 2400, 36 bytes of padding", AV_PIX_FMT_YUV420P, 1080, 2400, 36},
    {"planar 64 x 8, rows of 4n bytes at an odd stride", AV_PIX_FMT_YUV420P, 64, 8, 3},
    {"NV12 1 x 1", AV_PIX_FMT_NV12, 1, 1, 0},
    {"NV12 odd 35 x 19, rows packed", AV_PIX_FMT_NV12, 35, 19, 0},
    {"NV12 odd 35 x 19, padded rows", AV_PIX_FMT_NV12, 35, 19, 28},
    {"NV12 864 x 1920, 64-byte strides", AV_PIX_FMT_NV12, 864, 1920, 32},
    {"NV12 64 x 8, an odd stride", AV_PIX_FMT_NV12, 64, 8, 3},
};

} // namespace

TEST(PlaneUpload, EachShapeIsDrawnFromItsPlanesAlone)
{
    Scene scene;
    int index = 0;
    for (const Shape &shape : Shapes) {
        SCOPED_TRACE(shape.name);
        // A colour of its own for each shape, so that a grab shows this frame, not the last.
        const Yuv colour{uint8_t(60 + 12 * index), uint8_t(200 - 9 * index), uint8_t(70 + 11 * index)};
        ++index;
        VideoFrame frame = guardedFrame(shape, colour);
        ASSERT_FALSE(frame.isNull());
        scene.show(frame);
        frame = {}; // the surface's reference is the only one now
        const QColor expected = expectedColour(colour);
        QImage shot;
        EXPECT_TRUE(spinUntil([&] {
            shot = scene.window.grabWindow();
            return scene.surface->drawsPlanes()
                && showsEverywhere(shot, scene.surface->clientRect().adjusted(3, 3, -3, -3), expected);
        }, 30s)) << "expected " << expected.name().toStdString() << ", the centre shows "
                 << (shot.isNull() ? "nothing" : shot.pixelColor(shot.rect().center()).name().toStdString());
    }
}

// Frames replaced faster than the window draws, of changing sizes, then the window closed
// with a frame still waiting for its upload: each frame's memory goes the moment the surface
// lets go of it.
TEST(PlaneUpload, FramesReplacedAndDroppedMidDrawingAreNotReadAfterwards)
{
    for (int round = 0; round < 2; ++round) {
        Scene scene;
        std::atomic<quint64> swaps = 0;
        QObject::connect(&scene.window, &QQuickWindow::frameSwapped, &scene.window, [&] { ++swaps; },
                         Qt::DirectConnection);
        for (int i = 0; i < 60; ++i) {
            const Shape &shape = Shapes[size_t(i) % std::size(Shapes)];
            scene.show(guardedFrame(shape, {uint8_t(40 + i), 128, uint8_t(200 - i)}));
            if (i % 3 == 0)
                QCoreApplication::processEvents();
        }
        // The last frames' update waits for the event loop: a swap comes after this.
        const quint64 before = swaps;
        ASSERT_TRUE(spinUntil([&] { return swaps > before; }, 30s)) << "the window keeps drawing";
        if (round == 0) {
            // The surface goes first, with its last frame handed over and maybe not uploaded.
            scene.show(guardedFrame({"", AV_PIX_FMT_YUV420P, 864, 1920, 32}, {90, 90, 90}));
            scene.surface->detach();
        } else {
            scene.show(guardedFrame({"", AV_PIX_FMT_NV12, 864, 1920, 32}, {90, 90, 90}));
        }
        // The window goes at the end of the scope.
    }
}

// The CPU conversion (the software backend, screenshots), whose vector code reads a little
// past a plane's end: planes with no room after them (0 bytes), and with the room the
// decoder's frames have at the least (64).
TEST(PlaneUpload, CpuConversionReadsThePlanesAlone)
{
    for (const size_t tail : {size_t(0), size_t(64)}) {
        int index = 0;
        for (const Shape &shape : Shapes) {
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(tail) + " bytes after the planes");
            const Yuv colour{uint8_t(60 + 12 * index), uint8_t(200 - 9 * index), uint8_t(70 + 11 * index)};
            ++index;
            const QImage image = guardedFrame(shape, colour, tail).toImage();
            ASSERT_EQ(image.size(), QSize(shape.width, shape.height));
            const QColor expected = expectedColour(colour);
            EXPECT_TRUE(showsEverywhere(image, QRectF(image.rect()).adjusted(0, 0, -1, -1), expected))
                << "expected " << expected.name().toStdString() << ", shows "
                << image.pixelColor(image.rect().center()).name().toStdString();
        }
    }
}
