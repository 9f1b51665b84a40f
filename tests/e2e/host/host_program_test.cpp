// The whole program under its own X server with a tray host: the window, closing, the tray
// menu, exit status and two instances.
#include "support/program_fixture.h"

using namespace vexmira::test;

namespace {
TEST_F(HostProgramTest, CloseHidesTheTrayBringsItBackAndQuitEndsWithStatusZero)
{
    Program program(display);
    std::optional<XWindow> shown;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return trayIcons(display).size() == 1; }));
    const XWindow window = *shown;
    EXPECT_TRUE(display.run("xprop", {"-id", window.id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(display.run("xprop", {"-id", window.id, "WM_NAME"}).contains("\"Vexmira\""));

    // No window manager runs here: send what one sends for Alt+F4.
    X11TestClient x(display.name().toLatin1().constData());
    x.sendDeleteWindow(window.id.toUInt());
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).isEmpty(); }));
    EXPECT_TRUE(program.running());
    const std::optional<XWindow> trayIcon = only(trayIcons(display));
    ASSERT_TRUE(trayIcon);

    // A left click on the icon shows the window again, where it was.
    const QPoint icon = trayIcon->geometry.center();
    click(display, icon, 1);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }));
    EXPECT_EQ(shown->geometry, window.geometry);
    // The left click opens the menu too; a click on the bare desktop closes it.
    PrivateDisplay::waitFor([&] { return trayMenu(display).has_value(); }, 5000);
    click(display, QPoint(800, 300), 1);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return !trayMenu(display); }));

    // The right button opens the menu; its second item is "退出".
    click(display, icon, 3);
    std::optional<XWindow> menu;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (menu = trayMenu(display)).has_value(); }));
    const QRect m = menu->geometry;
    click(display, QPoint(m.center().x(), m.top() + m.height() * 3 / 4), 1);
    const std::optional<int> status = program.exitStatus();
    ASSERT_TRUE(status.has_value()) << program.console().toStdString();
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return trayIcons(display).isEmpty(); }));
}

TEST_F(HostProgramTest, ShowItemBringsBackTheHiddenWindow)
{
    Program program(display);
    std::optional<XWindow> shown;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return trayIcons(display).size() == 1; }));
    const XWindow window = *shown;
    X11TestClient x(display.name().toLatin1().constData());
    x.sendDeleteWindow(window.id.toUInt());
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).isEmpty(); }));

    const std::optional<XWindow> trayIcon = only(trayIcons(display));
    ASSERT_TRUE(trayIcon);
    click(display, trayIcon->geometry.center(), 3);
    std::optional<XWindow> menu;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (menu = trayMenu(display)).has_value(); }));
    const QRect m = menu->geometry;
    click(display, QPoint(m.center().x(), m.top() + m.height() / 4), 1);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }));
    EXPECT_EQ(shown->geometry, window.geometry);
    EXPECT_EQ(shown->id, window.id);
    EXPECT_TRUE(program.running());
}

TEST_F(HostProgramTest, TwoInstancesRunIndependently)
{
    Program first(display);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).size() == 1; }));
    Program second(display);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).size() == 2; }));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return trayIcons(display).size() == 2; }));
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    QStringList pids;
    for (const XWindow &w : mainWindows(display))
        pids << display.run("xdotool", {"getwindowpid", w.id});
    EXPECT_NE(pids[0], pids[1]);
}

} // namespace
