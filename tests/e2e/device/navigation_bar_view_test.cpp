#include "support/qt_print.h"
#include "control/control_channel.h"
#include "support/fake_control_socket.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "ui/device/device_toolbar.h"
#include "ui/device/register_device_qml_types.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using vexmira::control::ControlChannel;
using vexmira::control::test::FakeControlSocket;
using vexmira::ui::DeviceToolbar;

namespace {

const char *const Scene = R"(
import QtQuick
import "qrc:/vexmira/device"
Item {
    width: 420; height: 720
    property alias bar: bar
    NavigationBar { id: bar; anchors.fill: parent; Rectangle { objectName: "content"; anchors.fill: parent; color: "black" } }
}
)";

class NavigationBarViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::registerDeviceQmlTypes(); }

    void SetUp() override
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(view.engine());
        component.setData(Scene, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
        root = qobject_cast<QQuickItem *>(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        view.setContent(QUrl(), nullptr, root);
        view.resize(420, 720);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        bar = root->property("bar").value<QQuickItem *>();
        toolbar = bar->property("toolbar").value<DeviceToolbar *>();
        ASSERT_TRUE(toolbar);
    }

    QQuickItem *button(const char *name) const { return bar->findChild<QQuickItem *>(name); }

    void press(const char *name, Qt::MouseButton which, bool release = true)
    {
        QQuickItem *item = button(name);
        ASSERT_TRUE(item) << name;
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mousePress(&view, which, {}, centre);
        if (release)
            QTest::mouseRelease(&view, which, {}, centre);
    }

    QStringList written(int atLeast)
    {
        EXPECT_TRUE(test::spinUntil([&] { return socket->written.size() >= atLeast; }, 30s));
        QCoreApplication::processEvents();
        QStringList out;
        for (const QByteArray &bytes : socket->written)
            out << QString::fromLatin1(bytes.toHex(' '));
        socket->written.clear();
        return out;
    }

    QQuickView view;
    QQuickItem *root = nullptr;
    QQuickItem *bar = nullptr;
    DeviceToolbar *toolbar = nullptr;
    std::shared_ptr<FakeControlSocket> socket = std::make_shared<FakeControlSocket>();
    ControlChannel channel{socket};
};

TEST_F(NavigationBarViewTest, TheToolbarHoldsItsItemsInOrderAndDisablesWhatHasNoSession)
{
    const struct {
        const char *name;
        QString label;
        const char *icon;
    } items[] = {
        {"camera", "Camera", "camera"},
        {"record", QStringLiteral("录制"), "radiobox-marked"},
        {"fullscreen", QStringLiteral("全屏"), "fullscreen"},
        {"privacy", QStringLiteral("隐私模式"), "eye-outline"},
        {"rotate", QStringLiteral("旋转"), "screen-rotation"},
        {"notification", QStringLiteral("通知栏"), "bell-cog-outline"},
        {"volumeUp", QStringLiteral("音量 + "), "volume-plus"},
        {"volumeDown", QStringLiteral("音量 -"), "volume-minus"},
        {"power", QStringLiteral("电源"), "power-standby"},
        {"restore", QStringLiteral("还原设备"), "restore"},
        {"divider", QString(), nullptr},
        {"back", QStringLiteral("返回"), "arrow-left"},
        {"home", QStringLiteral("桌面"), "circle-outline"},
        {"appSwitch", QStringLiteral("菜单"), "square-outline"},
    };
    qreal lastY = -1;
    for (const auto &item : items) {
        QQuickItem *b = button(item.name);
        ASSERT_TRUE(b) << item.name;
        const qreal y = b->mapToScene(QPointF(0, 0)).y();
        EXPECT_GT(y, lastY) << item.name << " stands below the one before it";
        lastY = y;
        if (!item.icon)
            continue;
        EXPECT_EQ(b->property("label").toString(), item.label) << item.name;
        EXPECT_EQ(b->property("iconName").toString(), item.icon) << item.name;
        EXPECT_EQ(b->width(), 35);
        EXPECT_EQ(b->height(), 35);
        const bool alwaysOn = QByteArray(item.name) == "restore";
        EXPECT_EQ(b->isEnabled(), alwaysOn) << item.name << " without a session";
    }
    EXPECT_EQ(button("rotate")->property("iconSize").toInt(), 18);
    EXPECT_GT(button("camera")->mapToScene(QPointF(0, 0)).x(), 300) << "right of the video";
}

TEST_F(NavigationBarViewTest, ButtonsSendOverTheSessionsChannelAndShowItsState)
{
    toolbar->setController(&channel);
    ASSERT_TRUE(test::spinUntil([&] { return button("privacy")->isEnabled(); }));

    press("privacy", Qt::LeftButton);
    EXPECT_EQ(written(1), QStringList{"0a 00"});
    ASSERT_TRUE(test::spinUntil([&] { return button("privacy")->property("iconName") == "eye-closed"; }, 30s));
    press("privacy", Qt::LeftButton);
    EXPECT_EQ(written(1), QStringList{"0a 02"});
    ASSERT_TRUE(test::spinUntil([&] { return button("privacy")->property("iconName") == "eye-outline"; }, 30s));

    press("home", Qt::RightButton);
    press("back", Qt::MiddleButton);
    press("home", Qt::LeftButton);
    EXPECT_EQ(written(2), (QStringList{"00 00 00 00 00 03 00 00 00 00 00 00 00 00",
                                       "00 01 00 00 00 03 00 00 00 00 00 00 00 00"}))
        << "the other mouse buttons send nothing";

    // Released away from the button: the key stays down.
    QQuickItem *home = button("home");
    const QPoint centre = home->mapToScene(QPointF(17, 17)).toPoint();
    QTest::mousePress(&view, Qt::LeftButton, {}, centre);
    QTest::mouseMove(&view, QPoint(10, 10));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(written(1), QStringList{"00 00 00 00 00 03 00 00 00 00 00 00 00 00"});
}

TEST_F(NavigationBarViewTest, FullScreenShowsTheVideoAloneUntilItIsLeft)
{
    toolbar->setController(&channel);
    ASSERT_TRUE(test::spinUntil([&] { return button("fullscreen")->isEnabled(); }));
    press("fullscreen", Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return view.visibility() == QWindow::FullScreen; }, 30s));
    ASSERT_TRUE(test::spinUntil([&] { return button("camera") == nullptr; }, 30s)) << "toolbar gone";
    EXPECT_TRUE(toolbar->fullScreen());
    // The video content alone covers the whole window, over everything else.
    QQuickItem *content = root->findChild<QQuickItem *>("content");
    QQuickItem *wrapper = bar->findChild<QQuickItem *>("videoWrapper");
    ASSERT_TRUE(content && wrapper);
    EXPECT_EQ(content->parentItem()->objectName(), "fullScreenHost");
    ASSERT_TRUE(test::spinUntil([&] {
        return content->mapRectToScene(content->boundingRect()) == QRectF(QPointF(0, 0), QSizeF(view.size()));
    }, 30s)) << "the video does not fill the window";

    view.showNormal(); // left by other means than the toolbar
    ASSERT_TRUE(test::spinUntil([&] { return button("camera") != nullptr; }, 30s)) << "toolbar back";
    EXPECT_FALSE(toolbar->fullScreen());
    EXPECT_EQ(button("fullscreen")->property("iconName").toString(), "fullscreen");
    EXPECT_EQ(content->parentItem(), wrapper) << "the video is back beside the toolbar";
}

} // namespace
