#include "support/qt_print.h"
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "file_size_limit.h"
#include "h264_fixture.h"
#include "mirror/mirror_session.h"
#include "mirror/recording/recording_service.h"
#include "session/feature_registry.h"
#include "session/mirror_session_hook.h"
#include "phonesim/phone_simulator.h"
#include "support/run_task.h"
#include "vexmira-adb/capture_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;

namespace {

// A simulated phone in the same process, connected over a loopback link.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile server(dir.filePath("scrcpy-server.jar"));
        ASSERT_TRUE(server.open(QIODevice::WriteOnly));
        server.write("stand-in server");
        server.close();
        // The variable is process-wide, so TearDown() removes it again. It points into `dir`,
        // which lives as long as the fixture.
        qputenv("VEXMIRA_DEV_SERVER_FILE", server.fileName().toUtf8());
        auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
        // The phone's end has to be served before authenticate() runs on the host's end, because
        // runTask() blocks until the handshake is answered.
        simulator.serve(phone);
        adb::AdbKeyStore keys(dir.filePath("Velto"));
        device = std::make_shared<adb::AdbDevice>(test::runTask(adb::authenticate(host, keys)));
    }
    void TearDown() override
    {
        device.reset();
        qunsetenv("VEXMIRA_DEV_SERVER_FILE");
    }

    QTemporaryDir dir;
    phonesim::PhoneSimulator simulator{phonesim::SimulatorOptions{}};
    std::shared_ptr<adb::AdbDevice> device;
};

QJsonObject probe(const QString &file)
{
    const QJsonObject json = QJsonDocument::fromJson(test::runTool(
        "ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file})).object();
    QJsonObject stream = json["streams"].toArray().at(0).toObject();
    stream["nb_streams"] = json["format"].toObject()["nb_streams"];
    return stream;
}

TEST_F(CaptureTest, RecordWritesSecondsOfThePhonesOwnStream)
{
    const QString file = dir.filePath("phone.webm");
    EXPECT_EQ(test::runTask(runCaptureCommand(*device, {"record", "--seconds", "2", file})), 0);
    const QJsonObject s = probe(file);
    EXPECT_EQ(s["nb_streams"].toInt(), 1);
    EXPECT_EQ(s["codec_name"].toString(), "h264");
    EXPECT_GT(s["nb_read_frames"].toString().toInt(), 0);
    EXPECT_EQ(s["start_time"].toString().toDouble(), 0.0);
    EXPECT_GT(s["width"].toInt(), 0);
}

TEST_F(CaptureTest, ScreenshotSavesTheFirstPicture)
{
    const QString file = dir.filePath("phone.png");
    EXPECT_EQ(test::runTask(runCaptureCommand(*device, {"screenshot", file})), 0);
    const QImage picture(file);
    ASSERT_FALSE(picture.isNull());
    // The simulated phone is 1080 x 2400; the session asks for at most 1920 pixels.
    EXPECT_EQ(picture.height(), 1920);
    // 1080 * 1920 / 2400 = 864. The tolerance leaves room for rounding the width to a multiple of
    // 8.
    EXPECT_NEAR(picture.width(), 864, 8);
}

// A capture that cannot be written fails, and leaves no file that looks like one: no empty
// or partial picture (and no temporary file beside it); a recording that stops at a full
// disk keeps what plays. A recording without a single frame leaves no file at all.
TEST_F(CaptureTest, ACaptureThatCannotBeWrittenFailsAndLeavesNoBrokenFile)
{
    {
        const test::FileSizeLimit disk(2048); // the phone's picture is larger as a PNG
        EXPECT_EQ(test::runTask(runCaptureCommand(*device, {"screenshot", dir.filePath("full.png")})), 1);
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("full.png")));
    EXPECT_EQ(QDir(dir.path()).entryList({"full*"}, QDir::Files | QDir::Hidden), QStringList());

    const QString cut = dir.filePath("cut.webm");
    {
        const test::FileSizeLimit disk(160 * 1024);
        EXPECT_EQ(test::runTask(runCaptureCommand(*device, {"record", "--seconds", "20", cut})), 1);
    }
    ASSERT_TRUE(QFileInfo::exists(cut));
    EXPECT_LE(QFileInfo(cut).size(), 160 * 1024);
    EXPECT_GT(test::frameHashes(cut).size(), 0) << "what reached the disk plays";
}

TEST(CaptureWithoutFramesTest, ARecordingWithoutAFrameFailsAndLeavesNoFile)
{
    QTemporaryDir dir;
    QFile server(dir.filePath("scrcpy-server.jar"));
    ASSERT_TRUE(server.open(QIODevice::WriteOnly));
    server.write("stand-in server");
    server.close();
    qputenv("VEXMIRA_DEV_SERVER_FILE", server.fileName().toUtf8());
    phonesim::SimulatorOptions options;
    options.faults.noVideoFrames = true;
    phonesim::PhoneSimulator simulator{options};
    auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
    simulator.serve(phone);
    adb::AdbKeyStore keys(dir.filePath("Velto"));
    auto device = std::make_shared<adb::AdbDevice>(test::runTask(adb::authenticate(host, keys)));
    const QString file = dir.filePath("empty.webm");
    EXPECT_EQ(test::runTask(runCaptureCommand(*device, {"record", "--seconds", "2", file})), 1);
    EXPECT_FALSE(QFileInfo::exists(file));
    device.reset();
    qunsetenv("VEXMIRA_DEV_SERVER_FILE");
}

TEST_F(CaptureTest, WrongArgumentsAreAUsageError)
{
    // In turn: seconds without the --seconds option, a zero duration, a duration that is no
    // number, a missing file name and an unknown command. Each must return exit code 2, not 0 as a
    // successful capture does.
    for (const QStringList &args : {QStringList{"record", "5", "x.webm"},
                                    QStringList{"record", "--seconds", "0", "x.webm"},
                                    QStringList{"record", "--seconds", "many", "x.webm"},
                                    QStringList{"screenshot"}, QStringList{"film", "x"}})
        EXPECT_EQ(test::runTask(runCaptureCommand(*device, args)), 2) << args.join(' ').toStdString();
}

// A session with its container, recorded into `folder` by a service that follows it.
struct RecordedSession {
    explicit RecordedSession(const QString &folder)
    {
        container.setProperty("width", 400.0);
        container.setProperty("height", 900.0);
        service.setOutputFolder(folder);
        features.add(service);
        vexmira::session::followSession(session, features);
    }
    QObject container;
    mirror::MirrorSession session;
    recording::RecordingService service{nullptr, 1s};
    vexmira::session::FeatureRegistry features;
};

// The recording holds exactly the frames the phone sent: decoding it gives the same pictures
// as decoding the session's packets straight.
TEST_F(CaptureTest, TheSessionsRecordingDecodesLikeTheStreamItself)
{
    RecordedSession fixture(dir.path());
    auto &[container, session, service, features] = fixture;
    // What a decoder fed straight from the phone needs for the same pictures: the last
    // configuration, the packets since the last key frame, then everything recorded.
    QByteArray lastConfiguration, sinceKeyframe, straight;
    bool recording = false;
    QObject::connect(&session, &mirror::MirrorSession::videoPacketReceived, &session,
                     [&](const mirror::VideoPacket &packet) {
                         if (recording)
                             straight += packet.data;
                         else if (packet.isConfiguration())
                             lastConfiguration = packet.data;
                         else if (packet.keyframe.value_or(false))
                             sinceKeyframe = packet.data;
                         else
                             sinceKeyframe += packet.data;
                     });
    session.setRendererContainer(&container);
    ASSERT_TRUE(test::runTask(session.start(device.get())));
    ASSERT_TRUE(test::spinUntil([&] { return service.canRecord(); }, 30s));
    ASSERT_TRUE(test::spinUntil([&] { return !sinceKeyframe.isEmpty(); }, 30s));
    service.startRecording();
    straight = lastConfiguration + sinceKeyframe;
    recording = true;
    ASSERT_TRUE(test::spinUntil([&] { return service.packetCount() >= 40; }, 60s));
    recording = false;
    QSignalSpy saved(&service, &recording::RecordingService::recordingSaved);
    service.stopRecording();
    test::runTask(session.stop());
    ASSERT_EQ(saved.size(), 1);

    QFile raw(dir.filePath("straight.h264"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write(straight);
    raw.close();
    const QStringList recorded = test::frameHashes(saved[0][0].toString());
    const QStringList direct = test::frameHashes(raw.fileName(), {"-f", "h264"});
    ASSERT_GE(recorded.size(), 40);
    EXPECT_EQ(recorded, direct);
}

// A recording belongs to its session: when the session ends (the phone went away, the view
// closed) the recording is saved whole, and the next session's stream, whose timestamps start
// again from zero, does not run into it.
TEST_F(CaptureTest, ARecordingIsSavedWhenItsSessionEnds)
{
    RecordedSession fixture(dir.path());
    auto &[container, session, service, features] = fixture;
    session.setRendererContainer(&container);
    ASSERT_TRUE(test::runTask(session.start(device.get())));
    ASSERT_TRUE(test::spinUntil([&] { return service.canRecord(); }, 30s));
    service.startRecording();
    ASSERT_TRUE(test::spinUntil([&] { return service.packetCount() >= 10; }, 60s));
    QSignalSpy saved(&service, &recording::RecordingService::recordingSaved);
    test::runTask(session.stop());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(service.isRecording());
    // Ten packets: the configuration and at least nine frames.
    EXPECT_GE(probe(saved[0][0].toString())["nb_read_frames"].toString().toInt(), 9);

    session.setRendererContainer(&container);
    int packets = 0;
    QObject::connect(&session, &mirror::MirrorSession::videoPacketReceived, &session, [&] { ++packets; });
    ASSERT_TRUE(test::runTask(session.start(device.get())));
    ASSERT_TRUE(test::spinUntil([&] { return packets >= 10; }, 60s));
    EXPECT_FALSE(service.isRecording()) << "the next session records nothing unasked";
    EXPECT_EQ(saved.size(), 1);
    test::runTask(session.stop());
}

} // namespace
