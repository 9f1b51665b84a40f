// The host's window, operations and tray, in process under an X server.
#include "core/error.h"
#include "host/host_operations.h"
#include "host/host_shell.h"
#include "host/main_window.h"
#include "host/tray_icon.h"
#include "support/run_task.h"
#include "settle.h"
#include "x11_test_client.h"

#include <QAction>
#include <QJsonArray>
#include <QMenu>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::host;
using vexmira::test::spinUntil;

namespace {

const QUrl kFallbackRoot(QStringLiteral("qrc:/vexmira/host/qml/FallbackRoot.qml"));

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell = std::make_unique<HostShell>();
        registerQmlTypes(&shell->operations());
        shell->load(kFallbackRoot);
        shell->start();
        ASSERT_TRUE(spinUntil([&] { return shell->window().isExposed(); }));
    }
    void TearDown() override { shell.reset(); }

    MainWindow &window() { return shell->window(); }
    QJsonValue call(const QString &op, QJsonObject args = {})
    {
        auto s = test::settle(shell->operations().call(op, std::move(args)));
        EXPECT_TRUE(s.done && s.error.isEmpty()) << op.toStdString() << " " << s.error.toStdString();
        return s.value.value_or(QJsonValue(QJsonValue::Undefined));
    }
    QString refusal(const QString &op, QJsonObject args = {})
    {
        auto s = test::settle(shell->operations().call(op, std::move(args)));
        EXPECT_TRUE(s.done);
        return s.error;
    }

    std::unique_ptr<HostShell> shell;
};

TEST_F(HostWindowTest, WindowHasTheFixedConfiguration)
{
    EXPECT_EQ(window().title(), "Vexmira");
    EXPECT_EQ(window().objectName(), "main");
    EXPECT_EQ(window().size(), QSize(375, 667));
    EXPECT_TRUE(window().flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window().flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window().isVisible());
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
    const QPoint centre(frame.width() / 2, frame.height() / 2 - 20);
    EXPECT_GT(qAlpha(frame.pixel(centre)), 0);
}

TEST_F(HostWindowTest, SkipTaskbarHintFollowsTheCloseMode)
{
    test::X11TestClient x;
    ASSERT_TRUE(x.ok());
    const auto id = static_cast<xcb_window_t>(window().winId());
    window().setCloseMinimizes(false);
    EXPECT_TRUE(spinUntil([&] { return x.netWmState(id).contains("_NET_WM_STATE_SKIP_TASKBAR"); }));
    // Without a tray the window keeps its taskbar button.
    window().setCloseMinimizes(true);
    EXPECT_TRUE(spinUntil([&] { return !x.netWmState(id).contains("_NET_WM_STATE_SKIP_TASKBAR"); }));
}

TEST_F(HostWindowTest, EveryCloseRequestHidesAndShowBringsItBackUnchanged)
{
    window().setCloseMinimizes(false);
    call("window.set_always_on_top", {{"value", true}});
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
        {"host operation window.close", [&] { call("window.close", {{"label", "main"}}); }},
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
    EXPECT_EQ(items[0]->data().toString(), "show");
    EXPECT_EQ(items[1]->text(), "退出");
    EXPECT_EQ(items[1]->data().toString(), "quit");
    for (QAction *a : items) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
}

TEST_F(HostWindowTest, QuitItemAndQuitAppRequestExitOnce)
{
    QSignalSpy exits(shell.get(), &HostShell::exitRequested);
    int quits = 0;
    // The shell's own exit would end the test's event loop; count the requests instead.
    shell->operations().setQuitHandler([&] { ++quits; });
    EXPECT_TRUE(call("quit_app").isNull());
    EXPECT_TRUE(spinUntil([&] { return quits == 1; }));
    shell->tray().handleMenuItem("unknown");
    EXPECT_EQ(exits.count(), 0);
}

TEST_F(HostWindowTest, RefusedOperationsRejectAndChangeNothing)
{
    window().setCloseMinimizes(false);
    const QRect before = window().geometry();
    for (const char *op : {"global_shortcut.unregister_all", "clipboard.read_text", "dialog.open",
                           "window.set_position", "window.set_size", "window.set_focus",
                           "window.start_dragging", "shell.open", "event.listen", ""}) {
        EXPECT_FALSE(HostOperations::isAllowed(op)) << op;
        const QString text = refusal(op, {{"label", "main"}, {"x", 5}, {"y", 5}});
        EXPECT_TRUE(text.contains("not allowed")) << op << text.toStdString();
    }
    EXPECT_EQ(window().geometry(), before);
    EXPECT_TRUE(window().isVisible());
    // A window other than "main" does not exist.
    EXPECT_TRUE(refusal("window.hide", {{"label", "other"}}).contains("window not found"));
    EXPECT_TRUE(window().isVisible());
}

TEST_F(HostWindowTest, WindowQueriesAndAlwaysOnTop)
{
    const qreal dpr = window().devicePixelRatio();
    EXPECT_EQ(call("window.title"), QJsonValue("Vexmira"));
    EXPECT_EQ(call("window.get_all_windows"), QJsonValue(QJsonArray{"main"}));
    EXPECT_EQ(call("window.inner_size").toObject().value("width").toInt(), qRound(375 * dpr));
    EXPECT_EQ(call("window.is_decorated"), QJsonValue(false));
    EXPECT_EQ(call("window.is_visible"), QJsonValue(true));
    EXPECT_TRUE(call("window.primary_monitor").isObject());
    EXPECT_EQ(call("window.is_always_on_top"), QJsonValue(false));
    call("window.set_always_on_top", {{"value", true}});
    EXPECT_EQ(call("window.is_always_on_top"), QJsonValue(true));
    EXPECT_TRUE(refusal("window.set_always_on_top", {{"value", "yes"}}).contains("boolean"));
    EXPECT_EQ(call("window.is_always_on_top"), QJsonValue(true));
    call("window.hide");
    EXPECT_EQ(call("window.is_visible"), QJsonValue(false));
    call("window.show");
    EXPECT_EQ(call("window.is_visible"), QJsonValue(true));
}

TEST_F(HostWindowTest, QmlCallsSettleAsPromises)
{
    QQmlEngine *engine = window().engine();
    QQmlComponent component(engine);
    component.setData(R"(
        import QtQuick
        import Vexmira 1.0
        QtObject {
            property var title
            property string refused
            property bool settledLater: false
            Component.onCompleted: {
                var sync = true
                HostOperations.invoke("window.title", {label: "main"}).then(function (t) {
                    title = t; settledLater = !sync })
                HostOperations.invoke("global_shortcut.unregister_all", {}).catch(function (e) {
                    refused = e.message })
                sync = false
            }
        })", QUrl());
    std::unique_ptr<QObject> probe(component.create());
    ASSERT_TRUE(probe) << component.errorString().toStdString();
    EXPECT_TRUE(spinUntil([&] { return !probe->property("refused").toString().isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return probe->property("title").toString() == "Vexmira"; }));
    EXPECT_TRUE(probe->property("settledLater").toBool());
    EXPECT_TRUE(probe->property("refused").toString().contains("not allowed"));
}

} // namespace
