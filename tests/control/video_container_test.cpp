// The VideoContainer item in a window, over a real session against the simulated phone:
// Qt's own mouse, wheel and key events go in, the phone's event log shows what arrived.
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "control/control_channel.h"
#include "control/quick/register_qml_types.h"
#include "control/quick/video_container.h"
#include "control/session_input.h"
#include "control/video_container_input.h"
#include "mirror/mirror_session.h"
#include "mirror/surface/video_surface.h"
#include "phonesim/event_log.h"
#include "session/feature_registry.h"
#include "session/mirror_session_hook.h"
#include "phonesim/phone_screen.h"
#include "phonesim/phone_simulator.h"
#include "support/run_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>


using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::control;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

constexpr auto Slow = 60s;

class VideoContainerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registerQmlTypes();
        vexmira::mirror::registerQmlTypes();
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        simulator = std::make_unique<phonesim::PhoneSimulator>(phonesim::SimulatorOptions{});
        QObject::connect(&simulator->events(), &phonesim::EventLog::logged,
                         [this](const QJsonObject &e) {
                             // The log's arrival time is left out so that two equal
                             // messages compare equal whichever millisecond they came in.
                             if (e.value("event") == "control") {
                                 QJsonObject message = e;
                                 message.remove(QStringLiteral("time"));
                                 controls.append(message);
                             }
                         });
        auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
        simulator->serve(phone);
        adb::AdbKeyStore keys(dir.filePath("Velto"));
        device = std::make_shared<adb::AdbDevice>(runTask(adb::authenticate(host, keys)));
        deviceManager.setProperty("device", QVariant::fromValue<QObject *>(device.get()));
        session.setServerFile(QByteArrayLiteral("stand-in server"));
        features.add(input);
        vexmira::session::followSession(session, features);

        window.resize(420, 760);
        QQmlComponent component(&engine);
        component.setData("import QtQuick; import Vexmira 1.0; VideoContainer {}", QUrl());
        QObject *created = component.createWithInitialProperties(
            {{"session", QVariant::fromValue<QObject *>(&session)},
             {"deviceManager", QVariant::fromValue<QObject *>(&deviceManager)},
             {"sessionInput", QVariant::fromValue<QObject *>(&input)},
             {"width", 420}, {"height", 760}});
        ASSERT_TRUE(created) << component.errorString().toStdString();
        container = qobject_cast<VideoContainer *>(created);
        container->setParentItem(window.contentItem());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The pointer arrives over the video: hovering focuses the container.
        ASSERT_TRUE(spinUntil([&] { return session.running(); }, Slow));
        ASSERT_TRUE(spinUntil([&] { return !canvas().isEmpty(); }, Slow));
        QTest::mouseMove(&window, canvas().center().toPoint());
        container->forceActiveFocus();
        ASSERT_TRUE(spinUntil([&] { return container->inputLive(); }, Slow));
        controls.clear();
    }
    void TearDown() override
    {
        delete container;
        session.dispose();
        device.reset();
    }

    QRectF canvas() const { return session.canvasRect(); }
    QSize video() const { return {session.width(), session.height()}; }
    QList<QJsonObject> ofType(const char *type) const
    {
        QList<QJsonObject> out;
        for (const auto &c : controls)
            if (c.value("type") == QLatin1String(type))
                out.append(c);
        return out;
    }
    void sendKey(QEvent::Type type, int key, quint32 x11Code, Qt::KeyboardModifiers mods = {})
    {
        QKeyEvent event(type, key, mods, x11Code, 0, 0);
        QCoreApplication::sendEvent(&window, &event);
    }

    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::shared_ptr<adb::AdbDevice> device;
    QObject deviceManager;
    mirror::MirrorSession session;
    SessionInput input{session};
    vexmira::session::FeatureRegistry features;
    QQmlEngine engine;
    QQuickWindow window;
    VideoContainer *container = nullptr;
    QList<QJsonObject> controls;
};

TEST_F(VideoContainerTest, MountStartsTheSessionAndHoverMakesInputLive)
{
    EXPECT_EQ(session.rendererContainer(), container);
    EXPECT_TRUE(container->hasActiveFocus());
    EXPECT_NE(container->controller(), nullptr);
}

TEST_F(VideoContainerTest, ClickAndDragArriveMapped)
{
    const QRectF c = canvas();
    const QPoint start = (c.topLeft() + QPointF(c.width() / 4, c.height() / 4)).toPoint();
    const QPoint end = (c.topLeft() + QPointF(c.width() / 2, c.height() / 2)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, {}, start);
    QTest::mouseMove(&window, end);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, end);
    // Hover moves (the pointer travels to the press point first) are left out.
    const auto pressesAndMoves = [&] {
        QList<QJsonObject> out;
        for (const auto &t : ofType("InjectTouch"))
            if (t.value("action").toInt() != 7)
                out.append(t);
        return out;
    };
    ASSERT_TRUE(spinUntil([&] { return pressesAndMoves().size() >= 3; }, Slow));
    const auto touches = pressesAndMoves();
    const auto mapped = [&](QPoint p) { return session.clientPositionToDevicePosition(p.x(), p.y()); };
    EXPECT_EQ(touches[0].value("action").toInt(), 0);
    EXPECT_EQ(touches[0].value("pointerId").toString(), "-2");
    EXPECT_EQ(touches[0].value("pointerX").toInteger(), qint64(mapped(start).x()));
    EXPECT_EQ(touches[0].value("pointerY").toInteger(), qint64(mapped(start).y()));
    EXPECT_EQ(touches[0].value("buttons").toInteger(), 1);
    EXPECT_EQ(touches[0].value("actionButton").toInteger(), 1);
    EXPECT_EQ(touches[0].value("screenWidth").toInt(), video().width());
    EXPECT_EQ(touches.back().value("action").toInt(), 1);
    EXPECT_EQ(touches.back().value("pointerX").toInteger(), qint64(mapped(end).x()));
    EXPECT_EQ(touches.back().value("buttons").toInteger(), 0);
    EXPECT_EQ(touches[1].value("action").toInt(), 2) << "a move with the button held";
}

TEST_F(VideoContainerTest, WheelStepSendsTwoScrolls)
{
    const QPointF at = canvas().center();
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &wheel);
    ASSERT_TRUE(spinUntil([&] { return ofType("InjectScroll").size() == 2; }, Slow));
    EXPECT_EQ(ofType("InjectScroll")[0].value("scrollY").toDouble(), -1);
    EXPECT_EQ(ofType("InjectScroll")[1], ofType("InjectScroll")[0]);
}

TEST_F(VideoContainerTest, KeysGoByPhysicalPlaceAndControlVPastes)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("from the desktop\n"));
    // X11 key codes: 50 left Shift, 38 the key right of Caps Lock, 37 left Control, 55 "V".
    sendKey(QEvent::KeyPress, Qt::Key_Shift, 50);
    sendKey(QEvent::KeyPress, Qt::Key_Q, 38, Qt::ShiftModifier); // an AZERTY layout's A key
    sendKey(QEvent::KeyRelease, Qt::Key_Q, 38, Qt::ShiftModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_Shift, 50, Qt::ShiftModifier);
    sendKey(QEvent::KeyPress, Qt::Key_Control, 37);
    sendKey(QEvent::KeyPress, Qt::Key_V, 55, Qt::ControlModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_V, 55, Qt::ControlModifier);
    sendKey(QEvent::KeyRelease, Qt::Key_Control, 37, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return ofType("InjectKeyCode").size() == 7; }, Slow));
    const auto keys = ofType("InjectKeyCode");
    const QList<QPair<int, qint64>> expected = {{59, 0x200041}, {29, 0x200041}, {29, 0x200041},
                                                {59, 0x200000}, {113, 0x203000}, {50, 0x203000},
                                                {113, 0x200000}};
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].value("keyCode").toInteger(), expected[i].first) << i;
        EXPECT_EQ(keys[i].value("metaState").toInteger(), expected[i].second) << i;
    }
    ASSERT_EQ(ofType("SetClipboard").size(), 1);
    EXPECT_EQ(ofType("SetClipboard")[0].value("text").toString(), "from the desktop");
    EXPECT_TRUE(spinUntil([&] { return simulator->screen().text().contains("from the desktop"); }, Slow));
}

TEST_F(VideoContainerTest, WithoutInputLiveEventsAreLeftAlone)
{
    QTest::mouseMove(&window, QPoint(window.width() + 50, 10)); // the pointer leaves
    container->setFocus(false);
    window.contentItem()->forceActiveFocus();
    ASSERT_TRUE(spinUntil([&] { return !container->inputLive(); }, Slow));
    controls.clear();
    sendKey(QEvent::KeyPress, Qt::Key_A, 38);
    // Messages keep call order: once this marker arrives, anything sent before it has too.
    auto *channel = input.controller();
    ASSERT_NE(channel, nullptr);
    channel->rotateDevice();
    ASSERT_TRUE(spinUntil([&] { return !ofType("RotateDevice").isEmpty(); }, Slow));
    EXPECT_TRUE(ofType("InjectKeyCode").isEmpty());
    EXPECT_TRUE(ofType("InjectKeyCode").isEmpty());
}

// Real X events: xdotool moves the pointer, clicks, scrolls and types through the X server.
TEST_F(VideoContainerTest, RealXEventsFromXdotool)
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (QGuiApplication::platformName() != QLatin1String("xcb") || xdotool.isEmpty())
        GTEST_SKIP() << "needs an X server and xdotool";
    const auto run = [&](const QStringList &args) {
        return QProcess::execute(xdotool, args) == 0;
    };
    const QString wid = QString::number(window.winId());
    ASSERT_TRUE(run({"windowfocus", "--sync", wid}));
    const QPoint target = canvas().center().toPoint();
    const QPoint global = window.mapToGlobal(target);
    ASSERT_TRUE(run({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}));
    ASSERT_TRUE(spinUntil([&] { return container->inputLive(); }, Slow));
    controls.clear();
    ASSERT_TRUE(run({"click", "1"}));
    ASSERT_TRUE(run({"click", "5"})); // one wheel step down
    // Explicit presses: "key shift+a" may let Shift go before A's release.
    ASSERT_TRUE(run({"keydown", "shift", "keydown", "a", "keyup", "a", "keyup", "shift"}));
    ASSERT_TRUE(spinUntil([&] {
        return ofType("InjectKeyCode").size() >= 4 && ofType("InjectScroll").size() >= 2;
    }, Slow));
    const QPointF mapped = session.clientPositionToDevicePosition(target.x(), target.y());
    QList<QJsonObject> presses;
    for (const auto &t : ofType("InjectTouch"))
        if (t.value("action").toInt() == 0 || t.value("action").toInt() == 1)
            presses.append(t);
    ASSERT_EQ(presses.size(), 2);
    EXPECT_EQ(presses[0].value("action").toInt(), 0);
    EXPECT_EQ(presses[0].value("pointerX").toInteger(), qint64(mapped.x()));
    EXPECT_EQ(presses[0].value("pointerY").toInteger(), qint64(mapped.y()));
    EXPECT_EQ(presses[1].value("action").toInt(), 1);
    EXPECT_EQ(ofType("InjectScroll")[0].value("scrollY").toDouble(), -1);
    const auto keys = ofType("InjectKeyCode");
    EXPECT_EQ(keys[0].value("keyCode").toInteger(), 59);
    EXPECT_EQ(keys[1].value("keyCode").toInteger(), 29);
    EXPECT_EQ(keys[1].value("metaState").toInteger(), 0x200041);
    EXPECT_EQ(keys[3].value("keyCode").toInteger(), 59);
    EXPECT_EQ(keys[3].value("metaState").toInteger(), 0x200000);
}

} // namespace
