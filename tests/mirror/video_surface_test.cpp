// The Qt Quick surface in a real window: frames shown at once, placed and framed.
#include "mirror/h264_clip.h"
#include "mirror/mirror_session.h"
#include "mirror/surface/video_surface.h"
#include "mirror/video_stream_decoder.h"
#include "phonesim/frame_stamp.h"
#include "support/run_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

using namespace std::chrono_literals;
using namespace vexmira::mirror;
using vexmira::test::H264Clip;
using vexmira::test::spinUntil;

TEST(VideoSurface, ShowsFramesCentredScaledDownAndFramed)
{
    registerQmlTypes();
    QQuickWindow window;
    window.resize(406, 906);
    window.setColor(Qt::white);
    QQuickItem container(window.contentItem());
    container.setSize({406, 906});
    window.show();

    MirrorSession session;
    session.setRendererContainer(&container);
    auto *surface = container.findChild<VideoSurface *>();
    ASSERT_TRUE(surface) << "the session puts a VideoSurface into a Qt Quick container";

    const H264Clip clip = H264Clip::make(QStringLiteral("color=c=0x2080e0:size=540x1200:rate=30"), 3, {});
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    for (const VideoPacket &p : clip.packets())
        session.decoder()->write(p);
    ASSERT_TRUE(spinUntil([&] { return surface->framesShown() == 3; }, 60s));
    EXPECT_EQ(surface->pixelSize(), QSize(540, 1200));

    // Without a server the session knows no video size and does not lay out; the
    // placement it would apply is applied here directly.
    surface->applyLayout(VideoLayout::place(container.size(), surface->pixelSize()));
    EXPECT_DOUBLE_EQ(surface->width(), 406);
    EXPECT_NEAR(surface->height(), 400.0 * 1200 / 540 + 6, 1e-9);
    EXPECT_NEAR(surface->y() + surface->height() / 2, 453, 1e-9);

    QImage shot;
    ASSERT_TRUE(spinUntil([&] {
        shot = window.grabWindow();
        return !shot.isNull() && QColor(shot.pixel(203, 453)).blue() > 180;
    }, 30s)) << "the picture shows in the window";
    const QRectF box = surface->clientRect();
    const QColor picture = shot.pixel(203, 453);
    EXPECT_NEAR(picture.red(), 0x20, 24);
    EXPECT_NEAR(picture.green(), 0x80, 24);
    const QColor border = shot.pixel(int(box.left()) + 1, int(box.center().y()));
    EXPECT_NEAR(border.red(), 0x30, 8);
    EXPECT_NEAR(border.blue(), 0x33, 8);
    // The very corner lies outside the 16-pixel rounding: the window's white shows.
    const QColor corner = shot.pixel(int(box.left()) + 1, int(box.top()) + 1);
    EXPECT_GT(corner.red(), 200) << "rounded corners";

    session.dispose();
    EXPECT_FALSE(surface->picture().isNull()) << "the last picture stays after the session";
}

namespace {
// Pictures numbered by the stamp the simulated phone draws into its frames, in one stream
// without key frames after the first (each picture builds on the last, as a phone's do).
H264Clip stampedClip(int frames)
{
    QList<QImage> pictures;
    for (int i = 0; i < frames; ++i) {
        QImage picture(320, 720, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 37 % 360, 200, 200));
        vexmira::phonesim::FrameStamp{uint32_t(i), 0, 0}.drawInto(picture);
        pictures.append(picture);
    }
    return H264Clip::fromPictures(pictures, {"-g", "1000", "-qp", "12"});
}
} // namespace

// Hidden (closed to the tray, or the mouse left it) the window draws nothing and the decoder
// only keeps up while the phone's picture changes; shown again, the first new picture it
// presents is the newest.
TEST(VideoSurface, HiddenWindowDrawsNothingAndShowsTheNewestPictureAtOnceWhenShown)
{
    registerQmlTypes();
    QQuickWindow window;
    window.resize(406, 906);
    QQuickItem container(window.contentItem());
    container.setSize({406, 906});
    window.show();

    MirrorSession session;
    session.setRendererContainer(&container);
    auto *surface = container.findChild<VideoSurface *>();
    ASSERT_TRUE(surface);
    // The stamp of the picture each window frame presented, in order.
    std::mutex lock;
    std::optional<quint32> synced;
    QList<quint32> presented;
    std::atomic<int> syncs = 0;
    QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [&] {
        ++syncs; // the main thread waits here: the surface's picture is the one drawn
        const QImage picture = surface->picture();
        const auto stamp = picture.isNull() ? std::nullopt
            : vexmira::phonesim::FrameStamp::read(picture.constBits(), picture.width(), picture.height(),
                                                  int(picture.bytesPerLine()), 4);
        std::lock_guard guard(lock);
        synced = stamp ? std::optional(stamp->frameNumber) : std::nullopt;
    }, Qt::DirectConnection);
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        std::lock_guard guard(lock);
        if (synced)
            presented.append(*synced);
    }, Qt::DirectConnection);
    const auto presentedSince = [&](qsizetype from) {
        std::lock_guard guard(lock);
        return presented.mid(from);
    };

    const H264Clip clip = stampedClip(30);
    ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
    const QList<VideoPacket> packets = clip.packets();
    ASSERT_EQ(packets.size(), 31);
    for (int i = 0; i <= 5; ++i) // the configuration and pictures 0 to 4
        session.decoder()->write(packets[i]);
    ASSERT_TRUE(spinUntil([&] { return surface->framesShown() == 5; }, 60s));
    surface->applyLayout(VideoLayout::place(container.size(), surface->pixelSize()));
    ASSERT_TRUE(spinUntil([&] { return presentedSince(0).contains(4); }, 30s)) << "the stamps read back";

    window.hide();
    ASSERT_TRUE(spinUntil([&] { return !surface->isOnScreen(); }, 10s));
    syncs = 0;
    int batches = 0; // units go to the decoder thread in batches (only on a slow machine here)
    const auto counting = QObject::connect(session.decoder(), &VideoStreamDecoder::unitSubmitted, [&] { ++batches; });
    for (int i = 6; i <= 30; ++i) // pictures 5 to 29
        session.decoder()->write(packets[i]);
    QObject::disconnect(counting);
    ASSERT_TRUE(spinUntil([&] { return session.decoder()->unitsInFlight() == 0; }, 30s));
    QCoreApplication::processEvents();
    EXPECT_EQ(syncs, 0) << "nothing is drawn while hidden";
    if (batches == 0)
        EXPECT_EQ(session.decoder()->unitsHeld(), 25) << "the decoder only keeps up: the units wait";
    EXPECT_EQ(surface->framesShown(), 5u + quint64(batches)) << "at most a picture a batch for a hidden surface";

    const qsizetype before = presentedSince(0).size();
    const quint64 held = session.decoder()->unitsHeld() > 0 ? 1 : 0;
    window.show();
    ASSERT_TRUE(spinUntil([&] { return presentedSince(before).contains(29); }, 30s));
    // The window first presents again what it held (its exposure, before the held units are
    // decoded); the next picture it presents is the newest, none of those between.
    QList<quint32> after = presentedSince(before);
    while (!after.isEmpty() && after.first() == 4)
        after.removeFirst();
    QStringList order;
    for (quint32 stamp : presentedSince(before))
        order << QString::number(stamp);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.first(), 29u) << "presented after showing: " << order.join(u' ').toStdString();
    EXPECT_EQ(surface->framesShown(), 5u + quint64(batches) + held) << "only the newest of those that came while hidden";
    session.dispose();
}
