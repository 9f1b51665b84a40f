#include "support/qt_print.h"
#include "control/adb_stream_control_socket.h"
#include "control/control_channel.h"
#include "mirror/mirror_session.h"
#include "mirror/recording/recording_service.h"
#include "phonesim/event_log.h"
#include "phonesim/phone_simulator.h"
#include "support/loopback_phone.h"
#include "support/run_task.h"
#include "ui/device/device_toolbar.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using vexmira::ui::DeviceToolbar;

namespace {

// The toolbar on a running session with the simulated phone: what reaches the phone is
// read from the simulator's event log.
class ToolbarPhoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.ok());
        device = test::loopbackDevice(simulator, dir.path());
        QObject::connect(&simulator.events(), &phonesim::EventLog::logged, &simulator,
                         [this](const QJsonObject &event) { events.append(event); });

        container.setProperty("width", 400.0);
        container.setProperty("height", 900.0);
        session.setRendererContainer(&container);
        auto *client = test::runTask(session.start(device.get()));
        ASSERT_TRUE(client);
        channel = std::make_unique<control::ControlChannel>(
            std::make_shared<control::AdbStreamControlSocket>(client->controlStream()));
        toolbar.setController(channel.get());
        toolbar.setDevice(device.get());
        toolbar.setSession(&session);
    }
    void TearDown() override
    {
        QObject::disconnect(&simulator.events(), nullptr, &simulator, nullptr);
        toolbar.setController(nullptr);
        channel.reset();
        if (session.hasServerClient())
            test::runTask(session.stop());
        device.reset();
    }

    // The control messages the phone read since the last call, as "Type field=value ...".
    QStringList controlEvents(int atLeast)
    {
        auto control = [this] {
            QStringList out;
            for (const QJsonObject &e : std::as_const(events)) {
                if (e["event"].toString() != "control")
                    continue;
                QStringList fields{e["type"].toString()};
                for (const char *key : {"action", "keyCode", "repeat", "metaState", "mode"})
                    if (e.contains(key))
                        fields << QStringLiteral("%1=%2").arg(key).arg(e[key].toVariant().toString());
                out << fields.join(' ');
            }
            return out;
        };
        EXPECT_TRUE(test::spinUntil([&] { return control().size() >= atLeast; }, 30s));
        const QStringList out = control();
        events.clear();
        return out;
    }
    void runToEnd(const std::function<void()> &command)
    {
        QSignalSpy finished(&toolbar, &DeviceToolbar::commandFinished);
        command();
        ASSERT_TRUE(test::spinUntil([&] { return finished.size() > 0; }, 30s));
    }

    QTemporaryDir dir;
    test::StandInServerFile server;
    QList<QJsonObject> events; // before the simulator, which logs while it goes away
    phonesim::PhoneSimulator simulator{phonesim::SimulatorOptions{}};
    std::shared_ptr<adb::AdbDevice> device;
    QObject container;
    mirror::MirrorSession session;
    std::unique_ptr<control::ControlChannel> channel;
    DeviceToolbar toolbar;
};

TEST_F(ToolbarPhoneTest, EachButtonsMessagesReachThePhoneInOrder)
{
    struct Case {
        const char *name;
        std::vector<std::function<void()>> commands;
        QStringList received;
    };
    DeviceToolbar &t = toolbar;
    const QString down = "action=0", up = "action=1";
    const Case cases[] = {
        {"privacy on and off", {[&] { t.togglePrivacy(); }, [&] { t.togglePrivacy(); }},
         {"SetScreenPowerMode mode=0", "SetScreenPowerMode mode=2"}},
        {"notification panel twice",
         {[&] { t.toggleNotificationPanel(); }, [&] { t.toggleNotificationPanel(); }},
         {"ExpandNotificationPanel", "CollapseNotificationPanel"}},
        {"restore after privacy and the panel",
         {[&] { t.togglePrivacy(); }, [&] { t.toggleNotificationPanel(); }, [&] { t.restore(); }},
         {"SetScreenPowerMode mode=0", "ExpandNotificationPanel", "SetScreenPowerMode mode=2",
          "CollapseNotificationPanel"}},
        {"volume up",
         {[&] { t.volumeUp(); }},
         {"InjectKeyCode action=0 keyCode=24 repeat=0 metaState=0",
          "InjectKeyCode action=1 keyCode=24 repeat=0 metaState=0"}},
        {"volume down",
         {[&] { t.volumeDown(); }},
         {"InjectKeyCode action=0 keyCode=25 repeat=0 metaState=0",
          "InjectKeyCode action=1 keyCode=25 repeat=0 metaState=0"}},
        {"rotate", {[&] { t.rotate(); }}, {"RotateDevice"}},
    };
    for (const Case &c : cases) {
        for (const auto &command : c.commands)
            runToEnd(command);
        EXPECT_EQ(controlEvents(int(c.received.size())), c.received) << c.name;
    }

    // Navigation keys: a right-button press on Home sends nothing; the main button sends
    // the key down on press and up on release.
    EXPECT_FALSE(toolbar.navigationPress(DeviceToolbar::Home, 2));
    EXPECT_FALSE(toolbar.navigationRelease(DeviceToolbar::Home, 2));
    EXPECT_TRUE(toolbar.navigationPress(DeviceToolbar::Home, 0));
    EXPECT_TRUE(toolbar.navigationRelease(DeviceToolbar::Home, 0));
    EXPECT_TRUE(toolbar.navigationPress(DeviceToolbar::Back, 0));
    EXPECT_TRUE(toolbar.navigationRelease(DeviceToolbar::Back, 0));
    EXPECT_EQ(controlEvents(4),
              (QStringList{"InjectKeyCode action=0 keyCode=3 repeat=0 metaState=0",
                           "InjectKeyCode action=1 keyCode=3 repeat=0 metaState=0",
                           "BackOrScreenOn action=0", "BackOrScreenOn action=1"}));
}

TEST_F(ToolbarPhoneTest, PowerRunsTheKeyEventCommandOverAdb)
{
    runToEnd([&] { toolbar.power(); });
    bool found = false;
    for (const QJsonObject &e : std::as_const(events))
        found = found || QJsonDocument(e).toJson().contains("keyevent POWER");
    EXPECT_TRUE(found);
}

TEST_F(ToolbarPhoneTest, TheScreenshotIsTheSessionsPictureAtTheVideosSize)
{
    QTemporaryDir downloads;
    recording::RecordingService service(nullptr, 1s);
    service.setOutputFolder(downloads.path());
    toolbar.setRecordingService(&service);
    toolbar.setDeviceName("My Phone (USB)");
    ASSERT_TRUE(test::spinUntil([&] { return !session.currentPicture().isNull(); }, 30s));
    QSignalSpy saved(&toolbar, &DeviceToolbar::screenshotSaved);
    const QImage shown = session.currentPicture();
    toolbar.takeScreenshot();
    ASSERT_EQ(saved.size(), 1);
    const QString path = saved[0][0].toString();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("screenshot_My_Phone__USB__"));
    const QImage file(path);
    EXPECT_EQ(file.size(), QSize(session.width(), session.height()));
    // Nothing ran between taking `shown` and saving: the file holds that very frame.
    EXPECT_EQ(file.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
}

} // namespace
