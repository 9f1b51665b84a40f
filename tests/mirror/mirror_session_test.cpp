// The session against the simulated phone, in process over a loopback ADB link.
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "adb/tcp/tcp_link.h"
#include "core/error.h"
#include "mirror/mirror_session.h"
#include "mirror/offscreen_renderer.h"
#include "mirror/server_file_resolver.h"
#include "mirror/video_stream_decoder.h"
#include "phonesim/event_log.h"
#include "phonesim/frame_stamp.h"
#include "phonesim/phone_screen.h"
#include "phonesim/phone_simulator.h"
#include "phonesim/virtual_fs.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QJsonObject>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::mirror;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

constexpr auto Slow = 60s; // generous: two busy cores, sanitizers

QByteArray standInServer()
{
    QFile f(QStringLiteral(VEXMIRA_TEST_SERVER_FILE));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MirrorSessionTest : public ::testing::Test {
protected:
    // Over a loopback link, or (`overTcp`) over TCP to the simulator's listener.
    void connect(phonesim::SimulatorOptions options = {}, bool overTcp = false)
    {
        ASSERT_TRUE(dir.isValid());
        simulator = std::make_unique<phonesim::PhoneSimulator>(options);
        phoneEvents.clear();
        QObject::connect(&simulator->events(), &phonesim::EventLog::logged,
                         [this](const QJsonObject &event) { phoneEvents.push_back(event); });
        std::shared_ptr<adb::AdbLink> host;
        if (overTcp) {
            ASSERT_TRUE(simulator->listenTcp(QHostAddress::LocalHost, 0));
            host = runTask(adb::TcpLink::connectTo(simulator->tcpAddress()));
        } else {
            auto [loopHost, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
            simulator->serve(phone);
            host = loopHost;
        }
        adb::AdbKeyStore keys(dir.filePath("Velto"));
        device = std::make_shared<adb::AdbDevice>(runTask(adb::authenticate(host, keys)));
        container.setProperty("width", 406);
        container.setProperty("height", 906);
        session.setServerFile(standInServer());
        log.emplace("vexmira.mirror");
    }
    void TearDown() override
    {
        session.dispose();
        device.reset();
        log.reset();
    }
    // The session's console lines, for a failure's message.
    std::string console() const { return log ? log->lines().join('\n').toStdString() : std::string(); }
    bool phoneStartedAServer() const
    {
        return std::any_of(phoneEvents.begin(), phoneEvents.end(),
                           [](const QJsonObject &e) { return e.value("event") == QLatin1String("server"); });
    }

    OffscreenRenderer *surface() const
    {
        return container.findChild<OffscreenRenderer *>(QString(), Qt::FindDirectChildrenOnly);
    }
    int linesStartingWith(const QString &prefix) const
    {
        int n = 0;
        for (const QString &l : log->lines())
            n += l.startsWith(prefix);
        return n;
    }

    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::shared_ptr<adb::AdbDevice> device;
    QObject container;
    MirrorSession session;
    std::optional<test::LogCapture> log; // the server's output is relayed to it
    std::vector<QJsonObject> phoneEvents;
};

} // namespace

TEST_F(MirrorSessionTest, LaunchesDecodesAndFollowsRotation)
{
    connect();
    session.setRendererContainer(&container);
    int failed = 0;
    QObject::connect(&session, &MirrorSession::failed, [&] { ++failed; });
    ASSERT_TRUE(session.decoder());
    ServerClient *client = runTask(session.start(device.get()));
    ASSERT_TRUE(client) << console();
    EXPECT_TRUE(session.running());
    EXPECT_EQ(session.getCanvas(), static_cast<VideoRenderer *>(surface()));
    const auto pushed = simulator->files().stat(ServerClient::DefaultPath);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->data, standInServer());
    EXPECT_EQ(pushed->mode & 0777, 0666u);
    EXPECT_FALSE(client->options().tunnelForward);
    // 1080 x 2400 asked for at most 1920 pixels: the server sends 864 x 1920.
    EXPECT_EQ(QSize(session.width(), session.height()), QSize(864, 1920));

    ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 3; }, Slow));
    const QImage frame = session.currentPicture();
    EXPECT_EQ(frame.size(), QSize(864, 1920));
    const auto stamp = phonesim::FrameStamp::read(frame);
    ASSERT_TRUE(stamp) << "the decoded picture carries the simulator's frame stamp";
    EXPECT_NEAR(surface()->layout().picture.width(), 400, 1e-9);
    EXPECT_NEAR(surface()->clientRect().height(), 400.0 * 1920 / 864 + 6, 1e-9);

    // The server's output: launch-phase lines are logged after the launch, each once.
    ASSERT_TRUE(spinUntil([&] { return linesStartingWith("[服务器] ") >= 2; }, Slow));
    EXPECT_EQ(linesStartingWith("[服务器] [server] INFO: Device:"), 1);

    simulator->screen().rotate();
    ASSERT_TRUE(spinUntil([&] { return session.width() == 1920; }, Slow));
    EXPECT_EQ(session.height(), 864);
    ASSERT_TRUE(spinUntil([&] { return session.currentPicture().size() == QSize(1920, 864); }, Slow));
    EXPECT_NEAR(surface()->layout().picture.width(), 400, 1e-9);
    EXPECT_NEAR(surface()->layout().picture.height(), 400.0 * 864 / 1920, 1e-9);
    EXPECT_TRUE(session.running());
    EXPECT_EQ(failed, 0) << console();
}

// A phone's sound and picture come from separate encoders: the sound may start first, and
// the launch must read it while it waits for the picture, with or without delayed acks, over
// a loopback link and over TCP.
TEST_F(MirrorSessionTest, SoundBeforeThePictureStillLaunches)
{
    for (const auto &[delayedAck, overTcp] : {std::pair{true, false}, std::pair{false, false},
                                              std::pair{true, true}, std::pair{false, true}}) {
        SCOPED_TRACE(std::string(delayedAck ? "delayed acks" : "one WRTE at a time") + (overTcp ? ", TCP" : ""));
        session.dispose();
        phonesim::SimulatorOptions options;
        options.delayedAck = delayedAck;
        options.faults.videoDelayMs = 700;
        connect(options, overTcp);
        session.setRendererContainer(&container);
        session.setForwardAudio(true);
        int soundPackets = 0;
        auto counting = QObject::connect(&session, &MirrorSession::audioPacketReceived, [&] { ++soundPackets; });
        ASSERT_TRUE(runTask(session.start(device.get()))) << console();
        EXPECT_TRUE(session.running());
        ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 1 && soundPackets >= 5; }, Slow));
        QObject::disconnect(counting);
        runTask(session.stop());
    }
}

// A server that never sends its picture fails the launch after the time limit, says so, and
// is stopped.
TEST_F(MirrorSessionTest, APictureThatNeverComesEndsTheLaunchInTime)
{
    phonesim::SimulatorOptions options;
    options.faults.videoDelayMs = 600000;
    connect(options);
    session.setRendererContainer(&container);
    session.setLaunchTimeLimit(1500ms);
    std::optional<Error> failure;
    QObject::connect(&session, &MirrorSession::failed, [&](const Error &e) { failure = e; });
    EXPECT_EQ(runTask(session.start(device.get())), nullptr);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), ErrorKind::LaunchTimedOut);
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.scrcpy());
    EXPECT_FALSE(device->isDisconnected()) << "the connection stays for the next try";
}

TEST_F(MirrorSessionTest, ServerEndDisposesAndKeepsTheLastPicture)
{
    connect();
    session.setRendererContainer(&container);
    int stopped = 0;
    QObject::connect(&session, &MirrorSession::stopped, [&] { ++stopped; });
    ASSERT_TRUE(runTask(session.start(device.get())));
    ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 1; }, Slow));

    device->close(); // the phone goes away: the server's exec stream closes
    ASSERT_TRUE(spinUntil([&] { return !session.running(); }, Slow));
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(session.decoder());
    EXPECT_FALSE(session.scrcpy());
    EXPECT_FALSE(session.device());
    EXPECT_FALSE(session.getCanvas());
    EXPECT_FALSE(session.currentPicture().isNull()) << "the last picture stays";
    EXPECT_EQ(QSize(session.width(), session.height()), QSize(864, 1920)) << "size kept";
    EXPECT_EQ(session.rendererContainer(), &container);

    session.dispose();
    EXPECT_EQ(stopped, 1) << "a second dispose changes nothing";
    std::vector<Error> failures;
    QObject::connect(&session, &MirrorSession::failed, [&](const Error &e) { failures.push_back(e); });
    EXPECT_EQ(runTask(session.start(device.get())), nullptr) << "no decoder after dispose";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind(), ErrorKind::DecoderFailed);
    EXPECT_EQ(failures[0].message(), QString::fromUtf8("没有可用的解码器"));
}

// The device view is created per visit: coming back to it while the session runs hands the
// session a new container. The stream goes on in the new one, from the last picture.
TEST_F(MirrorSessionTest, NewContainerWhileRunningKeepsTheStream)
{
    connect();
    session.setRendererContainer(&container);
    ASSERT_TRUE(runTask(session.start(device.get())));
    ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 1; }, Slow));
    VideoStreamDecoder *decoder = session.decoder();

    auto second = std::make_unique<QObject>();
    second->setProperty("width", 406);
    second->setProperty("height", 906);
    session.setRendererContainer(second.get());
    EXPECT_EQ(session.decoder(), decoder) << "the configured decoder stays";
    auto *moved = second->findChild<OffscreenRenderer *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(moved);
    EXPECT_EQ(session.getCanvas(), static_cast<VideoRenderer *>(moved));
    EXPECT_GE(moved->framesShown(), 1) << "the new surface starts from the last picture";
    const int shown = moved->framesShown();
    simulator->screen().rotate(); // a new picture to decode
    ASSERT_TRUE(spinUntil([&] { return moved->framesShown() > shown
                                       && session.currentPicture().size() == QSize(1920, 864); }, Slow));
    EXPECT_TRUE(session.running()) << console();
    session.dispose();
}

TEST_F(MirrorSessionTest, StopKillsTheServerAndASecondStartIsRefused)
{
    connect();
    session.setRendererContainer(&container);
    ServerClient *client = runTask(session.start(device.get()));
    ASSERT_TRUE(client);
    EXPECT_EQ(runTask(session.start(device.get())), nullptr);
    EXPECT_TRUE(session.running()) << "the refused start leaves the running session alone";
    EXPECT_EQ(session.scrcpy(), client);

    int stopped = 0;
    QObject::connect(&session, &MirrorSession::stopped, [&] { ++stopped; });
    runTask(session.stop());
    EXPECT_FALSE(session.running());
    EXPECT_EQ(stopped, 1);
    // The process-end watcher runs later and must not dispose again.
    spinUntil([] { return false; }, 300ms);
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(device->isDisconnected()) << "stop leaves the ADB connection open";
}

TEST_F(MirrorSessionTest, APictureThatStopsSaysWhy)
{
    using Fault = std::function<void(phonesim::PhoneSimulator &)>;
    const struct {
        const char *name;
        Fault fault;
        ErrorKind kind;
    } cases[] = {
        {"the video socket is cut", [](auto &p) { p.injectVideoFault(phonesim::PhoneSimulator::VideoFault::Cut); },
         ErrorKind::StreamBroken},
        {"a configuration no decoder takes",
         [](auto &p) { p.injectVideoFault(phonesim::PhoneSimulator::VideoFault::Corrupt); }, ErrorKind::DecoderFailed},
        {"the phone goes away", [](auto &p) { p.dropConnections(); }, ErrorKind::DeviceGone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        connect();
        session.setRendererContainer(&container);
        ASSERT_TRUE(runTask(session.start(device.get())));
        ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 1; }, Slow));
        std::vector<Error> failures;
        auto spy = QObject::connect(&session, &MirrorSession::failed,
                                    [&](const Error &e) { failures.push_back(e); });
        c.fault(*simulator);
        // The phone's own end of the link may be seen first as a failed read.
        EXPECT_TRUE(spinUntil([&] { return !failures.empty(); }, Slow)) << console();
        QObject::disconnect(spy);
        if (!failures.empty()) {
            if (c.kind == ErrorKind::DeviceGone)
                EXPECT_TRUE(isLinkFailure(failures[0].kind())) << failures[0].message().toStdString();
            else
                EXPECT_EQ(failures[0].kind(), c.kind) << failures[0].message().toStdString();
        }
        TearDown();
        session.setRendererContainer(nullptr);
    }
}

TEST_F(MirrorSessionTest, LaunchFailures)
{
    // Each failure is told with the kind set where it happened and the detail the user sees.
    struct Case {
        const char *name;
        phonesim::FaultOptions faults;
        bool withServerFile;
        bool withContainer;
        std::optional<ErrorKind> kind; // none: it launches
        QString said; // how the failure begins
        QString detail;
    };
    phonesim::FaultOptions reverse, reverseOtherText, reverseClosed, push, exit, h265, huge, empty;
    reverse.refuseReverse = true;
    reverseOtherText.reverseRefusal = QStringLiteral("cannot bind listener: Operation not permitted");
    reverseClosed.reverseRefusal = QStringLiteral("CLSE");
    push.refusePush = true;
    exit.serverExitEarly = true;
    h265.videoHeader = QByteArray::fromHex("68323635" "00000360" "00000780");
    huge.videoHeader = QByteArray::fromHex("68323634" "0000ffff" "0000ffff");
    empty.videoHeader = QByteArray::fromHex("68323634" "00000000" "00000780");
    const Case cases[] = {
        {"reverse refused takes the forward path", reverse, true, true, std::nullopt, {}, {}},
        {"any FAIL of reverse takes the forward path", reverseOtherText, true, true, std::nullopt, {}, {}},
        {"a refused reverse service takes the forward path", reverseClosed, true, true, std::nullopt, {}, {}},
        {"no server file to be had", {}, false, true, ErrorKind::ServerDownloadFailed,
         QStringLiteral("cannot download the server from"), {}},
        {"the phone refuses the push", push, true, true, ErrorKind::PushRefused,
         phonesim::PhoneSimulator::PushRefusal,
         phonesim::PhoneSimulator::PushRefusal},
        {"the server exits before its sockets", exit, true, true, ErrorKind::ServerExited,
         QStringLiteral("scrcpy server exited prematurely"), phonesim::PhoneSimulator::ServerExitLine},
        {"no decoder", {}, true, false, ErrorKind::DecoderFailed, QString::fromUtf8("没有可用的解码器"), {}},
        {"a codec other than the one asked for", h265, true, true, ErrorKind::StreamBroken,
         QStringLiteral("Unsupported video codec 0x68323635"), {}},
        {"an absurd size", huge, true, true, ErrorKind::StreamBroken, QStringLiteral("Invalid video size 65535x65535"), {}},
        {"no size", empty, true, true, ErrorKind::StreamBroken, QStringLiteral("Invalid video size 0x1920"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        phonesim::SimulatorOptions options;
        options.faults = c.faults;
        connect(options);
        if (!c.withServerFile) {
            // No file of its own, nothing cached, and nobody at the download address.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            ServerFileResolver::Settings settings;
            settings.cacheFile = dir.filePath("cache/scrcpy-server-v2.6.1");
            settings.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
            settings.expected = ServerFile::Expected::official();
            closed.close();
            session.setServerFile(std::nullopt);
            session.serverFiles()->setSettings(settings);
        }
        if (c.withContainer)
            session.setRendererContainer(&container);
        std::vector<Error> failures;
        auto spy = QObject::connect(&session, &MirrorSession::failed,
                                    [&](const Error &e) { failures.push_back(e); });
        ServerClient *client = runTask(session.start(device.get()));
        QObject::disconnect(spy);
        EXPECT_EQ(client != nullptr, !c.kind) << console();
        EXPECT_EQ(session.running(), !c.kind);
        if (client) {
            EXPECT_TRUE(client->options().tunnelForward);
            EXPECT_TRUE(failures.empty());
            ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 1; }, Slow));
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].kind(), *c.kind);
            EXPECT_EQ(failures[0].detail(), c.detail);
            EXPECT_TRUE(errorText(failures[0]).startsWith(c.said)) << errorText(failures[0]).toStdString();
        }
        // A failed push ends the launch: nothing is started on the phone.
        if (c.kind == ErrorKind::PushRefused || c.kind == ErrorKind::ServerDownloadFailed) {
            EXPECT_FALSE(phoneStartedAServer()) << "a failed push stops the launch";
        }
        if (!c.withServerFile) {
            EXPECT_FALSE(simulator->files().stat(ServerClient::DefaultPath)) << "nothing pushed";
            session.setServerFile(standInServer());
        }
        TearDown();
        session.setRendererContainer(nullptr);
    }
    // Awaited from a coroutine, as the video container does.
    QString error;
    runTask([&]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(1ms);
        try {
            co_await session.start(nullptr);
        } catch (const Error &e) {
            error = e.message();
        }
    }());
    EXPECT_EQ(error, QStringLiteral("无效的参数"));
}

// The server's known failure lines become typed advice while the picture goes on, or the
// reason the session stopped (with the encoders the phone listed), and the chosen encoder
// reaches the server's command line.
TEST_F(MirrorSessionTest, ServerProblemsAreToldByKind)
{
    const QString inject = QStringLiteral(
        "java.lang.SecurityException: Injecting input events requires the caller (or the source of the "
        "instrumentation, if any) to have the INJECT_EVENTS permission.");
    const QString unlock = QStringLiteral(
        "WARN: On Android 11, audio capture must be started in the foreground, make sure that the device "
        "is unlocked when starting scrcpy.");
    struct Case {
        const char *name;
        QStringList says;
        bool ends;
        std::optional<ErrorKind> advice;
        std::optional<ErrorKind> failure;
        QString detail;
    };
    const Case cases[] = {
        {"injection refused", {inject}, false, ErrorKind::InjectionRefused, std::nullopt, inject},
        {"screen locked on Android 11", {unlock}, false, ErrorKind::AudioNeedsUnlock, std::nullopt, unlock},
        {"no Opus encoder", {QStringLiteral("ERROR: Failed to initialize audio/opus, error 0xfffffff4")}, false,
         ErrorKind::OpusUnavailable, std::nullopt, QStringLiteral("ERROR: Failed to initialize audio/opus, error 0xfffffff4")},
        {"encoder failure ends the server",
         {QStringLiteral("ERROR: Encoding error: android.media.MediaCodec$CodecException: Error 0xfffffc0e"),
          QStringLiteral("    --video-codec=h264 --video-encoder='OMX.qcom.video.encoder.avc'"),
          QStringLiteral("    --video-codec=h264 --video-encoder=c2.android.avc.encoder     (sw)")},
         true, std::nullopt, ErrorKind::VideoEncoderFailed,
         QStringLiteral("OMX.qcom.video.encoder.avc, c2.android.avc.encoder")},
        {"ordinary lines are no problem", {QStringLiteral("INFO: Device: [x] y (Android 14)")}, false,
         std::nullopt, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        phonesim::SimulatorOptions options;
        options.faults.serverSays = c.says;
        options.faults.serverEndsAfterSaying = c.ends;
        connect(options);
        session.setRendererContainer(&container);
        session.setVideoEncoder(QStringLiteral(" c2.android.avc.encoder "));
        std::vector<Error> advice, failures;
        auto a = QObject::connect(&session, &MirrorSession::advised, [&](const Error &e) { advice.push_back(e); });
        auto f = QObject::connect(&session, &MirrorSession::failed, [&](const Error &e) { failures.push_back(e); });
        ServerClient *client = runTask(session.start(device.get()));
        ASSERT_TRUE(client) << console();
        EXPECT_TRUE(ServerClient::commandLine(ServerClient::DefaultPath, ServerClient::Version, client->options())
                        .contains(QStringLiteral("video_encoder=c2.android.avc.encoder")));
        // Every line said is logged before anything is judged.
        ASSERT_TRUE(spinUntil([&] { return linesStartingWith(QString::fromUtf8("[服务器] ") + c.says.last()) == 1; }, Slow));
        if (c.failure)
            ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }, Slow));
        else
            ASSERT_TRUE(spinUntil([&] { return surface()->framesShown() >= 1; }, Slow));
        ASSERT_EQ(advice.size(), c.advice ? 1u : 0u);
        if (c.advice) {
            EXPECT_EQ(advice[0].kind(), *c.advice);
            EXPECT_EQ(advice[0].detail(), c.detail);
        }
        ASSERT_EQ(failures.size(), c.failure ? 1u : 0u);
        if (c.failure) {
            EXPECT_EQ(failures[0].kind(), *c.failure);
            EXPECT_EQ(failures[0].detail(), c.detail);
        }
        QObject::disconnect(a);
        QObject::disconnect(f);
        TearDown();
        session.setRendererContainer(nullptr);
    }
}
