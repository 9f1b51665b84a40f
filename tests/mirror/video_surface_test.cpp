// The Qt Quick surface in a real window: frames shown at once, placed and framed.
#include "mirror/h264_clip.h"
#include "mirror/mirror_session.h"
#include "mirror/surface/video_surface.h"
#include "mirror/video_stream_decoder.h"
#include "support/run_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <atomic>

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

// Hidden (closed to the tray, or the mouse left it) the window draws nothing while frames keep
// coming; shown again it draws the newest of them.
TEST(VideoSurface, HiddenWindowDrawsNothingAndShowsTheNewestFrameAgain)
{
    registerQmlTypes();
    QQuickWindow window;
    window.resize(406, 906);
    QQuickItem container(window.contentItem());
    container.setSize({406, 906});
    window.show();
    std::atomic<int> syncs = 0;
    QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [&] { ++syncs; }, Qt::DirectConnection);

    MirrorSession session;
    session.setRendererContainer(&container);
    auto *surface = container.findChild<VideoSurface *>();
    ASSERT_TRUE(surface);
    const auto play = [&](const QString &source) {
        const H264Clip clip = H264Clip::make(source, 3, {});
        ASSERT_TRUE(clip.isValid()) << clip.error.toStdString();
        const quint64 before = surface->framesShown();
        for (const VideoPacket &p : clip.packets())
            session.decoder()->write(p);
        ASSERT_TRUE(spinUntil([&] { return surface->framesShown() == before + 3; }, 60s));
    };
    const auto centre = [&] {
        const QImage shot = window.grabWindow();
        return shot.isNull() ? QColor() : QColor(shot.pixel(203, 453));
    };
    play(QStringLiteral("color=c=0x2080e0:size=540x1200:rate=30"));
    surface->applyLayout(VideoLayout::place(container.size(), surface->pixelSize()));
    ASSERT_TRUE(spinUntil([&] { return surface->isOnScreen() && centre().blue() > 180; }, 30s));

    window.hide();
    ASSERT_TRUE(spinUntil([&] { return !surface->isOnScreen(); }, 10s));
    syncs = 0;
    play(QStringLiteral("color=c=0xe02020:size=540x1200:rate=30"));
    QCoreApplication::processEvents();
    EXPECT_EQ(syncs, 0) << "nothing is drawn while hidden";

    window.show();
    ASSERT_TRUE(spinUntil([&] { return window.isExposed() && surface->isOnScreen() && syncs > 0; }, 30s));
    const QColor shown = centre();
    EXPECT_GT(shown.red(), 180) << "the newest frame, decoded while hidden";
    EXPECT_LT(shown.blue(), 80);
    session.dispose();
}
