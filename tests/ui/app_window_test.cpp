// The whole interface in a window under a real X server: the title bar, the routes, the
// panel's empty state and its connected phone, the settings cards, the pin, the transparent
// background and the mouse-leave behaviour. Set VEXMIRA_SCREENSHOT_DIR to keep the grabs.
#include "adb/manager/device_manager.h"
#include "core/local_storage.h"
#include "support/fake_phone_backend.h"
#include "support/private_home.h"
#include "support/run_task.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/fake_window_host.h"
#include "ui/interface.h"
#include "ui/top_nav_bar_controller.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::test;

namespace {

bool waitUntil(const std::function<bool()> &pred)
{
    return spinUntil(pred, std::chrono::seconds(60));
}

class AppWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every file the interface writes goes into a folder of this run.
        home = new test::PrivateHome;
        usb = std::make_shared<FakePhoneBackend::State>();
        host = std::make_shared<FakeWindowHost::State>();
        interface = new ui::Interface(std::make_unique<FakeWindowHost>(host),
                                      std::make_unique<FakePhoneBackend>(usb));
        interface->deviceManager().setHandshake(FakePhoneBackend::handshake(usb));
        view = new QQuickView;
        view->setColor(Qt::transparent);
        view->setFlags(Qt::FramelessWindowHint);
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(375, 667);
        view->setPosition(100, 100);
        host->window = view;
        view->setSource(ui::Interface::rootUrl());
        for (const QQmlError &e : view->errors())
            ADD_FAILURE() << e.toString().toStdString();
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    }

    static void TearDownTestSuite()
    {
        delete view; // the view before the services it shows
        delete interface;
        delete home;
    }

    void SetUp() override
    {
        ASSERT_NE(view->rootObject(), nullptr);
        if (!view->isVisible())
            view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    }

    // Every item under the root by the visual tree (list delegates are not QObject children).
    static void collect(QQuickItem *from, QList<QQuickItem *> &out)
    {
        out << from;
        for (QQuickItem *child : from->childItems())
            collect(child, out);
    }
    static QList<QQuickItem *> allItems()
    {
        QList<QQuickItem *> out;
        collect(view->rootObject(), out);
        return out;
    }
    static QQuickItem *find(const char *name)
    {
        for (QQuickItem *i : allItems())
            if (i->objectName() == QLatin1String(name))
                return i;
        return nullptr;
    }
    static QQuickItem *item(const char *name)
    {
        QQuickItem *found = find(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static bool shown(const char *name)
    {
        QQuickItem *found = find(name);
        return found && found->isVisible() && found->opacity() > 0;
    }
    static void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
    }
    static QString route() { return view->rootObject()->property("currentRoute").toString(); }
    static QImage grab(const QString &name)
    {
        // The pointer rests on an empty spot of the page first, so that no button keeps the
        // hover look of the last click in the picture; hover colours take 200 ms to settle.
        QTest::mouseMove(view, QPoint(5, view->height() - 5));
        QTest::qWait(400);
        QCoreApplication::processEvents();
        const QImage image = view->grabWindow();
        const QByteArray dir = qgetenv("VEXMIRA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            image.save(QDir(QString::fromUtf8(dir)).filePath(name + ".png"));
        return image;
    }
    static bool textShown(const QString &text)
    {
        for (QQuickItem *child : allItems())
            if (child->property("text").toString() == text && child->isVisible())
                return true; // isVisible() is false under any hidden ancestor
        return false;
    }

    static inline test::PrivateHome *home = nullptr;
    static inline std::shared_ptr<FakePhoneBackend::State> usb;
    static inline std::shared_ptr<FakeWindowHost::State> host;
    static inline ui::Interface *interface = nullptr;
    static inline QQuickView *view = nullptr;
};

TEST_F(AppWindowTest, HomeShowsTheTitleBarAndTheEmptyPanel)
{
    EXPECT_EQ(route(), "home");
    EXPECT_TRUE(shown("topNavBar"));
    EXPECT_EQ(item("title")->property("text"), "Vexmira");
    EXPECT_TRUE(shown("settingsButton"));
    EXPECT_TRUE(shown("pinButton"));
    EXPECT_TRUE(shown("closeButton"));
    EXPECT_FALSE(shown("backButton"));
    EXPECT_EQ(item("topNavBar")->height(), 48);
    EXPECT_TRUE(textShown("配对的设备"));
    EXPECT_TRUE(shown("emptyBox"));
    EXPECT_TRUE(textShown("未检测到设备，请点击“刷新设备列表”或使用下方按钮重新配对设备。"));
    EXPECT_TRUE(shown("addUsbButton"));
    EXPECT_TRUE(textShown("添加 USB 设备"));
    EXPECT_FALSE(shown("deviceList"));

    const QImage image = grab("home-empty");
    // The white title bar and its faint bottom border, over an opaque white background.
    EXPECT_EQ(image.pixelColor(200, 10), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(200, 47).alpha(), 255);
    EXPECT_LT(image.pixelColor(200, 47).red(), 245);
    EXPECT_EQ(image.pixelColor(5, 600), QColor(Qt::white));
}

TEST_F(AppWindowTest, SettingsShowsTheCardsAndTheBackButton)
{
    click(item("settingsButton"));
    ASSERT_TRUE(waitUntil([] { return route() == "settings" && shown("settingsView"); }));
    EXPECT_TRUE(shown("backButton"));
    for (const char *text : {"窗口透明度", "根据环境调节透明度，突出或隐藏投屏窗口。", "鼠标移出", "(已关闭)",
                             "应用透明", "应用隐藏"})
        EXPECT_TRUE(textShown(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(item("actionTransparent")->isEnabled()) << "always disabled";
    EXPECT_FALSE(item("actionTransparent")->property("hoverEnabled").toBool()) << "a hover halo while disabled";
    EXPECT_TRUE(item("actionMinimize")->property("checked").toBool());
    // The page scrolls in the small window: the cards keep clear of its scroll bar.
    {
        QQuickItem *page = item("settingsView");
        QQuickItem *cards = item("settingsPanel");
        ASSERT_GT(page->property("contentHeight").toReal(), page->height()) << "the page does not scroll";
        const int lane = page->property("scrollLane").toInt();
        EXPECT_GT(lane, 0);
        EXPECT_LE(cards->x() + cards->width(), page->width() - lane) << "a card under the scroll bar";
    }
    EXPECT_EQ(item("opacitySlider")->property("value").toInt(), 100);
    grab("settings");

    // The phone's clipboard: off until switched on, and the switch is stored.
    EXPECT_TRUE(textShown(QStringLiteral("同步手机剪贴板")));
    QQuickItem *clipboardSwitch = item("clipboardSyncSwitch");
    ASSERT_NE(clipboardSwitch, nullptr);
    EXPECT_FALSE(clipboardSwitch->property("checked").toBool());
    QQuickItem *page = item("settingsView");
    const qreal below = clipboardSwitch->mapToItem(page, QPointF()).y() - page->height() / 2;
    page->setProperty("contentY", std::max(0.0, page->property("contentY").toReal() + below));
    for (const bool on : {true, false}) {
        click(clipboardSwitch);
        ASSERT_TRUE(waitUntil([&] { return clipboardSwitch->property("checked").toBool() == on; }));
        EXPECT_EQ(LocalStorage::instance().getItem(QStringLiteral("vexmira:clipboard-sync")),
                  on ? QStringLiteral("true") : QStringLiteral("false"));
    }
    page->setProperty("contentY", 0);

    // A second visit makes a new view; home stays the same object throughout.
    QQuickItem *firstVisit = item("settingsView");
    QPointer<QQuickItem> homeView = item("home");
    click(item("backButton"));
    ASSERT_TRUE(waitUntil([] { return route() == "home"; }));
    EXPECT_FALSE(shown("backButton"));
    click(item("settingsButton"));
    ASSERT_TRUE(waitUntil([] { return shown("settingsView"); }));
    EXPECT_NE(item("settingsView"), firstVisit);
    EXPECT_EQ(item("home"), homeView.data());
    click(item("backButton"));
    ASSERT_TRUE(waitUntil([] { return route() == "home"; }));
}

TEST_F(AppWindowTest, ThePinCallsTheHostAndKeepsItsIconWhenRefused)
{
    auto &bar = interface->topNavBar();
    ASSERT_TRUE(waitUntil([] { return host->calls.contains("is_always_on_top"); }));
    QQuickItem *pin = item("pinButton");
    EXPECT_EQ(pin->property("iconName"), "pin-outline");
    host->refuseSet = "refused";
    host->calls.clear();
    click(pin);
    ASSERT_TRUE(waitUntil([] { return host->calls.contains("set_always_on_top 1"); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar.pinned());
    EXPECT_EQ(pin->property("iconName"), "pin-outline");
    EXPECT_EQ(pin->property("hoverText"), "窗口置顶");

    host->refuseSet.reset();
    click(pin);
    ASSERT_TRUE(waitUntil([&] { return bar.pinned(); }));
    EXPECT_EQ(pin->property("iconName"), "pin");
    EXPECT_EQ(pin->property("hoverText"), "取消置顶");
    click(pin);
    ASSERT_TRUE(waitUntil([&] { return !bar.pinned(); }));
}

TEST_F(AppWindowTest, OpacityBelowHundredMakesTheBackgroundTransparent)
{
    auto &settings = interface->appearanceSettings();
    QQuickItem *background = item("backgroundButton");
    EXPECT_EQ(background->property("iconName"), "checkbox-blank-circle");
    settings.setWindowOpacity(95);
    QImage image = grab("home-transparent");
    EXPECT_EQ(image.pixelColor(200, 10).alpha(), 0) << "title bar";
    EXPECT_EQ(image.pixelColor(5, 600).alpha(), 0) << "application container";
    EXPECT_EQ(background->property("iconName"), "checkbox-blank-circle-outline");
    EXPECT_EQ(background->property("hoverText"), "Switch to white background");
    // The panel keeps its own white card and full opacity.
    EXPECT_EQ(item("pairedDevices")->opacity(), 1.0);

    settings.setWindowOpacity(100);
    image = grab("home-white");
    EXPECT_EQ(image.pixelColor(200, 10), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(5, 600), QColor(Qt::white));
    EXPECT_EQ(background->property("iconName"), "checkbox-blank-circle");

    click(background); // the button leaves the opacity alone
    ASSERT_TRUE(waitUntil([&] { return settings.useTransparentBackground(); }));
    EXPECT_EQ(settings.windowOpacity(), 100);
    click(background);
    ASSERT_TRUE(waitUntil([&] { return !settings.useTransparentBackground(); }));
}

TEST_F(AppWindowTest, LeavingAcrossAnEdgeHidesTheWindowWhenSwitchedOn)
{
    auto &settings = interface->appearanceSettings();
    const QPoint inside = view->mapToGlobal(QPoint(180, 300));
    const QPoint outside = view->mapToGlobal(QPoint(180, 667 + 40));

    // Switched off: leaving does nothing. The window's own Leave event is the marker: once it
    // has been delivered, the watcher would have acted on it.
    struct LeaveCounter : QObject {
        int leaves = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            leaves += event->type() == QEvent::Leave;
            return false;
        }
    } counter;
    QCursor::setPos(inside);
    ASSERT_TRUE(waitUntil([&] { return view->geometry().contains(QCursor::pos()); }));
    host->calls.clear();
    view->installEventFilter(&counter);
    QCursor::setPos(outside);
    ASSERT_TRUE(waitUntil([&] { return counter.leaves > 0; })) << "the window was not told of the leave";
    view->removeEventFilter(&counter);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(host->calls.contains("close"));

    settings.setMouseLeaveAction("minimize");
    settings.setAutoMinimizeOnMouseLeave(true);
    host->calls.clear();
    QCursor::setPos(inside);
    ASSERT_TRUE(waitUntil([&] { return view->geometry().contains(QCursor::pos()); }));
    QCursor::setPos(outside);
    ASSERT_TRUE(waitUntil([] { return !view->isVisible(); }));
    EXPECT_TRUE(host->calls.contains("close"));
    settings.setAutoMinimizeOnMouseLeave(false);
}

TEST_F(AppWindowTest, ConnectingAPhoneOpensTheDeviceViewAndHomeKeepsTheCheck)
{
    usb->attached = {usbEntry("SIM0001", "Pixel 7")};
    click(item("refreshButton"));
    ASSERT_TRUE(waitUntil([] { return shown("deviceList") && !shown("emptySection"); }));
    EXPECT_TRUE(textShown("Pixel 7"));
    EXPECT_TRUE(textShown("SIM0001"));
    grab("home-listed");

    click(item("rowArea"));
    ASSERT_TRUE(waitUntil([] { return route() == "detail"; }));
    EXPECT_TRUE(interface->deviceManager().isConnected());
    EXPECT_TRUE(shown("backButton"));

    click(item("backButton"));
    ASSERT_TRUE(waitUntil([] { return route() == "home"; }));
    EXPECT_TRUE(shown("checkMark"));
    grab("home-connected");

    // Unplugged: both boxes name the phone.
    usb->attached.clear();
    notifyWatchers(*usb);
    ASSERT_TRUE(waitUntil([] { return shown("errorBox") && shown("warningBox"); }));
    EXPECT_TRUE(textShown("设备已断开连接"));
    EXPECT_TRUE(textShown("设备 Pixel 7 已断开连接。请检查设备连接状态。"));
    grab("home-unplugged");
    // Plugged back: connected again and back on the device view.
    usb->attached = {usbEntry("SIM0001", "Pixel 7")};
    notifyWatchers(*usb);
    ASSERT_TRUE(waitUntil([] { return route() == "detail" && interface->deviceManager().isConnected(); }));
    EXPECT_EQ(interface->deviceManager().deviceName(), "Pixel 7");
}

} // namespace
