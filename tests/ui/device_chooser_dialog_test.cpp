// The device chooser: one row per phone (name and serial, or the serial alone), the first
// preselected, the chosen phone returned; cancelling or an empty list gives nothing; the
// dialog hangs on the interface's window and stays on top with it while that is pinned.
// Set VEXMIRA_SCREENSHOT_DIR to keep a grab of the dialog.
#include "support/run_task.h"
#include "ui/device_chooser_dialog.h"
#include "usb/fake_usb_backend.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::test;

namespace {

adb::usb::UsbPhone phone(const QString &serial, const QString &name)
{
    adb::usb::UsbDeviceDescriptor d = adb::usb::test::simplePhone(serial);
    d.productName = name;
    return adb::usb::UsbPhone(std::make_shared<adb::usb::test::FakeUsbDevice>(d),
                              adb::usb::UsbFilter::adbDefaults());
}

QDialog *openDialog()
{
    QDialog *found = nullptr;
    spinUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Starts the chooser, lets `act` work on its dialog, and returns what the chooser gave.
std::optional<adb::usb::UsbPhone> choose(std::vector<adb::usb::UsbPhone> candidates,
                                         const std::function<void(QDialog &)> &act)
{
    auto task = ui::chooseUsbPhone(std::move(candidates));
    QDialog *dialog = openDialog();
    EXPECT_NE(dialog, nullptr) << "no dialog";
    if (dialog)
        act(*dialog);
    return runTask(std::move(task));
}

QPushButton *button(QDialog &d, QDialogButtonBox::StandardButton which)
{
    return d.findChild<QDialogButtonBox *>()->button(which);
}

TEST(DeviceChooserDialog, ListsThePhonesAndReturnsTheChosenOne)
{
    const std::vector<adb::usb::UsbPhone> phones{phone("SERIAL-A", "Pixel 7"), phone("SERIAL-B", "")};
    const auto chosen = choose(phones, [](QDialog &d) {
        auto *list = d.findChild<QListWidget *>();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "Pixel 7  (SERIAL-A)");
        EXPECT_EQ(list->item(1)->text(), "SERIAL-B");
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(d.windowTitle(), "选择要配对的设备");
        EXPECT_EQ(button(d, QDialogButtonBox::Ok)->text(), "配对");
        EXPECT_TRUE(button(d, QDialogButtonBox::Ok)->isEnabled());
        const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QTest::qWait(300);
            d.grab().save(QDir(dir).filePath("device-chooser.png"));
        }
        list->setCurrentRow(1);
        button(d, QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->serial(), "SERIAL-B");
}

TEST(DeviceChooserDialog, CancellingOrNothingToChooseGivesNothing)
{
    EXPECT_FALSE(choose({phone("SERIAL-A", "Pixel 7")}, [](QDialog &d) {
                     button(d, QDialogButtonBox::Cancel)->click();
                 }).has_value());
    EXPECT_FALSE(choose({phone("SERIAL-A", "Pixel 7")}, [](QDialog &d) { d.reject(); }).has_value());
    EXPECT_FALSE(choose({}, [](QDialog &d) {
                     EXPECT_FALSE(button(d, QDialogButtonBox::Ok)->isEnabled());
                     EXPECT_FALSE(d.findChild<QListWidget *>()->isVisible());
                     EXPECT_TRUE(d.findChild<QLabel *>()->text().contains("未找到支持 ADB 的 USB 设备"));
                     button(d, QDialogButtonBox::Cancel)->click();
                 }).has_value());
}

TEST(DeviceChooserDialog, BelongsToThePinnedInterfaceWindow)
{
    QQuickWindow window;
    window.setFlag(Qt::WindowStaysOnTopHint, true);
    window.resize(375, 667);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.requestActivate();
    const auto chosen = choose({phone("SERIAL-A", "Pixel 7")}, [&](QDialog &d) {
        ASSERT_NE(d.windowHandle(), nullptr);
        EXPECT_EQ(d.windowHandle()->transientParent(), &window);
        EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        button(d, QDialogButtonBox::Ok)->click();
    });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->serial(), "SERIAL-A");
}

} // namespace
