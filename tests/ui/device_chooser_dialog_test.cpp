// The device chooser: one row per phone (name and serial, or the serial alone), the first
// preselected, the chosen phone returned; cancelling or an empty list gives nothing; the
// dialog hangs on the interface's window, opens centred over it and stays on top with it
// while that is pinned.
// Escape and closing the window choose nothing, Return chooses. Set VEXMIRA_SCREENSHOT_DIR to
// keep a grab of the dialog.
#include "support/run_task.h"
#include "ui/device_chooser_dialog.h"
#include "usb/fake_usb_backend.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::test;

namespace {

// Builds a phone on a fake USB device, taking simplePhone's descriptor and replacing the product
// name. An empty name gives the case where the row shows the serial alone.
adb::usb::UsbPhone phone(const QString &serial, const QString &name)
{
    adb::usb::UsbDeviceDescriptor d = adb::usb::test::simplePhone(serial);
    d.productName = name;
    return adb::usb::UsbPhone(std::make_shared<adb::usb::test::FakeUsbDevice>(d),
                              adb::usb::UsbFilter::adbDefaults());
}

// The chooser's window once it is shown.
QQuickView *openDialog()
{
    // Searches the application's top-level windows, since the chooser hands out no pointer to its
    // dialog. Type and title keep other windows apart, such as the interface window of the last
    // test. The result is null if no match appears within spinUntil's five seconds.
    QQuickView *found = nullptr;
    spinUntil([&] {
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (auto *v = qobject_cast<QQuickView *>(w); v && v->isVisible() && v->title() == "选择要配对的设备")
                found = v;
        return found != nullptr && QTest::qWaitForWindowExposed(found);
    });
    return found;
}

// Starts the chooser, lets `act` work on its dialog, and returns what the chooser gave.
std::optional<adb::usb::UsbPhone> choose(std::vector<adb::usb::UsbPhone> candidates,
                                         const std::function<void(QQuickView &)> &act)
{
    // A QCoro task starts running when it is called, so the dialog can be looked for before anyone
    // awaits the task.
    auto task = ui::chooseUsbPhone(std::move(candidates));
    QQuickView *dialog = openDialog();
    EXPECT_NE(dialog, nullptr) << "no dialog";
    if (dialog)
        act(*dialog);
    // Collects the result after `act` has worked on the dialog. `act` must end by closing it
    // through a button, a key or close(); otherwise the task stays pending and runTask throws
    // after its limit.
    return runTask(std::move(task));
}

// Searches by QObject parentage, which reaches the dialog's named items but not the rows made by
// the list; row() is there for those.
QQuickItem *item(QQuickView &d, const char *name)
{
    return d.rootObject()->findChild<QQuickItem *>(name);
}

// A row of the list, once the list has made it.
QQuickItem *row(QQuickView &d, int index)
{
    // A list view parents its rows visually to its contentItem, so they are found among that
    // item's childItems(). Null means that the row has not been created yet.
    auto *content = item(d, "deviceList")->property("contentItem").value<QQuickItem *>();
    for (QQuickItem *child : content->childItems())
        if (child->objectName() == QStringLiteral("chooserRow%1").arg(index))
            return child;
    return nullptr;
}

// Clicks the button's centre in scene coordinates. A missing button fails the test and leaves the
// dialog as it is.
void click(QQuickView &d, const char *button)
{
    QQuickItem *b = item(d, button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(&d, Qt::LeftButton, {}, b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint());
}

TEST(DeviceChooserDialog, ListsThePhonesAndReturnsTheChosenOne)
{
    const std::vector<adb::usb::UsbPhone> phones{phone("SERIAL-A", "Pixel 7"), phone("SERIAL-B", "")};
    const auto chosen = choose(phones, [](QQuickView &d) {
        QQuickItem *list = item(d, "deviceList");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->property("count").toInt(), 2);
        // The count comes from the model, while the rows are created by the view and may follow
        // later.
        ASSERT_TRUE(spinUntil([&] { return row(d, 1) != nullptr; }));
        EXPECT_EQ(row(d, 0)->property("text").toString(), "Pixel 7  (SERIAL-A)");
        EXPECT_EQ(row(d, 1)->property("text").toString(), "SERIAL-B");
        EXPECT_EQ(d.rootObject()->property("currentIndex").toInt(), 0);
        EXPECT_EQ(item(d, "pairButton")->property("text").toString(), "配对");
        EXPECT_EQ(item(d, "cancelButton")->property("text").toString(), "取消");
        EXPECT_TRUE(item(d, "pairButton")->isEnabled());
        const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            // Gives the dialog time to finish drawing; the wait is spent only when a grab is
            // wanted.
            QTest::qWait(300);
            d.grabWindow().save(QDir(dir).filePath("device-chooser.png"));
        }
        QQuickItem *second = row(d, 1);
        QTest::mouseClick(&d, Qt::LeftButton, {}, second->mapToScene(QPointF(20, second->height() / 2)).toPoint());
        // Pairing takes the current row, so the selection must have moved from 0 to 1 before the
        // button is clicked. Otherwise the preselected first phone could come back.
        ASSERT_TRUE(spinUntil([&] { return d.rootObject()->property("currentIndex").toInt() == 1; }));
        click(d, "pairButton");
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->serial(), "SERIAL-B");
}

TEST(DeviceChooserDialog, CancellingClosingOrNothingToChooseGivesNothing)
{
    // Every way out without a choice has to end the task with an empty optional, not with an
    // exception or a task left waiting.
    EXPECT_FALSE(choose({phone("SERIAL-A", "Pixel 7")}, [](QQuickView &d) { click(d, "cancelButton"); }).has_value());
    EXPECT_FALSE(choose({phone("SERIAL-A", "Pixel 7")}, [](QQuickView &d) { d.close(); }).has_value());
    EXPECT_FALSE(choose({phone("SERIAL-A", "Pixel 7")}, [](QQuickView &d) {
                     QTest::keyClick(&d, Qt::Key_Escape);
                 }).has_value());
    // An empty list still opens the dialog, which shows a hint in place of the list and disables
    // pairing. The user has to dismiss it, so the chooser does not return by itself.
    EXPECT_FALSE(choose({}, [](QQuickView &d) {
                     EXPECT_FALSE(item(d, "pairButton")->isEnabled());
                     EXPECT_FALSE(item(d, "deviceList")->isVisible());
                     EXPECT_TRUE(item(d, "chooserHint")->property("text").toString().contains("未找到支持 ADB 的 USB 设备"));
                     click(d, "cancelButton");
                 }).has_value());
}

TEST(DeviceChooserDialog, BelongsToThePinnedInterfaceWindowAndOpensOverIt)
{
    QQuickWindow window;
    window.setFlag(Qt::WindowStaysOnTopHint, true);
    // Away from the screen's corner, where a dialog nobody places would open.
    window.setGeometry(600, 300, 375, 667);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.requestActivate();
    const auto chosen = choose({phone("SERIAL-A", "Pixel 7")}, [&](QQuickView &d) {
        EXPECT_EQ(d.transientParent(), &window);
        EXPECT_TRUE(d.flags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_LE((d.geometry().center() - window.geometry().center()).manhattanLength(), 4)
            << "at " << d.x() << "," << d.y();
        QTest::keyClick(&d, Qt::Key_Return);
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->serial(), "SERIAL-A");
}

} // namespace
