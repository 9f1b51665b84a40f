// The wireless pairing dialog's model and the device manager against the simulated phone with
// its mDNS services: pairing by code, by QR code (the test plays the phone: it reads the QR
// text from the state file and "scans" it), the wrong code, the remembered phone found again
// after its TLS port moved, a phone gone from the network, and mirroring over TLS.
// Runs inside a network namespace of its own (wireless_pairing_test.sh), as mDNS needs
// multicast that must stay off the machine's interfaces.
#include "adb/adb_key_store.h"
#include "adb/manager/device_manager.h"
#include "core/error.h"
#include "core/local_storage.h"
#include "mirror/mirror_session.h"
#include "mirror/offscreen_renderer.h"
#include "phonesim/phone_simulator.h"
#include "phonesim/wireless_debugging.h"
#include "support/run_task.h"
#include "session/session_controller.h"
#include "ui/models/paired_devices_model.h"
#include "ui/models/wireless_pairing_model.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::adb;
using namespace vexmira::ui;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

constexpr auto Slow = 30s;

class WirelessPairingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        phonesim::SimulatorOptions o;
        o.trustedKeysFile = dir.filePath(QStringLiteral("adb_keys"));
        o.auth = phonesim::AuthMode::Reject; // only a paired key gets in
        phone = std::make_unique<phonesim::PhoneSimulator>(o);
        wireless = phone->startWirelessDebugging(QHostAddress::LocalHost, QStringLiteral("135790"));
        ASSERT_TRUE(wireless);
        ASSERT_TRUE(wireless->startMdns()) << "mDNS needs the test's network namespace";
        storage = std::make_unique<LocalStorage>(dir.filePath(QStringLiteral("local-storage.json")));
        manager = std::make_unique<DeviceManager>(nullptr, std::make_unique<AdbKeyStore>(dir.filePath(QStringLiteral("Velto"))),
                                                  storage.get());
        model = std::make_unique<WirelessPairingModel>();
        model->setDeviceManager(manager.get());
    }
    void TearDown() override
    {
        model.reset();
        manager.reset();
        phone.reset();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QString port(const QString &address) const { return address.section(u':', -1); }
    bool settled() const { return model->status() == QStringLiteral("paired") || model->status() == QStringLiteral("failed"); }

    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> phone;
    phonesim::WirelessDebugging *wireless = nullptr;
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<WirelessPairingModel> model;
};

TEST_F(WirelessPairingTest, PairsByCodeFromTheDiscoveredListAndFindsThePhoneAfterItsPortMoved)
{
    // The phone's pairing service shows up in the dialog's list.
    ASSERT_TRUE(spinUntil([&] { return !model->discovered().isEmpty(); }, Slow));
    const QVariantMap found = model->discovered().front().toMap();
    EXPECT_EQ(found.value("name").toString(), wireless->guid());
    EXPECT_EQ(found.value("address").toString(), wireless->pairingAddress());

    runTask(model->pairWithCode(QStringLiteral("127.0.0.1"), port(wireless->pairingAddress()), QStringLiteral("135790")));
    ASSERT_EQ(model->status(), QStringLiteral("paired")) << model->errorDetail().toStdString();
    EXPECT_EQ(model->pairedGuid(), wireless->guid());
    ASSERT_TRUE(manager->wirelessDevices().contains(wireless->guid()));
    // Remembered across runs, by GUID only.
    EXPECT_TRUE(storage->getItem(WirelessDeviceList::kStorageKey)->contains(wireless->guid()));
    EXPECT_FALSE(storage->getItem(WirelessDeviceList::kStorageKey)->contains(QStringLiteral("127.0.0.1")));

    const auto entries = runTask(manager->getDeviceList());
    ASSERT_EQ(entries.size(), 1u);
    const PhoneEntry entry = entries.front();
    EXPECT_EQ(entry.serial, wireless->guid());
    AdbDevice *device = runTask(manager->connect(entry));
    ASSERT_TRUE(device);
    EXPECT_EQ(manager->deviceName(), QStringLiteral("Vexmira_Phonesim"));
    manager->disconnect();

    ASSERT_TRUE(wireless->moveTlsPort());
    ASSERT_TRUE(runTask(manager->connect(entry))) << "found by its GUID on its new port";
    manager->disconnect();
}

TEST_F(WirelessPairingTest, PairsByQrCodeThroughTheStateFile)
{
    // The state file is written shortly after the model changes; the test reads the QR
    // text there, as a phone's camera would read it off the screen.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("VEXMIRA_STATE_FILE")) << "run by wireless_pairing_test.sh";
    model->setQrTimeoutMs(20000);
    model->startQr();
    EXPECT_EQ(model->status(), QStringLiteral("scanning"));
    EXPECT_GT(model->qrSize(), 20);
    EXPECT_EQ(model->qrModules().size(), model->qrSize() * model->qrSize());

    QString qrText;
    ASSERT_TRUE(spinUntil([&] {
        QFile f(qEnvironmentVariable("VEXMIRA_STATE_FILE"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        qrText = QJsonDocument::fromJson(f.readAll())["wirelessPairing"]["qrText"].toString();
        return !qrText.isEmpty();
    }, Slow)) << "no QR text in the state file";
    ASSERT_TRUE(qrText.startsWith(QStringLiteral("WIFI:T:ADB;S:vexmira-"))) << qrText.toStdString();
    ASSERT_TRUE(wireless->scanQrCode(qrText));

    ASSERT_TRUE(spinUntil([&] { return settled(); }, Slow));
    ASSERT_EQ(model->status(), QStringLiteral("paired")) << model->errorDetail().toStdString();
    EXPECT_EQ(model->pairedGuid(), wireless->guid());
}

TEST_F(WirelessPairingTest, WrongCodeUnpairedKeyAndAPhoneGoneAreToldInChinese)
{
    runTask(model->pairWithCode(wireless->pairingAddress(), QString(), QStringLiteral("000000")));
    EXPECT_EQ(model->status(), QStringLiteral("failed"));
    EXPECT_EQ(model->errorTitle(), QStringLiteral("配对码错误"));
    EXPECT_FALSE(manager->wirelessDevices().contains(wireless->guid()));

    // Remembered without pairing (the phone revoked it): TLS refuses the key.
    manager->wirelessDevices().add(wireless->guid(), wireless->guid());
    mirror::MirrorSession panelSession;
    session::SessionController panelController(*manager, panelSession);
    PairedDevicesModel panel;
    panel.setDeviceManager(manager.get());
    panel.setSessionController(&panelController);
    runTask(panel.mount());
    runTask(panel.connectDevice(PhoneEntry::fromAddress(wireless->guid())));
    EXPECT_EQ(panel.errorTitle(), QStringLiteral("无线连接被拒绝：这台电脑尚未配对"));

    // A phone whose services are gone from the network.
    manager->wirelessDevices().add(QStringLiteral("adb-gone-AAAAAA"), QStringLiteral("adb-gone-AAAAAA"));
    runTask(panel.connectDevice(PhoneEntry::fromAddress(QStringLiteral("adb-gone-AAAAAA"))));
    EXPECT_EQ(panel.errorTitle(), QStringLiteral("未在网络上找到手机"));

    // The QR code nobody scans.
    model->setQrTimeoutMs(300);
    model->startQr();
    ASSERT_TRUE(spinUntil([&] { return settled(); }, Slow));
    EXPECT_EQ(model->errorTitle(), QStringLiteral("配对超时"));
}

TEST_F(WirelessPairingTest, MirrorsOverTls)
{
    runTask(model->pairWithCode(wireless->pairingAddress(), QString(), QStringLiteral("135790")));
    ASSERT_EQ(model->status(), QStringLiteral("paired"));
    AdbDevice *device = runTask(manager->connect(PhoneEntry::fromAddress(wireless->guid())));
    ASSERT_TRUE(device);
    mirror::MirrorSession session;
    QObject container;
    container.setProperty("width", 406);
    container.setProperty("height", 906);
    session.setServerFile(QByteArray("stand-in: the simulated phone runs its own server"));
    session.setRendererContainer(&container);
    ASSERT_TRUE(runTask(session.start(device)));
    auto *surface = container.findChild<mirror::OffscreenRenderer *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(surface);
    EXPECT_TRUE(spinUntil([&] { return surface->framesShown() >= 3; }, Slow)) << "no pictures over TLS";
    session.dispose();
    manager->disconnect();
}

} // namespace
