#include "support/qt_print.h"
#include "control/control_channel.h"
#include "support/fake_control_socket.h"
#include "mirror/recording/recording_service.h"
#include "support/run_task.h"
#include "ui/device/device_toolbar.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using vexmira::control::ControlChannel;
using vexmira::control::test::FakeControlSocket;
using vexmira::ui::DeviceToolbar;

namespace {

class DeviceToolbarTest : public ::testing::Test {
protected:
    void SetUp() override { toolbar.setController(&channel); }

    // Runs commands one after another, each to its end, and returns what they wrote.
    QStringList run(const std::vector<std::function<void()>> &commands)
    {
        for (const auto &command : commands) {
            QSignalSpy finished(&toolbar, &DeviceToolbar::commandFinished);
            command();
            EXPECT_TRUE(test::spinUntil([&] { return finished.size() > 0; }, 30s));
        }
        return written();
    }
    QStringList written() const
    {
        QStringList out;
        for (const QByteArray &bytes : socket->written)
            out << QString::fromLatin1(bytes.toHex(' '));
        socket->written.clear();
        return out;
    }

    std::shared_ptr<FakeControlSocket> socket = std::make_shared<FakeControlSocket>();
    ControlChannel channel{socket};
    DeviceToolbar toolbar;
};

TEST_F(DeviceToolbarTest, CommandsSendTheirMessagesAndKeepTheToolbarsBelief)
{
    struct Case {
        const char *name;
        std::vector<std::function<void()>> commands;
        QStringList bytes;
        bool screenOn;
        bool panelExpanded;
    };
    DeviceToolbar &t = toolbar;
    const Case cases[] = {
        {"privacy on", {[&] { t.togglePrivacy(); }}, {"0a 00"}, false, false},
        {"privacy off", {[&] { t.togglePrivacy(); }}, {"0a 02"}, true, false},
        {"panel open, then closed", {[&] { t.toggleNotificationPanel(); }, [&] { t.toggleNotificationPanel(); }},
         {"05", "07"}, true, false},
        {"restore after privacy and an open panel",
         {[&] { t.togglePrivacy(); }, [&] { t.toggleNotificationPanel(); }, [&] { t.restore(); }},
         {"0a 00", "05", "0a 02", "07"}, true, false},
        {"restore with nothing to undo", {[&] { t.restore(); }}, {}, true, false},
        {"volume up",
         {[&] { t.volumeUp(); }},
         {"00 00 00 00 00 18 00 00 00 00 00 00 00 00", "00 01 00 00 00 18 00 00 00 00 00 00 00 00"},
         true, false},
        {"volume down",
         {[&] { t.volumeDown(); }},
         {"00 00 00 00 00 19 00 00 00 00 00 00 00 00", "00 01 00 00 00 19 00 00 00 00 00 00 00 00"},
         true, false},
        {"rotate", {[&] { t.rotate(); }}, {"0b"}, true, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.commands), c.bytes) << c.name;
        EXPECT_EQ(toolbar.screenOn(), c.screenOn) << c.name;
        EXPECT_EQ(toolbar.panelExpanded(), c.panelExpanded) << c.name;
    }
}

TEST_F(DeviceToolbarTest, NavigationKeysFollowTheMainMouseButtonOnly)
{
    QSignalSpy focus(&toolbar, &DeviceToolbar::focusVideoRequested);
    struct Case {
        int key;
        int button;
        bool taken;
        QStringList bytes;
    };
    const Case cases[] = {
        {DeviceToolbar::Back, 0, true, {"04 00", "04 01"}},
        {DeviceToolbar::Home, 0, true,
         {"00 00 00 00 00 03 00 00 00 00 00 00 00 00", "00 01 00 00 00 03 00 00 00 00 00 00 00 00"}},
        {DeviceToolbar::AppSwitch, 0, true,
         {"00 00 00 00 00 bb 00 00 00 00 00 00 00 00", "00 01 00 00 00 bb 00 00 00 00 00 00 00 00"}},
        {DeviceToolbar::Home, 2, false, {}},
        {DeviceToolbar::Back, 1, false, {}},
    };
    for (const Case &c : cases) {
        focus.clear();
        EXPECT_EQ(toolbar.navigationPress(c.key, c.button), c.taken);
        EXPECT_EQ(toolbar.navigationRelease(c.key, c.button), c.taken);
        EXPECT_EQ(focus.size(), c.taken ? 1 : 0);
        ASSERT_TRUE(test::spinUntil([&] { return socket->written.size() >= c.bytes.size(); }, 30s));
        QCoreApplication::processEvents();
        EXPECT_EQ(written(), c.bytes) << c.key << " button " << c.button;
    }
}

TEST_F(DeviceToolbarTest, AFailedWriteLeavesTheBelief)
{
    socket->failWrites = 2;
    run({[&] { toolbar.togglePrivacy(); }, [&] { toolbar.toggleNotificationPanel(); }});
    EXPECT_TRUE(toolbar.screenOn());
    EXPECT_FALSE(toolbar.panelExpanded());
    EXPECT_EQ(socket->failWrites, 0) << "both were tried";

    run({[&] { toolbar.togglePrivacy(); }, [&] { toolbar.toggleNotificationPanel(); }});
    ASSERT_FALSE(toolbar.screenOn());
    ASSERT_TRUE(toolbar.panelExpanded());
    socket->failWrites = 1;
    run({[&] { toolbar.restore(); }});
    EXPECT_EQ(socket->failWrites, 0);
    EXPECT_FALSE(toolbar.screenOn()) << "the failed step is not taken as done";
    EXPECT_TRUE(toolbar.panelExpanded()) << "the later steps are skipped";
}

TEST_F(DeviceToolbarTest, WithoutASessionNothingIsSent)
{
    DeviceToolbar idle;
    EXPECT_FALSE(idle.hasServerClient());
    EXPECT_FALSE(idle.hasDevice());
    idle.togglePrivacy();
    idle.toggleNotificationPanel();
    idle.volumeUp();
    idle.rotate();
    idle.power();
    idle.takeScreenshot();
    EXPECT_FALSE(idle.navigationPress(DeviceToolbar::Home, 0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(idle.screenOn());
    EXPECT_FALSE(idle.panelExpanded());
    EXPECT_TRUE(socket->written.isEmpty());
}

TEST_F(DeviceToolbarTest, TheRecordButtonFollowsTheRecordingService)
{
    QTemporaryDir dir;
    recording::RecordingService service(nullptr, 5ms);
    service.setOutputFolder(dir.path());
    toolbar.setRecordingService(&service);
    EXPECT_EQ(toolbar.recordLabel(), QStringLiteral("录制"));
    EXPECT_FALSE(toolbar.canRecord());

    service.setVideoMetadata(mirror::VideoStreamMetadata{mirror::VideoStreamMetadata::H264, 64, 48});
    toolbar.toggleRecording();
    EXPECT_TRUE(toolbar.recording());
    ASSERT_TRUE(test::spinUntil([&] { return toolbar.recordingTime() == "00:00:02"; }, 60s));
    EXPECT_EQ(toolbar.recordLabel(), "Recording 00:00:02");

    run({[&] { toolbar.restore(); }});
    EXPECT_FALSE(service.isRecording()) << "restore stops the recording";
    EXPECT_FALSE(toolbar.recording());
    EXPECT_EQ(toolbar.recordLabel(), QStringLiteral("录制"));
    toolbar.setRecordingService(nullptr); // unsubscribes
    service.setVideoMetadata(mirror::VideoStreamMetadata{mirror::VideoStreamMetadata::H264, 64, 48});
}

} // namespace
