// The paired-devices panel's algorithms over a scripted USB side: listing, connecting and its
// failures, pairing, removing, unplugging and reconnecting.
#include "adb/manager/device_manager.h"
#include "ui/models/paired_devices_model.h"
#include "ui/models/user_texts.h"
#include "core/local_storage.h"
#include "mirror/mirror_session.h"
#include "session/session_controller.h"
#include "support/fake_phone_backend.h"
#include "support/run_task.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb;
using vexmira::ui::DeviceNotice;
using vexmira::ui::PairedDevicesModel;
using namespace vexmira::test;

namespace {

// Generous: the machine may be busy; the condition normally holds after a few event-loop turns.
bool waitUntil(const std::function<bool()> &pred)
{
    return spinUntil(pred, std::chrono::seconds(60));
}

class PairedDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        storage = std::make_unique<LocalStorage>(dir.filePath("local-storage.json"));
        makeManager();
    }

    // Closing the connection ends its coroutines on the event loop: let them finish.
    void TearDown() override
    {
        model.reset();
        controller.reset();
        manager.reset();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    void makeManager()
    {
        model.reset();
        controller.reset();
        manager = std::make_unique<DeviceManager>(std::make_unique<FakePhoneBackend>(usb),
                                                  std::make_unique<AdbKeyStore>(dir.filePath("Velto")),
                                                  storage.get());
        manager->setHandshake(FakePhoneBackend::handshake(usb));
        controller = std::make_unique<session::SessionController>(*manager, mirrorSession);
        model = std::make_unique<PairedDevicesModel>();
        model->setDeviceManager(manager.get());
        model->setSessionController(controller.get());
        QObject::connect(model.get(), &PairedDevicesModel::deviceClick, [this] { events << "device-click"; });
        QObject::connect(model.get(), &PairedDevicesModel::updateConnectionStatus,
                         [this](bool c) { events << QString("update-connection-status %1").arg(c); });
    }

    void mount() { runTask(model->mount()); }

    void connectTo(const QString &serial)
    {
        for (const PhoneEntry &phone : model->deviceList())
            if (phone.serial == serial)
                return runTask(model->connectDevice(phone));
        FAIL() << "not listed: " << serial.toStdString();
    }

    // Plugs or unplugs and waits for the refresh the notification starts.
    void replug(std::vector<PhoneEntry> attached)
    {
        usb->attached = std::move(attached);
        notifyWatchers(*usb);
        ASSERT_TRUE(waitUntil([&] { return !model->busy(); }));
    }

    QTemporaryDir dir;
    std::shared_ptr<FakePhoneBackend::State> usb = std::make_shared<FakePhoneBackend::State>();
    std::unique_ptr<LocalStorage> storage;
    std::unique_ptr<DeviceManager> manager;
    mirror::MirrorSession mirrorSession;
    std::unique_ptr<session::SessionController> controller;
    std::unique_ptr<PairedDevicesModel> model;
    QStringList events;
};

TEST_F(PairedDevicesTest, StartsWithTheListAndAWatcher)
{
    usb->attached = {usbEntry("R5CT1", "Galaxy S21"), usbEntry("0A1B", "")};
    mount();
    ASSERT_EQ(model->devices().size(), 2);
    const QVariantMap second = model->devices()[1].toMap();
    EXPECT_EQ(second["title"], "0A1B"); // no name: the serial stands in
    EXPECT_EQ(second["subtitle"], "0A1B");
    EXPECT_TRUE(model->watching());
    EXPECT_EQ(model->connectionStatus(), "disconnected");
    EXPECT_TRUE(model->errorTitle().isEmpty());

    model->dispose();
    EXPECT_FALSE(model->watching());
    usb->attached.clear();
    notifyWatchers(*usb); // nobody listens any more
    EXPECT_EQ(model->devices().size(), 2);
}

TEST_F(PairedDevicesTest, WithoutUsbAccessShowsTheErrorAndNoWatcher)
{
    usb->supported = false;
    mount();
    EXPECT_EQ(model->errorTitle(), vexmira::ui::texts::usbUnavailableTitle());
    EXPECT_EQ(model->errorDetail(), vexmira::ui::texts::usbUnavailableDetail());
    EXPECT_FALSE(model->watching());
    EXPECT_TRUE(model->devices().isEmpty());
}

TEST_F(PairedDevicesTest, ConnectingEmitsTheEventsAndFillsTheManager)
{
    usb->attached = {usbEntry("R5CT1", "Galaxy S21")};
    mount();
    connectTo("R5CT1");
    EXPECT_EQ(events, QStringList({"update-connection-status 0", "update-connection-status 1", "device-click"}));
    EXPECT_EQ(model->connectionStatus(), "connected");
    EXPECT_EQ(model->selectedSerial(), "R5CT1");
    EXPECT_FALSE(model->busy());
    ASSERT_TRUE(manager->isConnected());
    EXPECT_EQ(manager->deviceSerial(), "R5CT1");
    EXPECT_EQ(manager->deviceName(), "Galaxy S21");

    // Clicking the connected device again opens no second connection.
    events.clear();
    connectTo("R5CT1");
    EXPECT_EQ(events, QStringList({"device-click"}));
    EXPECT_EQ(usb->openCount, 1);
}

// The device named on the command line is connected once the first list is in, and only once.
TEST_F(PairedDevicesTest, TheStartDeviceIsConnectedAfterTheFirstListOrReportedMissing)
{
    usb->attached = {usbEntry("R5CT1", "Galaxy S21"), usbEntry("0A1B", "")};
    manager->setStartDevice("0A1B");
    mount();
    EXPECT_EQ(events, QStringList({"update-connection-status 0", "update-connection-status 1", "device-click"}));
    EXPECT_EQ(manager->deviceSerial(), "0A1B");
    EXPECT_TRUE(manager->takeStartDevice().isEmpty());

    makeManager();
    manager->setStartDevice("GONE");
    mount();
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(model->errorTitle(), "未找到设备");
    EXPECT_TRUE(model->errorDetail().contains("GONE"));
    EXPECT_EQ(model->connectionStatus(), "disconnected");
}

TEST_F(PairedDevicesTest, EachConnectionFailureEndsInItsErrorBox)
{
    const struct {
        const char *name;
        bool atOpen; // fails opening the link, else in the handshake
        Error failure;
        const char *title;
    } cases[] = {
        {"interface held by another program", true, Error("LIBUSB_ERROR_BUSY", ErrorKind::NetworkError), "设备连接失败"},
        {"no udev rule", true, Error("LIBUSB_ERROR_ACCESS", ErrorKind::PermissionError), "设备连接失败：没有 USB 访问权限"},
        {"cancelled transfer", false, Error("The transfer was cancelled.", ErrorKind::Cancelled), "设备连接失败：USB 传输被取消"},
        {"key refused", false, Error("No authenticator can handle the request", ErrorKind::AuthRefused), "设备认证失败：无法处理认证请求"},
        {"unknown command", false, Error("Unknown command: 48545541", ErrorKind::UnknownCommand), "设备连接失败：未知命令"},
        {"cable pulled during the handshake", false, Error("Connection closed unexpectedly", ErrorKind::NetworkError), "设备连接失败"},
    };
    usb->attached = {usbEntry("P1", "Pixel")};
    mount();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        usb->openFailures.clear();
        usb->handshakeFailures.clear();
        (c.atOpen ? usb->openFailures : usb->handshakeFailures).insert({"P1", c.failure});
        events.clear();
        connectTo("P1");
        EXPECT_EQ(model->errorTitle(), QString::fromUtf8(c.title));
        EXPECT_FALSE(model->errorDetail().isEmpty());
        EXPECT_EQ(model->connectionStatus(), "disconnected");
        EXPECT_EQ(events.last(), "update-connection-status 0");
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(manager->isConnected());
        EXPECT_EQ(openLinks(*usb), 0) << "a failed handshake leaves no link open";
    }
    // The busy interface's text goes through the manager's own message first.
    EXPECT_TRUE(model->errorDetail().startsWith("这通常是已经运行了其他 ADB 客户端导致的。"));

    // A following success clears the box.
    usb->handshakeFailures.clear();
    connectTo("P1");
    EXPECT_TRUE(model->errorTitle().isEmpty());
    EXPECT_EQ(model->connectionStatus(), "connected");
}

TEST_F(PairedDevicesTest, AFailedSwitchKeepsTheSelectionAndOffersRetry)
{
    usb->attached = {usbEntry("A", "Alpha"), usbEntry("B", "Beta")};
    mount();
    connectTo("A");
    usb->openFailures.insert({"B", Error("gone", ErrorKind::NetworkError)});
    connectTo("B");
    // Connecting B closed A first; A stays selected, so the retry button shows and reconnects it.
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(model->selectedSerial(), "A");
    EXPECT_EQ(model->connectionStatus(), "disconnected");
    model->retryConnection();
    ASSERT_TRUE(waitUntil([&] { return model->connectionStatus() == "connected"; }));
    EXPECT_EQ(manager->deviceSerial(), "A");
    EXPECT_EQ(openLinks(*usb), 1);
}

TEST_F(PairedDevicesTest, ASecondClickWhileConnectingLeavesOneConnection)
{
    usb->attached = {usbEntry("A", "Alpha"), usbEntry("B", "Beta")};
    usb->holdHandshake = true;
    mount();
    auto first = model->connectDevice(model->deviceList()[0]);
    ASSERT_TRUE(waitUntil([&] { return usb->phoneEnds.size() == 1; }));
    // The same row again while it connects: ignored.
    auto again = model->connectDevice(model->deviceList()[0]);
    EXPECT_EQ(usb->openCount, 1);
    // Another row: the first attempt ends, the second one connects.
    auto second = model->connectDevice(model->deviceList()[1]);
    ASSERT_TRUE(waitUntil([&] { return usb->phoneEnds.size() == 2; }));
    EXPECT_TRUE(usb->links[0]->isClosed());
    runTask(releaseHandshake(*usb->phoneEnds[1]));
    ASSERT_TRUE(waitUntil([&] { return model->connectionStatus() == "connected"; }));
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(manager->deviceSerial(), "B");
    EXPECT_EQ(openLinks(*usb), 1);
    EXPECT_TRUE(model->errorTitle().isEmpty()) << "the replaced attempt shows no error";
    EXPECT_FALSE(model->busy());
}

TEST_F(PairedDevicesTest, PairingWithTheChooser)
{
    mount();
    // Dismissed: nothing changes, not even a refresh.
    runTask(model->pairNewDevice());
    EXPECT_TRUE(model->devices().isEmpty());
    EXPECT_TRUE(model->errorTitle().isEmpty());

    usb->chooserFailure = Error("filters must not be empty");
    runTask(model->pairNewDevice());
    EXPECT_EQ(model->errorTitle(), "添加设备失败");
    EXPECT_EQ(model->errorDetail(), "无法打开设备选择。请确保设备已正确连接并启用了 USB 调试。");
    EXPECT_EQ(model->errorTechnical(), "filters must not be empty");

    // Chosen: the error clears and the list shows it; pairing does not connect.
    usb->chooserFailure.reset();
    usb->chosen = usbEntry("NEW1", "Moto");
    runTask(model->pairNewDevice());
    EXPECT_TRUE(model->errorTitle().isEmpty());
    ASSERT_EQ(model->devices().size(), 1);
    EXPECT_EQ(model->devices()[0].toMap()["title"], "Moto");
    EXPECT_FALSE(manager->isConnected());
}

TEST_F(PairedDevicesTest, RemovingTheConnectedDevice)
{
    usb->attached = {usbEntry("A", "Alpha"), usbEntry("B", "Beta")};
    mount();
    connectTo("A");
    events.clear();
    model->removeDeviceEntry("A");
    EXPECT_EQ(events, QStringList({"update-connection-status 0"}));
    EXPECT_FALSE(model->hasSelection());
    EXPECT_EQ(model->connectionStatus(), "disconnected");
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(openLinks(*usb), 0);
    EXPECT_EQ(model->devices().size(), 1);
    EXPECT_TRUE(model->errorTitle().isEmpty()) << "a removal is not a lost device";
    // The permission stays, so a refresh lists it again.
    runTask(model->refreshFromButton());
    EXPECT_EQ(model->devices().size(), 2);
}

TEST_F(PairedDevicesTest, UnpluggingShowsBothBoxesWithTheNameOrSerial)
{
    for (const auto &[name, shown] : {std::pair<QString, QString>{"Galaxy S21", "Galaxy S21"}, {"", "R5CT1"}}) {
        SCOPED_TRACE(shown.toStdString());
        usb->attached = {usbEntry("R5CT1", name)};
        makeManager();
        mount();
        connectTo("R5CT1");
        events.clear();
        replug({});
        EXPECT_EQ(model->errorTitle(), "设备已断开连接");
        EXPECT_EQ(model->errorDetail(), "选中的设备已从列表中移除。请检查设备连接状态。");
        EXPECT_EQ(model->disconnectionMessage(), "设备 " + shown + " 已断开连接。请检查设备连接状态。");
        EXPECT_EQ(model->connectionStatus(), "disconnected");
        EXPECT_FALSE(model->hasSelection());
        EXPECT_FALSE(manager->isConnected());
        EXPECT_EQ(model->reconnectAttempts(), 1);
        EXPECT_TRUE(events.contains("update-connection-status 0"));
    }
}

// A phone pulled out while mirroring: the disconnection ends the session, which reports the
// end of its stream. The notice goes straight to the phone being away, never to that report.
TEST_F(PairedDevicesTest, AnUnpluggedPhoneIsToldAwayBeforeItsSessionReportsTheEnd)
{
    usb->attached = {usbEntry("R5CT1", "Galaxy")};
    mount();
    DeviceNotice notice;
    model->setDeviceNotice(&notice);
    QStringList told;
    QObject::connect(&notice, &DeviceNotice::changed, [&] { told << notice.kind(); });
    connectTo("R5CT1");
    // As the mirroring session does: its stream ends when its device is closed.
    QObject::connect(manager.get(), &DeviceManager::deviceChanged, [&] {
        if (!manager->isConnected())
            notice.showSessionFailure(Error("The mirroring server ended", ErrorKind::StreamBroken));
    });
    replug({});
    EXPECT_EQ(told, QStringList({"disconnected", "reconnecting"}));
}

TEST_F(PairedDevicesTest, TheSamePhonePluggedBackReconnects)
{
    usb->attached = {usbEntry("R5CT1", "Galaxy")};
    mount();
    connectTo("R5CT1");
    replug({});
    events.clear();
    replug({usbEntry("R5CT1", "Galaxy")});
    ASSERT_TRUE(waitUntil([&] { return model->connectionStatus() == "connected"; }));
    EXPECT_TRUE(events.contains("device-click")) << "back to the device view";
    EXPECT_EQ(manager->deviceSerial(), "R5CT1");
    EXPECT_EQ(model->reconnectAttempts(), 0);
    EXPECT_TRUE(model->disconnectionMessage().isEmpty());
    EXPECT_TRUE(model->errorTitle().isEmpty());
    EXPECT_EQ(openLinks(*usb), 1);

    // Another phone appearing instead reconnects nothing.
    replug({});
    replug({usbEntry("OTHER", "Other")});
    EXPECT_FALSE(manager->isConnected());
    EXPECT_EQ(model->connectionStatus(), "disconnected");
}

TEST_F(PairedDevicesTest, ReconnectingGivesUpAfterThreeAttempts)
{
    usb->attached = {usbEntry("R5CT1", "Galaxy")};
    mount();
    connectTo("R5CT1");
    usb->openFailures.insert({"R5CT1", Error("LIBUSB_ERROR_IO", ErrorKind::NetworkError)});
    replug({});                                  // attempt 1: nothing to connect to
    replug({usbEntry("R5CT1", "Galaxy")});       // attempt 2 fails
    ASSERT_TRUE(waitUntil([&] { return model->connectionStatus() == "disconnected" && !model->busy(); }));
    replug({usbEntry("R5CT1", "Galaxy")});       // attempt 3 fails
    ASSERT_TRUE(waitUntil([&] { return model->connectionStatus() == "disconnected" && !model->busy(); }));
    EXPECT_EQ(model->reconnectAttempts(), 3);
    EXPECT_EQ(usb->openCount, 3);
    replug({usbEntry("R5CT1", "Galaxy")});       // no attempt left
    EXPECT_EQ(model->errorTitle(), "自动重连失败");
    EXPECT_EQ(model->errorDetail(), "请手动重试连接或检查设备状态。");
    EXPECT_EQ(usb->openCount, 3);
    replug({usbEntry("R5CT1", "Galaxy")});
    EXPECT_EQ(usb->openCount, 3) << "nothing retries after giving up";
}

TEST_F(PairedDevicesTest, ARefreshFailureKeepsTheOldList)
{
    usb->attached = {usbEntry("A", "Alpha")};
    mount();
    usb->listFailure = Error("LIBUSB_ERROR_NO_MEM");
    runTask(model->refreshFromButton());
    EXPECT_EQ(model->errorTitle(), "获取设备列表失败");
    EXPECT_EQ(model->errorDetail(), "无法读取 USB 设备列表。请检查设备连接并重试。");
    EXPECT_EQ(model->errorTechnical(), "LIBUSB_ERROR_NO_MEM");
    EXPECT_EQ(model->devices().size(), 1);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->refreshing());
    // The button's next refresh clears the box.
    usb->listFailure.reset();
    runTask(model->refreshFromButton());
    EXPECT_TRUE(model->errorTitle().isEmpty());
}

TEST_F(PairedDevicesTest, NetworkDevicesAreListedRememberedAndForgotten)
{
    usb->attached = {usbEntry("A", "Alpha")};
    mount();
    runTask(model->pairNetworkDevice("not an address"));
    EXPECT_EQ(model->errorTitle(), "添加设备失败");
    EXPECT_TRUE(model->errorDetail().contains("192.168.1.5:5555"));
    EXPECT_TRUE(model->errorTechnical().startsWith("Invalid address: not an address"));

    runTask(model->pairNetworkDevice("192.168.1.20:5555"));
    EXPECT_TRUE(model->errorTitle().isEmpty());
    ASSERT_EQ(model->devices().size(), 2);
    const QVariantMap row = model->devices()[1].toMap();
    EXPECT_EQ(row["subtitle"], "192.168.1.20:5555");
    EXPECT_EQ(row["isNetwork"], true);

    // A network connection that fails shows the same boxes.
    manager->setNetworkOpener([](QString) -> QCoro::Task<std::shared_ptr<AdbLink>> {
        throw Error("Connection refused", ErrorKind::NetworkError);
        co_return std::shared_ptr<AdbLink>();
    });
    connectTo("192.168.1.20:5555");
    EXPECT_EQ(model->errorTitle(), "无法连接网络设备 192.168.1.20:5555");
    EXPECT_TRUE(model->errorDetail().contains("adb tcpip"));
    // Its help opens the address dialog with the address, not the USB chooser.
    QString helpAddress;
    QObject::connect(model.get(), &PairedDevicesModel::networkHelpRequested, model.get(),
                     [&](const QString &address) { helpAddress = address; });
    usb->chooserFailure = Error("the USB chooser opened"); // would replace the error box
    model->clickHelp();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(helpAddress, "192.168.1.20:5555");
    EXPECT_EQ(model->errorTitle(), "无法连接网络设备 192.168.1.20:5555");
    usb->chooserFailure.reset();

    // Remembered across runs until removed.
    makeManager();
    mount();
    EXPECT_EQ(model->devices().size(), 2);
    model->removeDeviceEntry("192.168.1.20:5555");
    runTask(model->refresh());
    EXPECT_EQ(model->devices().size(), 1);
}

// A network phone at 10.1.1.1:5555, listed; each link opened to it leaves its phone's end
// in `phoneEnds`, and while `away` is set the phone refuses the connection.
struct NetworkPhone {
    std::vector<std::shared_ptr<LoopbackLink>> phoneEnds;
    bool away = false;
    int opened = 0;
};

void listNetworkPhone(PairedDevicesModel &model, DeviceManager &manager, NetworkPhone &phone)
{
    runTask(model.pairNetworkDevice("10.1.1.1:5555"));
    manager.setNetworkOpener([&phone](QString address) -> QCoro::Task<std::shared_ptr<AdbLink>> {
        ++phone.opened;
        if (phone.away)
            throw Error("Connection refused", ErrorKind::NetworkError);
        auto [host, end] = LoopbackLink::createPair(address);
        phone.phoneEnds.push_back(end);
        co_await releaseHandshake(*end);
        co_return host;
    });
}

TEST_F(PairedDevicesTest, ALostNetworkConnectionReportsAndReconnects)
{
    mount();
    NetworkPhone net;
    listNetworkPhone(*model, *manager, net);
    auto &phoneEnds = net.phoneEnds;
    DeviceNotice notice;
    model->setDeviceNotice(&notice);
    QStringList told;
    QObject::connect(&notice, &DeviceNotice::changed, [&] { told << notice.kind(); });
    connectTo("10.1.1.1:5555");
    ASSERT_TRUE(manager->isConnected());
    phoneEnds[0]->close(); // the phone went away
    ASSERT_TRUE(waitUntil([&] { return phoneEnds.size() == 2 && model->connectionStatus() == "connected"; }));
    EXPECT_EQ(model->disconnectionMessage(), QString()) << "cleared by the reconnection";
    EXPECT_EQ(manager->deviceSerial(), "10.1.1.1:5555");
    EXPECT_EQ(told, QStringList({"disconnected", "reconnecting"}));
    EXPECT_EQ(notice.reconnectAttempt(), 1);
}

// A network device has no plug notification: the attempts follow each other after a pause,
// and once they are spent the notice's retry starts a fresh round.
TEST_F(PairedDevicesTest, ANetworkDeviceThatStaysAwayIsTriedThreeTimes)
{
    mount();
    NetworkPhone net;
    listNetworkPhone(*model, *manager, net);
    bool &away = net.away;
    const int &opened = net.opened;
    DeviceNotice notice;
    model->setDeviceNotice(&notice);
    connectTo("10.1.1.1:5555");
    away = true;
    net.phoneEnds[0]->close();
    ASSERT_TRUE(waitUntil([&] { return notice.kind() == "reconnectFailed"; }));
    EXPECT_EQ(opened, 1 + session::ReconnectPolicy{}.maxAttempts);
    EXPECT_EQ(model->errorTitle(), "自动重连失败");
    EXPECT_TRUE(notice.canGoBack());

    away = false;
    notice.retry();
    ASSERT_TRUE(waitUntil([&] { return model->connectionStatus() == "connected"; }));
    EXPECT_EQ(opened, 2 + session::ReconnectPolicy{}.maxAttempts);
    EXPECT_EQ(model->selectedSerial(), "10.1.1.1:5555");
}

} // namespace
