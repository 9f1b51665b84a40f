// The host's window, its typed interfaces as the program binds them, and the tray, in process
// under an X server.
#include "core/error.h"
#include "host/global_hotkey_service.h"
#include "host/host_shell.h"
#include "host/interface_loader.h"
#include "host/main_window.h"
#include "host/tray_icon.h"
#include "support/run_task.h"
#include "settle.h"
#include "ui/window_host.h"
#include "support/x11_test_client.h"

#include <QAction>
#include <QMenu>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::host;
using vexmira::test::spinUntil;

namespace {

// Drives a real host shell and its main window on an X server and checks how they answer to the
// window system, the tray menu and the typed window interface. The fixture builds a fresh shell
// for each test, loads the fallback root and starts it, then waits until the window is exposed and
// the tray step is over. Tests act on the window directly, through the interface made from it,
// whose tasks ask() runs to their end, or through the tray's menu handler. Where an effect comes
// back from the X server later than the call, the test waits for it with spinUntil.
const QUrl kFallbackRoot(QStringLiteral("qrc:/vexmira/host/qml/FallbackRoot.qml"));

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell = std::make_unique<HostShell>();
        windowHost = windowHostFor(shell->window());
        shell->load(kFallbackRoot);
        shell->start();
        // A fatal failure in SetUp keeps the test body from running, so no test works on a window
        // that never appeared. TearDown still runs.
        ASSERT_TRUE(spinUntil([&] { return shell->window().isExposed(); }));
        // The tray step follows the first frame; where there is no tray it changes how the
        // window closes, which the tests below set themselves.
        ASSERT_TRUE(spinUntil([&] { return shell->isTraySettled(); }));
    }
    void TearDown() override
    {
        // The interface was made from the shell's window, so it goes first, in reverse order of
        // creation.
        windowHost.reset();
        shell.reset();
    }

    MainWindow &window() { return shell->window(); }
    // The text a call of the window's typed interface failed with, or empty.
    template<typename Call>
    static QString failure(Call call)
    {
        try {
            call();
        } catch (const Error &e) {
            return e.message();
        }
        return {};
    }

    std::unique_ptr<HostShell> shell;
    std::unique_ptr<ui::WindowHost> windowHost;
};

TEST_F(HostWindowTest, WindowHasTheFixedConfiguration)
{
    EXPECT_EQ(window().title(), "Vexmira");
    EXPECT_EQ(window().objectName(), "main");
    EXPECT_EQ(window().size(), QSize(375, 667));
    EXPECT_EQ(window().minimumSize(), QSize(320, 640));
    EXPECT_TRUE(window().flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window().flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window().isVisible());
    // A clear colour with alpha 0 lets the desktop through only if the surface has an alpha
    // channel as well, so the two are checked together.
    EXPECT_EQ(window().color().alpha(), 0);
    EXPECT_EQ(window().format().alphaBufferSize(), 8);
    EXPECT_FALSE(window().icon().isNull());
}

TEST_F(HostWindowTest, UnpaintedPixelsAreTransparent)
{
    const QImage frame = window().grabWindow();
    ASSERT_FALSE(frame.isNull());
    // The fallback root paints only its centre; the corners show the desktop.
    for (QPoint p : {QPoint(2, 2), QPoint(frame.width() - 3, frame.height() - 3),
                     QPoint(2, frame.height() - 3)})
        EXPECT_EQ(qAlpha(frame.pixel(p)), 0) << p.x() << "," << p.y();
    // At scale 1 the frame is 375 by 667, so this point is (187, 313): 375 / 2 = 187, and 667 / 2
    // = 333 less 20. Any alpha above 0 passes, so translucent painting counts as painted.
    const QPoint centre(frame.width() / 2, frame.height() / 2 - 20);
    EXPECT_GT(qAlpha(frame.pixel(centre)), 0);
}

TEST_F(HostWindowTest, SkipTaskbarHintFollowsTheCloseMode)
{
    test::X11TestClient x;
    ASSERT_TRUE(x.ok());
    const auto id = static_cast<xcb_window_t>(window().winId());
    // The hint is made to appear first, so that its absence further down is a change and not just
    // the state the window started in.
    window().setCloseMinimizes(false);
    EXPECT_TRUE(spinUntil([&] { return x.netWmState(id).contains("_NET_WM_STATE_SKIP_TASKBAR"); }));
    // Without a tray the window keeps its taskbar button.
    window().setCloseMinimizes(true);
    EXPECT_TRUE(spinUntil([&] { return !x.netWmState(id).contains("_NET_WM_STATE_SKIP_TASKBAR"); }));
}

TEST_F(HostWindowTest, EveryCloseRequestHidesAndShowBringsItBackUnchanged)
{
    window().setCloseMinimizes(false);
    EXPECT_TRUE(failure([&] { windowHost->setAlwaysOnTop(true); }).isEmpty());
    window().setPosition(40, 30);
    const QRect before = window().geometry();
    QQuickItem *root = window().rootObject();
    test::X11TestClient x;
    ASSERT_TRUE(x.ok());

    using Close = std::function<void()>;
    const std::vector<std::pair<const char *, Close>> closes{
        {"window manager's WM_DELETE_WINDOW",
         [&] { x.sendDeleteWindow(static_cast<xcb_window_t>(window().winId())); }},
        {"QWindow::close", [&] { window().close(); }},
        {"the interface's close", [&] { EXPECT_TRUE(failure([&] { windowHost->closeWindow(); }).isEmpty()); }},
    };
    for (const auto &[name, close] : closes) {
        QSignalSpy intercepted(&window(), &MainWindow::closeIntercepted);
        close();
        EXPECT_TRUE(spinUntil([&] { return !window().isVisible(); })) << name;
        EXPECT_EQ(intercepted.count(), 1) << name;
        shell->tray().handleMenuItem("show");
        EXPECT_TRUE(spinUntil([&] { return window().isVisible(); })) << name;
        EXPECT_EQ(window().rootObject(), root) << name;
        EXPECT_EQ(window().geometry(), before) << name;
        EXPECT_TRUE(window().isAlwaysOnTop()) << name;
    }
}

TEST_F(HostWindowTest, WithoutATrayCloseMinimizesInsteadOfHiding)
{
    window().setCloseMinimizes(true);
    window().close();
    // Qt still reports a minimized window as visible, so this tells minimizing from hiding, and
    // the next check tells it from a close that did nothing.
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(window().windowStates() & Qt::WindowMinimized);
}

TEST_F(HostWindowTest, TrayMenuHasShowThenQuit)
{
    TrayIcon &tray = shell->tray();
    EXPECT_EQ(tray.objectName(), "main-tray");
    EXPECT_EQ(tray.icon().toolTip(), "Vexmira");
    EXPECT_FALSE(tray.icon().icon().isNull());
    EXPECT_EQ(tray.icon().contextMenu(), &tray.menu());
    const QList<QAction *> items = tray.menu().actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "显示窗口");
    // The data holds the same ids that the other tests pass to handleMenuItem().
    EXPECT_EQ(items[0]->data().toString(), "show");
    EXPECT_EQ(items[1]->text(), "退出");
    EXPECT_EQ(items[1]->data().toString(), "quit");
    for (QAction *a : items) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
}

TEST_F(HostWindowTest, QuitItemRequestsExitOnceAndOtherItemsNothing)
{
    QSignalSpy exits(shell.get(), &HostShell::exitRequested);
    // The unknown id goes first, while no exit has been requested, so a request caused by it could
    // not be mistaken for that of the quit item.
    shell->tray().handleMenuItem("unknown");
    EXPECT_EQ(exits.count(), 0);
    EXPECT_TRUE(window().isVisible());
    shell->tray().handleMenuItem("quit");
    shell->tray().handleMenuItem("quit");
    EXPECT_EQ(exits.count(), 1);
    // The icon leaves the notification area once the exit has run.
    EXPECT_TRUE(spinUntil([&] { return !shell->tray().isVisible(); }));
}

TEST_F(HostWindowTest, RefusalsChangeNothing)
{
    GlobalHotkeyService &hotkeys = shell->hotkeys();
    if (hotkeys.registerHotkey("Ctrl+Shift+F7") <= 0)
        FAIL() << "the hotkey service registers nothing";
    try {
        hotkeys.unregisterAll();
        ADD_FAILURE() << "unregister all was accepted";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("not allowed")) << e.message().toStdString();
    }
    EXPECT_TRUE(hotkeys.isRegistered("ctrl+shift+f7"));
    hotkeys.unregisterHotkey("Ctrl+Shift+F7");
    EXPECT_FALSE(hotkeys.isRegistered("Ctrl+Shift+F7"));

    // Once the window is gone, the interface's window calls fail and change nothing.
    shell->destroyWindow();
    for (const QString &error : {failure([&] { windowHost->isAlwaysOnTop(); }),
                                 failure([&] { windowHost->setAlwaysOnTop(true); }),
                                 failure([&] { windowHost->closeWindow(); })})
        EXPECT_TRUE(error.contains("window not found")) << error.toStdString();
    EXPECT_EQ(windowHost->geometry(), QRect());
    windowHost->setGeometry(QRect(1, 2, 400, 700)); // nothing to move, no failure
}

TEST_F(HostWindowTest, GeometryThroughTheWindowInterface)
{
    windowHost->setGeometry(QRect(40, 50, 500, 800));
    EXPECT_TRUE(test::spinUntil([&] { return windowHost->geometry() == QRect(40, 50, 500, 800); }));
    EXPECT_EQ(window().geometry(), windowHost->geometry());
    windowHost->setGeometry(QRect(40, 50, 100, 100)); // below the minimum size
    // A request below the minimum is raised to it and not refused: 100 by 100 becomes 320 by 640.
    EXPECT_TRUE(test::spinUntil([&] { return window().size() == QSize(320, 640); }));
}

TEST_F(HostWindowTest, AlwaysOnTopThroughTheWindowInterface)
{
    EXPECT_FALSE(windowHost->isAlwaysOnTop());
    for (bool onTop : {true, false, true}) {
        EXPECT_TRUE(failure([&] { windowHost->setAlwaysOnTop(onTop); }).isEmpty());
        EXPECT_EQ(windowHost->isAlwaysOnTop(), onTop);
        EXPECT_EQ(window().flags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        EXPECT_TRUE(window().isVisible());
    }
}

} // namespace
