// The whole interface with the simulated phone on the network: "+" → "无线配对" opens the
// dialog, the phone found by mDNS is picked, its code typed and paired, and the phone is
// listed; the QR tab draws a QR code of the pairing text. With VEXMIRA_SCREENSHOT_DIR set
// the two tabs are saved there (docs/screenshots). Runs inside a network namespace of its own
// (wireless_pairing_test.sh).
#include "adb/manager/device_manager.h"
#include "fake_window_host.h"
#include "support/fake_phone_backend.h"
#include "support/private_home.h"
#include "phonesim/phone_simulator.h"
#include "phonesim/wireless_debugging.h"
#include "support/run_task.h"
#include "ui/interface.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::test;

namespace {

QObject *findNamed(QObject *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems())
            if (QObject *found = findNamed(child, name))
                return found;
    }
    for (QObject *child : root->children())
        if (QObject *found = findNamed(child, name))
            return found;
    return nullptr;
}

bool waitFor(const std::function<bool()> &pred)
{
    return spinUntil(pred, std::chrono::seconds(30));
}

void save(QQuickView &view, const char *name)
{
    const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(300); // the dialog's opening transition
    EXPECT_TRUE(view.grabWindow().save(dir + QLatin1Char('/') + QLatin1String(name)));
}

TEST(WirelessDialogTest, PairsByCodeFromTheAddMenuAndDrawsTheQrCode)
{
    const test::PrivateHome home;
    phonesim::SimulatorOptions o;
    o.trustedKeysFile = home.filePath(QStringLiteral("adb_keys"));
    o.auth = phonesim::AuthMode::Reject;
    phonesim::PhoneSimulator phone(o);
    phonesim::WirelessDebugging *wireless = phone.startWirelessDebugging(QHostAddress::LocalHost, QStringLiteral("482916"));
    ASSERT_TRUE(wireless && wireless->startMdns());

    auto usb = std::make_shared<FakePhoneBackend::State>();
    auto host = std::make_shared<FakeWindowHost::State>();
    auto interface = std::make_unique<ui::Interface>(std::make_unique<FakeWindowHost>(host),
                                                     std::make_unique<FakePhoneBackend>(usb));
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(375, 667);
    host->window = view.get();
    view->setSource(ui::Interface::rootUrl());
    for (const QQmlError &e : view->errors())
        ADD_FAILURE() << e.toString().toStdString();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    QObject *addButton = nullptr;
    ASSERT_TRUE(waitFor([&] { return (addButton = findNamed(view->rootObject(), QStringLiteral("addButton"))); }));
    QMetaObject::invokeMethod(addButton, "clicked");
    QObject *item = nullptr;
    ASSERT_TRUE(waitFor([&] { return (item = findNamed(addButton, QStringLiteral("addWirelessItem"))); }));
    EXPECT_EQ(item->property("text").toString(), QStringLiteral("无线配对"));
    QMetaObject::invokeMethod(item, "triggered");

    QObject *dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = findNamed(view->rootObject(), QStringLiteral("wirelessDialog"))); }));
    ASSERT_TRUE(waitFor([&] { return dialog->property("opened").toBool(); }));
    QObject *pairing = dialog->property("pairing").value<QObject *>();
    ASSERT_TRUE(pairing);

    // The phone found on the network, picked from the list: its address fills the fields.
    QObject *found = nullptr;
    ASSERT_TRUE(waitFor([&] { return (found = findNamed(dialog, QStringLiteral("discovered_") + wireless->guid())); }));
    QMetaObject::invokeMethod(found, "clicked");
    QObject *hostField = findNamed(dialog, QStringLiteral("hostField"));
    QObject *portField = findNamed(dialog, QStringLiteral("portField"));
    QObject *codeField = findNamed(dialog, QStringLiteral("codeField"));
    ASSERT_TRUE(hostField && portField && codeField);
    EXPECT_EQ(hostField->property("text").toString() + QLatin1Char(':') + portField->property("text").toString(),
              wireless->pairingAddress());
    codeField->setProperty("text", QStringLiteral("482916"));
    QMetaObject::invokeMethod(findNamed(dialog, QStringLiteral("pairButton")), "clicked");
    ASSERT_TRUE(waitFor([&] { return pairing->property("status").toString() == QStringLiteral("paired"); }))
        << pairing->property("errorDetail").toString().toStdString();
    ASSERT_TRUE(waitFor([&] { return interface->deviceManager().wirelessDevices().contains(wireless->guid()); }));
    save(*view, "wireless-pairing-code.png");

    // The QR tab: a code of "WIFI:T:ADB;S:NAME;P:PASSWORD;;" drawn on the canvas.
    findNamed(dialog, QStringLiteral("wirelessTabs"))->setProperty("currentIndex", 1);
    ASSERT_TRUE(waitFor([&] { return pairing->property("status").toString() == QStringLiteral("scanning"); }));
    EXPECT_TRUE(pairing->property("qrText").toString().startsWith(QStringLiteral("WIFI:T:ADB;S:")));
    auto *canvas = qobject_cast<QQuickItem *>(findNamed(dialog, QStringLiteral("qrCode")));
    ASSERT_TRUE(canvas);
    // Painted once the canvas has the modules and the tab's switch has settled: the code
    // covers about a third of the canvas, half of it black; little grey (module edges).
    int dark = 0, light = 0, grey = 0;
    const bool drawn = waitFor([&] {
        const QImage shot = view->grabWindow();
        const QRectF area = canvas->mapRectToScene(QRectF(0, 0, canvas->width(), canvas->height()));
        dark = light = grey = 0;
        for (int y = int(area.top()); y < int(area.bottom()); y += 2)
            for (int x = int(area.left()); x < int(area.right()); x += 2) {
                const int g = qGray(shot.pixel(x, y));
                (g < 64 ? dark : g > 192 ? light : grey) += 1;
            }
        return dark > light / 8 && light > dark && grey < (dark + light) / 5;
    });
    EXPECT_TRUE(drawn) << "no QR code drawn: dark " << dark << ", light " << light << ", grey " << grey;
    save(*view, "wireless-pairing-qr.png");

    QMetaObject::invokeMethod(dialog, "close");
    view.reset();
    interface.reset();
}

} // namespace
