// The title bar's calls to the window: reading and toggling always-on-top, closing, and the
// mouse-leave watcher's edge test and actions.
#include "support/run_task.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/fake_window_host.h"
#include "ui/mouse_leave_watcher.h"
#include "ui/top_nav_bar_controller.h"

#include <QEvent>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::ui;
using namespace vexmira::test;

namespace {

struct Fixture {
    std::shared_ptr<FakeWindowHost::State> host = std::make_shared<FakeWindowHost::State>();
    FakeWindowHost windowHost{host};
    AppearanceSettings settings{nullptr};
    QWindow window;
    TopNavBarController bar{settings, windowHost};

    Fixture()
    {
        window.resize(375, 667);
        host->window = &window;
    }
};

TEST(TopNavBarController, PinnedFollowsTheHostOnlyWhenItAgrees)
{
    Fixture f;
    f.host->alwaysOnTop = true;
    f.bar.start(&f.window);
    ASSERT_TRUE(spinUntil([&] { return f.bar.pinned(); }));

    f.host->refuseSet = "window.set_always_on_top refused";
    f.bar.togglePin();
    ASSERT_TRUE(spinUntil([&] { return f.host->calls.contains("set_always_on_top 0"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.bar.pinned()) << "a refusal keeps the old value";

    f.host->refuseSet.reset();
    f.bar.togglePin();
    ASSERT_TRUE(spinUntil([&] { return !f.bar.pinned(); }));
    EXPECT_FALSE(f.host->alwaysOnTop);
}

TEST(TopNavBarController, AnUnreadableFlagLeavesPinnedFalse)
{
    Fixture f;
    f.host->alwaysOnTop = true;
    f.host->refuseRead = "no window";
    f.bar.start(&f.window);
    ASSERT_TRUE(spinUntil([&] { return f.host->calls.contains("is_always_on_top"); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.bar.pinned());
}

TEST(MouseLeaveWatcher, OnlyALeaveAcrossAnEdgeCounts)
{
    const QSizeF size(375, 667);
    const struct {
        QPointF pos;
        bool across;
    } cases[] = {
        {{-1, 300}, true},  {{0, 300}, true},    {{375, 300}, true}, {{400, 300}, true},
        {{100, -5}, true},  {{100, 0}, true},    {{100, 667}, true}, {{100, 900}, true},
        {{1, 1}, false},    {{374, 666}, false}, {{187, 20}, false}, {{187, 400}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos.x() << "," << c.pos.y());
        EXPECT_EQ(MouseLeaveWatcher::isAcrossEdge(c.pos, size), c.across);
    }
}

TEST(MouseLeaveWatcher, ActsOnlyWhileSwitchedOn)
{
    Fixture f;
    f.window.show();
    f.bar.start(&f.window);
    MouseLeaveWatcher &watcher = f.bar.mouseLeaveWatcher();
    EXPECT_FALSE(watcher.isListening()) << "armed with the switch, which starts off";

    watcher.handleLeave({-3, 100});
    EXPECT_FALSE(f.host->calls.contains("close"));

    f.settings.setAutoMinimizeOnMouseLeave(true);
    EXPECT_TRUE(watcher.isListening()) << "re-armed on every change of the switch";
    watcher.handleLeave({100, 200}); // onto something inside the window
    EXPECT_FALSE(f.host->calls.contains("close"));
    watcher.handleLeave({100, 700});
    ASSERT_TRUE(spinUntil([&] { return !f.window.isVisible(); }));

    // "transparent": the video fades to the lowest opacity over a transparent background.
    f.settings.setMouseLeaveAction("transparent");
    f.host->calls.clear();
    watcher.handleLeave({-1, 10});
    EXPECT_EQ(f.settings.windowOpacity(), 10);
    EXPECT_TRUE(f.settings.useTransparentBackground());
    EXPECT_FALSE(f.host->calls.contains("close"));

    f.settings.setAutoMinimizeOnMouseLeave(false);
    EXPECT_FALSE(watcher.isListening());
    f.bar.stop();
    f.settings.setAutoMinimizeOnMouseLeave(true);
    EXPECT_FALSE(watcher.isListening()) << "the title bar has gone";
}

TEST(MouseLeaveWatcher, ARefusedCloseKeepsTheWindow)
{
    Fixture f;
    f.window.show();
    f.host->refuseClose = "refused";
    f.settings.setAutoMinimizeOnMouseLeave(true);
    f.bar.start(&f.window);
    f.bar.mouseLeaveWatcher().handleLeave({500, 10});
    ASSERT_TRUE(spinUntil([&] { return f.host->calls.contains("close"); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.window.isVisible());
}

} // namespace
