// The session controller through each step of a phone's session, over the real device manager
// (a scripted USB side, the manager's own handshake) and the simulated phone: connect, mirror,
// lost, the reconnect round with its attempts and its end, the restart after a reconnection,
// and a stop in each state. Runs without a display (offscreen).
#include "adb/adb_key_store.h"
#include "adb/manager/device_manager.h"
#include "mirror/mirror_session.h"
#include "mirror/offscreen_renderer.h"
#include "mirror/session_stats.h"
#include "phonesim/phone_simulator.h"
#include "session/feature_registry.h"
#include "session/session_controller.h"
#include "support/fake_phone_backend.h"
#include "support/run_task.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using vexmira::session::ReconnectPolicy;
using vexmira::session::SessionController;
using State = vexmira::session::SessionController::State;
using vexmira::test::FakePhoneBackend;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

constexpr auto Slow = 60s;

class SessionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        simulator = std::make_unique<phonesim::PhoneSimulator>(phonesim::SimulatorOptions{});
        usb->attached = {phone};
        usb->servePhone = [this](std::shared_ptr<adb::LoopbackLink> end) { simulator->serve(end); };
        manager = std::make_unique<adb::DeviceManager>(std::make_unique<FakePhoneBackend>(usb),
                                                       std::make_unique<adb::AdbKeyStore>(dir.filePath("Velto")),
                                                       nullptr);
        session = std::make_unique<mirror::MirrorSession>();
        session->setServerFile(QByteArrayLiteral("stand-in: the simulated phone runs its own server"));
        container.setProperty("width", 406);
        container.setProperty("height", 906);
        makeController(ReconnectPolicy{3, 20ms});
    }
    void TearDown() override
    {
        controller.reset();
        session.reset();
        manager.reset();
        spinUntil([&] { return simulator->connectionCount() == 0; }, Slow);
        simulator.reset();
    }

    void makeController(ReconnectPolicy policy)
    {
        controller = std::make_unique<SessionController>(*manager, *session, policy);
        QObject::connect(controller.get(), &SessionController::stateChanged, [this](State s) { states << s; });
        QObject::connect(controller.get(), &SessionController::sessionStarted, [this] { ++started; });
        QObject::connect(controller.get(), &SessionController::sessionEnded, [this] { ++ended; });
        QObject::connect(controller.get(), &SessionController::reconnecting,
                         [this](const adb::PhoneEntry &, int attempt, int max) { attempts << attempt * 10 + max; });
        QObject::connect(controller.get(), &SessionController::reconnectGaveUp,
                         [this](const adb::PhoneEntry &p) { gaveUp << p.serial; });
    }

    bool waitFor(State state) { return spinUntil([&] { return controller->state() == state; }, Slow); }
    int framesShown() const
    {
        auto *surface = container.findChild<mirror::OffscreenRenderer *>();
        return surface ? surface->framesShown() : 0;
    }
    void connectAndMirror()
    {
        const bool offered = session->offeredContainer();
        runTask(controller->connectPhone(phone));
        if (!offered) {
            ASSERT_EQ(controller->state(), State::Connected) << "no picture without a container";
            session->offerContainer(&container);
        }
        ASSERT_TRUE(waitFor(State::Mirroring));
        ASSERT_TRUE(spinUntil([&] { return framesShown() >= 2; }, Slow));
    }
    // The phone's end of the link goes and the phone leaves the list; the panel then tells
    // the controller, as it does when its refresh no longer finds the phone.
    void unplug()
    {
        usb->attached.clear();
        usb->phoneEnds.back()->close();
        controller->setListedPhones({});
        controller->phoneLost(phone);
    }
    void plugBack()
    {
        usb->attached = {phone};
        controller->setListedPhones(usb->attached);
        controller->reconnectIfListed();
    }

    const adb::PhoneEntry phone = test::usbEntry(QStringLiteral("phonesim"), QStringLiteral("Simulated"));
    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::shared_ptr<FakePhoneBackend::State> usb = std::make_shared<FakePhoneBackend::State>();
    std::unique_ptr<adb::DeviceManager> manager;
    std::unique_ptr<mirror::MirrorSession> session;
    QObject container;
    std::unique_ptr<SessionController> controller;
    QList<State> states;
    QList<int> attempts; // attempt * 10 + max, as told
    QStringList gaveUp;
    int started = 0;
    int ended = 0;
};

} // namespace

TEST(ReconnectPolicyTest, AttemptsAndBackOff)
{
    const ReconnectPolicy policy; // 3 attempts, 2 s more pause with each
    struct Case {
        int made;
        bool exhausted;
        std::chrono::milliseconds delay;
    };
    for (const Case &c : {Case{0, false, 0ms}, Case{1, false, 2000ms}, Case{2, false, 4000ms}, Case{3, true, 6000ms}}) {
        EXPECT_EQ(policy.exhausted(c.made), c.exhausted) << c.made;
        EXPECT_EQ(policy.delayAfter(c.made), c.delay) << c.made;
    }
}

TEST_F(SessionControllerTest, ConnectMirrorLoseReconnectAndRestart)
{
    EXPECT_EQ(controller->state(), State::Idle);
    connectAndMirror();
    EXPECT_EQ(states, (QList<State>{State::Connecting, State::Connected, State::Starting, State::Mirroring}));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(session->rendererContainer(), &container);

    states.clear();
    unplug();
    EXPECT_EQ(controller->state(), State::Lost);
    EXPECT_EQ(ended, 1) << "the session ends with its phone";
    EXPECT_EQ(attempts, (QList<int>{13})) << "the loss takes the round's first attempt";
    EXPECT_EQ(usb->openCount, 1) << "an unlisted phone is not opened";

    plugBack();
    ASSERT_TRUE(waitFor(State::Mirroring)) << "mirroring restarts after the reconnection";
    EXPECT_EQ(attempts, (QList<int>{13, 23}));
    // The container is there: the launch follows the connection at once.
    EXPECT_EQ(states, (QList<State>{State::Lost, State::Reconnecting, State::Starting, State::Mirroring}));
    EXPECT_EQ(controller->reconnectAttempts(), 0) << "a reconnection ends the round";
    EXPECT_FALSE(controller->reconnectTarget());
    EXPECT_EQ(started, 2);
    const int before = framesShown();
    EXPECT_TRUE(spinUntil([&] { return framesShown() > before; }, Slow)) << "the new launch shows pictures";
    EXPECT_TRUE(controller->lastErrorMessage().isEmpty());
}

// The controller drives its own features: attached as each launch gets its server client
// (before the launch completes), detached when the session ends, again after a reconnection.
TEST_F(SessionControllerTest, ItsFeaturesFollowEachLaunch)
{
    struct Feature final : mirror::SessionFeature {
        QStringList &log;
        mirror::ServerClient *client = nullptr;
        explicit Feature(QStringList &l) : log(l) {}
        QString featureName() const override { return QStringLiteral("probe"); }
        void attach(const mirror::SessionContext &context) override
        {
            client = context.client;
            log << QStringLiteral("attach");
        }
        void detach() override { log << QStringLiteral("detach"); }
    };
    QStringList log;
    Feature feature(log);
    session::FeatureRegistry features;
    features.add(feature);
    controller->driveFeatures(features);
    QList<mirror::ServerClient *> created;
    QObject::connect(controller.get(), &SessionController::serverClientCreated,
                     [&](mirror::ServerClient *client) { created << client; });
    QObject::connect(controller.get(), &SessionController::sessionStarted, [&] { log << QStringLiteral("started"); });
    QObject::connect(controller.get(), &SessionController::sessionEnded, [&] { log << QStringLiteral("ended"); });

    connectAndMirror();
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(feature.client, created.front()) << "the feature gets the launch's server client";
    EXPECT_EQ(log, QStringList({"attach", "started"})) << "features attach before the launch completes";

    unplug();
    EXPECT_FALSE(features.isAttached());
    plugBack();
    ASSERT_TRUE(waitFor(State::Mirroring));
    EXPECT_EQ(log, QStringList({"attach", "started", "detach", "ended", "attach", "started"}));
    EXPECT_EQ(features.client(), created.back());
}

TEST_F(SessionControllerTest, AUsbRoundGivesUpAfterItsAttempts)
{
    connectAndMirror();
    unplug();
    // The phone is listed again but cannot be opened: each listing takes an attempt.
    usb->openFailures.emplace(phone.serial, Error(QStringLiteral("busy"), ErrorKind::InterfaceBusy));
    for (int attempt = 2; attempt <= 3; ++attempt) {
        plugBack();
        ASSERT_TRUE(waitFor(State::Lost));
        EXPECT_EQ(controller->lastError()->kind(), ErrorKind::InterfaceBusy);
    }
    EXPECT_EQ(usb->openCount, 3);
    EXPECT_TRUE(gaveUp.isEmpty());
    plugBack();
    EXPECT_EQ(attempts, (QList<int>{13, 23, 33}));
    EXPECT_EQ(gaveUp, QStringList{phone.serial});
    EXPECT_EQ(controller->state(), State::Idle);
    EXPECT_EQ(controller->lastError()->kind(), ErrorKind::DeviceGone);
    EXPECT_EQ(usb->openCount, 3) << "no attempt beyond the policy's";

    // The user asks again: a fresh round, which wins the phone back and mirrors.
    usb->openFailures.clear();
    controller->reconnectNow();
    ASSERT_TRUE(waitFor(State::Mirroring));
    EXPECT_EQ(attempts.last(), 13);
    EXPECT_EQ(started, 2);
}

TEST_F(SessionControllerTest, ANetworkDeviceIsTriedAgainAfterThePolicysPause)
{
    int opened = 0;
    manager->setNetworkOpener([&opened](QString) -> QCoro::Task<std::shared_ptr<adb::AdbLink>> {
        ++opened;
        throw Error(QStringLiteral("refused"), ErrorKind::NetworkError);
        co_return std::shared_ptr<adb::AdbLink>();
    });
    const adb::PhoneEntry network = adb::PhoneEntry::fromAddress(QStringLiteral("127.0.0.1:5555"));
    controller->setListedPhones({network});
    controller->phoneLost(network);
    ASSERT_TRUE(spinUntil([&] { return !gaveUp.isEmpty(); }, Slow));
    EXPECT_EQ(opened, 3) << "a network device needs no listing: each pause ends in an attempt";
    EXPECT_EQ(attempts, (QList<int>{13, 23, 33}));
    EXPECT_EQ(controller->state(), State::Idle);
    EXPECT_EQ(controller->reconnectAttempts(), 3);
}

TEST_F(SessionControllerTest, TheSessionRelaunchesWhenAsked)
{
    connectAndMirror();
    controller->restart();
    ASSERT_TRUE(spinUntil([&] { return started == 2; }, Slow));
    EXPECT_EQ(ended, 1) << "the old server goes before the new launch";
    EXPECT_EQ(controller->state(), State::Mirroring);
    const int before = framesShown();
    EXPECT_TRUE(spinUntil([&] { return framesShown() > before; }, Slow));
}

TEST_F(SessionControllerTest, TheSessionCountsItsVideoFiguresOnlyWhileAsked)
{
    connectAndMirror();
    mirror::SessionStats &stats = *session->stats();
    int frames = framesShown();
    ASSERT_TRUE(spinUntil([&] { return framesShown() > frames + 2; }, Slow));
    EXPECT_EQ(stats.take(), mirror::VideoStats::Figures{}) << "nothing is counted while nobody asks";

    stats.setActive(true);
    frames = framesShown();
    ASSERT_TRUE(spinUntil([&] { return framesShown() > frames + 2; }, Slow));
    stats.windowFrameShown();
    const mirror::VideoStats::Figures figures = stats.take();
    EXPECT_GT(figures.receivedFps, 0);
    EXPECT_GT(figures.bitRateMbps, 0);
    EXPECT_GT(figures.shownFps, 0);
    stats.setActive(false);
    EXPECT_EQ(stats.take().receivedFps, 0);
}

TEST_F(SessionControllerTest, StoppingInEachStateEndsThere)
{
    // While connecting: the attempt ends as replaced, nothing is connected.
    usb->servePhone = nullptr;
    usb->holdHandshake = true;
    int replaced = 0;
    QObject::connect(controller.get(), &SessionController::connectReplaced, [&] { ++replaced; });
    auto connecting = controller->connectPhone(phone);
    ASSERT_EQ(controller->state(), State::Connecting);
    controller->disconnectPhone();
    runTask(std::move(connecting));
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(controller->state(), State::Idle);
    EXPECT_EQ(manager->device(), nullptr);

    // While the session launches, and while it mirrors: the session ends with the phone.
    usb->holdHandshake = false;
    usb->servePhone = [this](std::shared_ptr<adb::LoopbackLink> end) { simulator->serve(end); };
    runTask(controller->connectPhone(phone));
    session->offerContainer(&container);
    ASSERT_EQ(controller->state(), State::Starting);
    controller->disconnectPhone();
    EXPECT_EQ(controller->state(), State::Idle);
    ASSERT_TRUE(spinUntil([&] { return !session->launching(); }, Slow)) << "the launch ends with its phone";
    EXPECT_FALSE(session->hasServerClient());
    EXPECT_EQ(controller->state(), State::Idle);

    connectAndMirror();
    const int endedBefore = ended;
    controller->disconnectPhone();
    EXPECT_EQ(controller->state(), State::Idle);
    EXPECT_EQ(ended, endedBefore + 1);
    EXPECT_FALSE(session->running());

    // While lost: forgetting the phone ends the round; its return takes no attempt.
    connectAndMirror();
    unplug();
    ASSERT_EQ(controller->state(), State::Lost);
    controller->forgetPhone(phone.serial);
    EXPECT_EQ(controller->state(), State::Idle);
    const int opens = usb->openCount;
    plugBack();
    EXPECT_EQ(usb->openCount, opens);
    EXPECT_EQ(controller->state(), State::Idle);

    // While reconnecting: the attempt ends as replaced; the round waits for the next listing.
    connectAndMirror();
    unplug();
    usb->servePhone = nullptr;
    usb->holdHandshake = true;
    plugBack();
    ASSERT_EQ(controller->state(), State::Reconnecting);
    controller->disconnectPhone();
    EXPECT_EQ(controller->state(), State::Lost);
    EXPECT_TRUE(spinUntil([&] { return replaced == 2; }, Slow));
    EXPECT_EQ(controller->reconnectAttempts(), 2);
    EXPECT_EQ(manager->device(), nullptr);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
