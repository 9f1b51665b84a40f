// The window's geometry as the user shapes it: clamping to the screens, resizing from each
// edge, the 1:1 size, and the geometry kept across starts.
#include "core/local_storage.h"
#include "ui/fake_window_host.h"
#include "ui/window_placement.h"

#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::ui;
using namespace vexmira::test;

TEST(WindowPlacement, ClampsIntoTheScreenItOverlapsMost)
{
    const QList<QRect> two{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    struct Case {
        const char *name;
        QRect wanted;
        QList<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"inside stays", {100, 100, 375, 667}, two, {100, 100, 375, 667}},
        {"half off the right of the second screen", {3000, 50, 400, 700}, two, {2800, 50, 400, 700}},
        {"mostly on the second screen", {1800, 10, 400, 700}, two, {1920, 10, 400, 700}},
        {"on a screen that is gone", {5000, 3000, 375, 667}, two, {1545, 373, 375, 667}},
        {"larger than the screen", {-50, -50, 4000, 3000}, two, {0, 0, 1920, 1040}},
        {"no screens", {5, 6, 7, 8}, {}, {5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::clampToScreens(c.wanted, c.screens), c.expected);
    }
}

TEST(WindowPlacement, ResizesFromTheDraggedEdgesDownToTheMinimum)
{
    const QRect start(100, 100, 400, 700);
    const QSize minimum(320, 600);
    struct Case {
        const char *name;
        Qt::Edges edges;
        QPoint travel;
        QRect expected;
    };
    const Case cases[] = {
        {"bottom-right grows", Qt::RightEdge | Qt::BottomEdge, {200, 300}, {100, 100, 600, 1000}},
        {"left edge moves the left side only", Qt::LeftEdge, {-50, 80}, {50, 100, 450, 700}},
        {"top edge down to the minimum", Qt::TopEdge, {0, 500}, {100, 200, 400, 600}},
        {"top-left shrinks both", Qt::LeftEdge | Qt::TopEdge, {30, 40}, {130, 140, 370, 660}},
        {"right edge below the minimum", Qt::RightEdge, {-300, 0}, {100, 100, 320, 700}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::resized(start, c.edges, c.travel, minimum), c.expected);
    }
}

namespace {

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeWindowHost::State> host = std::make_shared<FakeWindowHost::State>();
    FakeWindowHost windowHost{host};
    QWindow window;

    Fixture()
    {
        window.setGeometry(10, 20, 375, 667);
        host->window = &window;
    }
    QString storagePath() const { return dir.filePath("local-storage.json"); }
};

} // namespace

TEST(WindowPlacement, TheGeometryLeftIsRestoredAtTheNextStart)
{
    Fixture f;
    {
        LocalStorage storage(f.storagePath());
        WindowPlacement placement(f.windowHost, storage);
        placement.restore();
        EXPECT_TRUE(f.host->calls.isEmpty()) << "nothing stored: the system places the window";
        f.window.setGeometry(40, 50, 500, 800);
        placement.remember();
    }
    f.window.setGeometry(0, 0, 375, 667);
    LocalStorage storage(f.storagePath());
    WindowPlacement placement(f.windowHost, storage);
    placement.restore();
    EXPECT_EQ(f.window.geometry(), QRect(40, 50, 500, 800));

    for (const char *bad : {"not json", R"({"x":1,"y":2,"width":0,"height":5})", R"({"x":1})"}) {
        SCOPED_TRACE(bad);
        storage.setItem("vexmira:window-geometry", bad);
        f.host->calls.clear();
        placement.restore();
        EXPECT_TRUE(f.host->calls.isEmpty());
    }
}

TEST(WindowPlacement, ActualSizeFitsThePictureAtOnePixelPerVideoPixel)
{
    Fixture f;
    LocalStorage storage(f.storagePath());
    WindowPlacement placement(f.windowHost, storage);
    // The video area is 200 x 200 of a 300 x 300 window; a 100 x 150 picture at ratio 1
    // needs 106 x 156 with its border, so the window shrinks to fit it snugly.
    f.window.setGeometry(10, 20, 300, 300);
    placement.showPictureAtPixelSize(QSizeF(200, 200), QSize(100, 150), 1.0);
    EXPECT_EQ(f.window.geometry(), QRect(10, 20, 206, 256));
    EXPECT_TRUE(placement.pictureAtPixelSize());
    // A toggle: the second press puts the window back as it was.
    placement.showPictureAtPixelSize(QSizeF(100, 150), QSize(100, 150), 1.0);
    EXPECT_EQ(f.window.geometry(), QRect(10, 20, 300, 300));
    EXPECT_FALSE(placement.pictureAtPixelSize());
    // At ratio 2 the picture takes half as many logical pixels.
    placement.showPictureAtPixelSize(QSizeF(200, 200), QSize(200, 300), 2.0);
    EXPECT_EQ(f.window.geometry(), QRect(10, 20, 206, 256));
    // Resizing by hand ends 1:1 where the window is.
    placement.resizeBy(Qt::RightEdge, QRect(10, 20, 206, 256), QPointF(10, 0), QSize(100, 100));
    EXPECT_FALSE(placement.pictureAtPixelSize());
    EXPECT_EQ(f.window.geometry(), QRect(10, 20, 216, 256));
}

TEST(WindowPlacement, ActualSizeNeverOutgrowsTheUsableArea)
{
    const struct {
        const char *name;
        QRect window;
        QSizeF container, wanted;
        QRect area, expected;
    } cases[] = {
        // A tall phone on a 1280 x 1000 usable area: the picture as tall as fits, its shape
        // kept (chrome 95 x 67: 1000 - 67 = 933 high, 933 * 1086 / 2346 = 432 wide), the
        // window moved up and left so that all of it, title bar first, stays inside.
        {"tall phone", {900, 500, 375, 667}, {280, 600}, {1086, 2346}, {0, 0, 1280, 1000}, {753, 0, 527, 1000}},
        // Fits: exactly one pixel per video pixel, top-left corner kept.
        {"small phone", {100, 100, 375, 667}, {280, 600}, {326, 646}, {0, 0, 1280, 1000}, {100, 100, 421, 713}},
        // An area that does not start at the origin (a panel above): the top stays below it.
        {"panel above", {100, 10, 375, 667}, {280, 600}, {326, 646}, {0, 40, 1280, 984}, {100, 40, 421, 713}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect r = WindowPlacement::pixelSizeGeometry(c.window, c.container, c.wanted, c.area);
        EXPECT_EQ(r, c.expected);
        EXPECT_TRUE(c.area.contains(r));
    }
}
