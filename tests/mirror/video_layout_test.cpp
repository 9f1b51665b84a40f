#include "mirror/video_layout.h"

#include <gtest/gtest.h>

using namespace vexmira::mirror;

TEST(VideoLayout, FitsWithTheAspectRatioAndCentres)
{
    struct Case {
        const char *name;
        QSizeF container;
        QSize frame;
        QSizeF picture;
    };
    const Case cases[] = {
        {"portrait phone in the small window", {406, 906}, {1080, 2400}, {400, 400.0 * 2400 / 1080}},
        {"landscape video enlarged to the width", {2560, 1440}, {1920, 864}, {2554, 2554.0 * 864 / 1920}},
        {"height is the limit", {1000, 406}, {1080, 2400}, {400.0 * 1080 / 2400, 400}},
        {"exact fit with the border", {406, 406}, {400, 400}, {400, 400}},
        {"small frame enlarged", {406, 906}, {100, 50}, {400, 200}},
        {"large window, portrait phone", {1206, 1806}, {1080, 2400}, {1800.0 * 1080 / 2400, 1800}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VideoLayout l = VideoLayout::place(c.container, c.frame);
        EXPECT_NEAR(l.picture.width(), c.picture.width(), 1e-9);
        EXPECT_NEAR(l.picture.height(), c.picture.height(), 1e-9);
        EXPECT_NEAR(l.outerBox.width(), c.picture.width() + 6, 1e-9);
        EXPECT_NEAR(l.outerBox.height(), c.picture.height() + 6, 1e-9);
        EXPECT_NEAR(l.outerBox.center().x(), c.container.width() / 2, 1e-9);
        EXPECT_NEAR(l.outerBox.center().y(), c.container.height() / 2, 1e-9);
        EXPECT_EQ(l.picture.center(), l.outerBox.center());
        EXPECT_NEAR(l.scale, c.picture.width() / c.frame.width(), 1e-9);
    }
}

TEST(VideoLayout, FirstLayoutCapsSixPixelsLessAndEmptySizesGiveNothing)
{
    const VideoLayout first = VideoLayout::place({406, 906}, {1080, 2400}, true);
    EXPECT_DOUBLE_EQ(first.outerBox.width(), 400);
    EXPECT_TRUE(VideoLayout::place({0, 906}, {1080, 2400}).outerBox.isEmpty());
    EXPECT_TRUE(VideoLayout::place({406, 906}, {0, 0}).outerBox.isEmpty());
}

TEST(VideoLayout, MapsPositionsClampedToTheOuterBox)
{
    const QRectF box(3, 5.55, 406, 894.9);
    const QSize video(1080, 2400);
    struct Case {
        const char *name;
        QPointF at;
        QPointF expected;
    };
    const Case cases[] = {
        {"top-left corner", {3, 5.55}, {0, 0}},
        {"bottom-right corner", {409, 900.45}, {1080, 2400}},
        {"left of and above", {-50, -1}, {0, 0}},
        {"beyond right and bottom", {5000, 5000}, {1080, 2400}},
        {"centre", {206, 452.999999}, {540, 1200}},
        {"left edge, beyond bottom", {3, 1000}, {0, 2400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF p = VideoLayout::clientPositionToDevicePosition(c.at, box, video);
        EXPECT_NEAR(p.x(), c.expected.x(), 1e-3);
        EXPECT_NEAR(p.y(), c.expected.y(), 1e-3);
    }
    EXPECT_EQ(VideoLayout::clientPositionToDevicePosition({1, 1}, QRectF(), video), QPointF());
}

// In full screen the canvas is as high as its container (border included), as wide as the
// picture's shape allows, centred; a picture wider than that fits the width instead.
TEST(VideoLayout, FullScreenFillsTheHeightOrElseTheWidth)
{
    struct Case {
        const char *name;
        QSizeF container;
        QSize frame;
        QRectF outer;
    };
    const Case cases[] = {
        // 864 x 1920 in 375 x 667: picture 661 high, 297.45 wide, plus the 3-pixel border.
        {"portrait in a portrait window", {375, 667}, {864, 1920}, {(375 - 303.45) / 2, 0, 303.45, 667}},
        {"small video enlarged", {1280, 1024}, {432, 960}, {(1280 - (1018 * 0.45 + 6)) / 2, 0, 1018 * 0.45 + 6, 1024}},
        {"landscape in a portrait window fits the width",
         {375, 667}, {1920, 864}, {0, (667 - (369 * 0.45 + 6)) / 2, 375, 369 * 0.45 + 6}},
    };
    for (const Case &c : cases) {
        const VideoLayout layout = VideoLayout::placeFullScreen(c.container, c.frame);
        EXPECT_NEAR(layout.outerBox.x(), c.outer.x(), 0.01) << c.name;
        EXPECT_NEAR(layout.outerBox.y(), c.outer.y(), 0.01) << c.name;
        EXPECT_NEAR(layout.outerBox.width(), c.outer.width(), 0.01) << c.name;
        EXPECT_NEAR(layout.outerBox.height(), c.outer.height(), 0.01) << c.name;
        EXPECT_EQ(layout.picture, layout.outerBox.adjusted(3, 3, -3, -3)) << c.name;
        EXPECT_NEAR(layout.scale, layout.picture.height() / c.frame.height(), 1e-9) << c.name;
    }
    EXPECT_TRUE(VideoLayout::placeFullScreen({0, 0}, {864, 1920}).outerBox.isEmpty());
    EXPECT_TRUE(VideoLayout::placeFullScreen({375, 667}, {}).outerBox.isEmpty());
}
