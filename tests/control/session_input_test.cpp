// The input objects on a real session against the simulated phone, in process.
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "control/control_channel.h"
#include "control/session_input.h"
#include "control/video_container_input.h"
#include "mirror/mirror_session.h"
#include "session/feature_registry.h"
#include "session/mirror_session_hook.h"
#include "phonesim/event_log.h"
#include "phonesim/phone_screen.h"
#include "phonesim/phone_simulator.h"
#include "support/run_task.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::control;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

constexpr auto Slow = 60s; // two busy cores, sanitizers

class SessionInputTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        simulator = std::make_unique<phonesim::PhoneSimulator>(phonesim::SimulatorOptions{});
        QObject::connect(&simulator->events(), &phonesim::EventLog::logged,
                         [this](const QJsonObject &e) {
                             if (e.value("event") == "control")
                                 controls.append(e);
                         });
        auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
        simulator->serve(phone);
        adb::AdbKeyStore keys(dir.filePath("Velto"));
        device = std::make_shared<adb::AdbDevice>(runTask(adb::authenticate(host, keys)));
        container.setProperty("width", 406);
        container.setProperty("height", 906);
        session.setServerFile(QByteArrayLiteral("stand-in server"));
        features.add(*input);
        vexmira::session::followSession(session, features);
        session.setRendererContainer(&container);
    }
    void TearDown() override
    {
        session.dispose();
        device.reset();
    }

    QList<QJsonObject> controlsOfType(const char *type) const
    {
        QList<QJsonObject> out;
        for (const auto &c : controls)
            if (c.value("type") == QLatin1String(type))
                out.append(c);
        return out;
    }

    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::shared_ptr<adb::AdbDevice> device;
    QObject container;
    mirror::MirrorSession session;
    std::unique_ptr<SessionInput> input = std::make_unique<SessionInput>(session);
    vexmira::session::FeatureRegistry features;
    QList<QJsonObject> controls;
};

TEST_F(SessionInputTest, InputObjectsLiveExactlyAsLongAsOneStart)
{
    EXPECT_EQ(input->controller(), nullptr);
    int changes = 0;
    QObject::connect(input.get(), &SessionInput::inputObjectsChanged, [&] { ++changes; });

    ASSERT_TRUE(runTask(session.start(device.get())));
    ControlChannel *first = input->controller();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(input->keyboard(), nullptr);
    EXPECT_NE(input->hoverHelper(), nullptr);
    EXPECT_EQ(input->controllerObject(), first);
    EXPECT_EQ(changes, 1);

    session.dispose();
    EXPECT_EQ(input->controller(), nullptr);
    EXPECT_EQ(input->keyboard(), nullptr);
    EXPECT_EQ(input->hoverHelper(), nullptr);
    EXPECT_EQ(changes, 2);
}

TEST_F(SessionInputTest, PointerKeysAndPasteReachThePhone)
{
    ASSERT_TRUE(runTask(session.start(device.get())));
    VideoContainerInput rules(*input);
    rules.setClipboardReader([] { return QStringLiteral("粘贴 ok\n"); });
    rules.mouseEnter();
    rules.sessionStartReturned();
    ASSERT_TRUE(spinUntil([&] { return rules.isInputLive(); }, Slow));

    const QRectF canvas = input->canvasRect();
    ASSERT_FALSE(canvas.isEmpty());
    const QSize video = input->videoSize();
    EXPECT_TRUE(rules.pointerDown(PointerEventData::mouse(canvas.center(), Qt::LeftButton, Qt::LeftButton)));
    EXPECT_TRUE(rules.pointerUp(PointerEventData::mouse(canvas.bottomRight(), Qt::LeftButton, Qt::NoButton)));
    EXPECT_TRUE(rules.wheel(canvas.topLeft(), {0, 100}));
    EXPECT_TRUE(rules.key({true, "KeyA"}));
    EXPECT_TRUE(rules.key({false, "KeyA"}));
    EXPECT_TRUE(rules.key({true, "KeyV", true}));

    ASSERT_TRUE(spinUntil([&] { return controlsOfType("SetClipboard").size() == 1; }, Slow));
    const auto touches = controlsOfType("InjectTouch");
    ASSERT_EQ(touches.size(), 2);
    EXPECT_EQ(touches[0].value("action").toInt(), 0);
    EXPECT_EQ(touches[0].value("pointerId").toString(), "-2");
    EXPECT_EQ(touches[0].value("pointerX").toInteger(), video.width() / 2);
    EXPECT_EQ(touches[0].value("pointerY").toInteger(), video.height() / 2);
    EXPECT_EQ(touches[0].value("screenWidth").toInt(), video.width());
    EXPECT_EQ(touches[0].value("buttons").toInteger(), 1);
    EXPECT_EQ(touches[1].value("action").toInt(), 1);
    EXPECT_EQ(touches[1].value("pointerX").toInteger(), video.width());
    EXPECT_EQ(touches[1].value("pointerY").toInteger(), video.height());
    EXPECT_EQ(controlsOfType("InjectScroll").size(), 2);
    EXPECT_EQ(controlsOfType("InjectScroll")[0].value("scrollY").toDouble(), -1);
    const auto keys = controlsOfType("InjectKeyCode");
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(keys[0].value("keyCode").toInteger(), 29);
    EXPECT_EQ(keys[0].value("metaState").toInteger(), 0x200000);
    const auto paste = controlsOfType("SetClipboard")[0];
    EXPECT_EQ(paste.value("text").toString(), QStringLiteral("粘贴 ok"));
    EXPECT_TRUE(paste.value("paste").toBool());
    EXPECT_EQ(paste.value("sequence").toString(), "0");
    EXPECT_TRUE(simulator->screen().text().contains(QStringLiteral("粘贴 ok")));
}

TEST_F(SessionInputTest, PhoneClipboardTextsAreQueued)
{
    ASSERT_TRUE(runTask(session.start(device.get())));
    ControlChannel *channel = input->controller();
    ASSERT_NE(channel, nullptr);
    simulator->setClipboard(QStringLiteral("copied on the phone"));
    ASSERT_TRUE(spinUntil([&] { return !channel->deviceClipboardTexts().isEmpty(); }, Slow));
    EXPECT_EQ(channel->deviceClipboardTexts(), QStringList{"copied on the phone"});
    EXPECT_TRUE(channel->isReaderRunning());
}

} // namespace
