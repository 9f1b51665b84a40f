#include "support/qt_print.h"
#include "core/error.h"
#include "h264_fixture.h"
#include "file_size_limit.h"
#include "support/private_home.h"
#include "mirror/recording/download_folder.h"
#include "mirror/recording/recording_service.h"
#include "mirror/recording/screenshot.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::recording;
using vexmira::mirror::VideoPacket;
using vexmira::test::H264Fixture;

namespace {

const mirror::VideoStreamMetadata Metadata{mirror::VideoStreamMetadata::H264, 64, 48};
const QRegularExpression RecordingName(QStringLiteral(
    R"(^Recording \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(\d+\))?\.webm$)"));

QStringList recordings(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.webm")}, QDir::Files);
}

TEST(RecordingText, TimeAndButtonLabel)
{
    struct Case {
        bool recording;
        int seconds;
        const char *time;
        QString label;
    };
    const Case cases[] = {
        {false, 0, "00:00:00", QStringLiteral("录制")},
        {true, 0, "00:00:00", "Recording 00:00:00"},
        {true, 67, "00:01:07", "Recording 00:01:07"},
        {true, 3725, "01:02:05", "Recording 01:02:05"},
        {true, 359999, "99:59:59", "Recording 99:59:59"},
        {true, 360000, "100:00:00", "Recording 100:00:00"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RecordingService::timeText(c.seconds), c.time);
        EXPECT_EQ(RecordingService::labelFor(c.recording, c.seconds), c.label);
    }
}

class RecordingServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        service.setOutputFolder(dir.path());
    }

    QTemporaryDir dir;
    RecordingService service{nullptr, 5ms};
};

TEST_F(RecordingServiceTest, NothingStartsBeforeTheStreamsMetadataIsKnown)
{
    EXPECT_FALSE(service.canRecord());
    QSignalSpy failed(&service, &RecordingService::recordingFailed);
    service.toggleRecording();
    EXPECT_FALSE(service.isRecording());
    EXPECT_EQ(failed.size(), 0) << "not a failure of the recording: nothing to record yet";
    try {
        service.startRecording();
        ADD_FAILURE() << "started";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), "Cannot start recording: video metadata is not set");
    }
    service.addVideoPacket(VideoPacket{});
    service.addVideoPacket(std::nullopt);
    EXPECT_EQ(service.packetCount(), 0);
    service.setVideoMetadata(std::nullopt);
    EXPECT_FALSE(service.canRecord());
    EXPECT_FALSE(service.recorder().videoMetadata().has_value());
    EXPECT_FALSE(service.isRecording());
    EXPECT_TRUE(recordings(dir.path()).isEmpty());
}

TEST_F(RecordingServiceTest, ARecordingRunsCountsAndIsSavedUnderItsName)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 250, 30);
    ASSERT_FALSE(f.packets.isEmpty());
    std::vector<RecordingState> told{service.state()};
    QObject context;
    QObject::connect(&service, &RecordingService::stateChanged, &context,
                     [&] { told.push_back(service.state()); });
    EXPECT_FALSE(told[0].canRecord);

    service.setVideoMetadata(Metadata);
    EXPECT_TRUE(told.back().canRecord);
    ASSERT_TRUE(service.recorder().videoMetadata().has_value());
    EXPECT_EQ(service.recorder().videoMetadata()->width, 64);
    EXPECT_EQ(service.recorder().videoMetadata()->height, 48);
    service.addVideoPacket(f.packets[0]);

    QSignalSpy saved(&service, &RecordingService::recordingSaved);
    service.toggleRecording();
    ASSERT_TRUE(service.isRecording());
    EXPECT_TRUE(told.back().isRecording);
    EXPECT_EQ(told.back().currentTime, "00:00:00");
    const QString recordingInto = service.recorder().filePath();
    const size_t toldBefore = told.size();
    service.startRecording(); // already recording: changes nothing
    EXPECT_TRUE(service.isRecording());
    EXPECT_EQ(service.recorder().filePath(), recordingInto);
    EXPECT_EQ(told.size(), toldBefore);

    ASSERT_TRUE(test::spinUntil([&] { return service.recordingTime() >= 3; }, 60s));
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const RecordingState &s) {
        return s.isRecording && s.currentTime == "00:00:03";
    }));
    EXPECT_TRUE(service.label().startsWith("Recording 00:00:"));

    for (qsizetype i = 1; i < f.packets.size(); ++i)
        service.addVideoPacket(f.packets[i]);
    EXPECT_EQ(service.packetCount(), f.packets.size() - 1);

    service.toggleRecording();
    EXPECT_FALSE(service.isRecording());
    EXPECT_EQ(service.recordingTime(), 0);
    EXPECT_EQ(service.packetCount(), 0);
    EXPECT_EQ(service.label(), QStringLiteral("录制"));
    EXPECT_FALSE(told.back().isRecording);
    EXPECT_TRUE(told.back().canRecord) << "the metadata stays for the next recording";

    ASSERT_EQ(saved.size(), 1);
    const QString path = saved[0][0].toString();
    EXPECT_EQ(recordings(dir.path()), QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(RecordingName.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    EXPECT_EQ(test::frameHashes(path).size(), 250);

    service.stopRecording(); // nothing running: nothing saved again
    EXPECT_EQ(saved.size(), 1);
    EXPECT_EQ(recordings(dir.path()).size(), 1);
}

// The command line's recording: starts with the first packet of the stream, whole, keeps the
// name it was given, and the next recording goes to the output folder again. One that cannot
// be created is dropped, not tried again on every packet.
TEST_F(RecordingServiceTest, ARequestedFileIsRecordedFromTheFirstPacketUnderItsName)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 30, 30);
    ASSERT_FALSE(f.packets.isEmpty());
    const QString wanted = dir.filePath("from the command line.mkv");
    service.recordFromFirstPacket(wanted);
    service.setVideoMetadata(Metadata);
    EXPECT_FALSE(service.isRecording()) << "waits for the picture";
    for (const VideoPacket &packet : f.packets)
        service.addVideoPacket(packet);
    EXPECT_TRUE(service.isRecording());
    EXPECT_EQ(service.packetCount(), f.packets.size());
    QSignalSpy saved(&service, &RecordingService::recordingSaved);
    service.stopRecording();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0][0].toString(), wanted);
    EXPECT_EQ(test::frameHashes(wanted).size(), 30);

    service.startRecording();
    service.stopRecording();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_TRUE(RecordingName.match(QFileInfo(saved[1][0].toString()).fileName()).hasMatch());

    service.recordFromFirstPacket(dir.filePath("missing/folder.webm"));
    service.addVideoPacket(f.packets[0]);
    EXPECT_FALSE(service.isRecording());
    EXPECT_TRUE(service.requestedPath().isEmpty()) << "dropped after the failure";
    EXPECT_EQ(saved.size(), 2);
}

// An output folder that cannot be written (a link to nothing, a file in its place) loses
// nothing: the screenshot and the recording go to the first fallback folder that takes them,
// and the service says which folder failed and why. With no folder left, the failure is told
// with the folder asked for, and the service is ready for the next recording.
TEST_F(RecordingServiceTest, AnUnwritableFolderSendsFilesToAFallbackFolder)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 30, 30);
    ASSERT_FALSE(f.packets.isEmpty());
    service.setVideoMetadata(Metadata);
    service.addVideoPacket(f.packets[0]);
    service.addVideoPacket(f.packets[1]);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);

    const QString blocked = dir.filePath("blocked"); // a file where the folder should be
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString dangling = dir.filePath("dangling"); // a link to a folder that is gone
    ASSERT_TRUE(QFile::link(dir.filePath("gone"), dangling));
    const QString fallback = dir.filePath("fallback");
    const struct {
        const char *name;
        QString folder;
        const char *reason;
    } cases[] = {
        {"a file in the way", blocked, "Not a directory"},
        {"a dangling link", dangling, "does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.setOutputFolder(c.folder);
        service.setFallbackFolders({blocked + "/x", fallback});
        QDir(fallback).removeRecursively();
        QSignalSpy redirected(&service, &RecordingService::recordingRedirected);
        QSignalSpy saved(&service, &RecordingService::recordingSaved);
        const QString shot = service.takeScreenshot(picture, "phone");
        EXPECT_TRUE(shot.startsWith(fallback + "/screenshot_phone_")) << shot.toStdString();
        EXPECT_EQ(QImage(shot).size(), picture.size());
        EXPECT_EQ(service.lastSavedPath(), shot);
        EXPECT_EQ(service.unwritableFolder(), c.folder);
        EXPECT_TRUE(service.unwritableReason().contains(c.reason)) << service.unwritableReason().toStdString();

        service.toggleRecording();
        ASSERT_TRUE(service.isRecording());
        ASSERT_EQ(redirected.size(), 1);
        EXPECT_TRUE(redirected[0][0].toString().startsWith(fallback + "/"));
        EXPECT_EQ(redirected[0][1].toString(), c.folder);
        service.addVideoPacket(f.packets[2]);
        service.stopRecording();
        ASSERT_EQ(saved.size(), 1);
        EXPECT_EQ(QFileInfo(saved[0][0].toString()).absolutePath(), fallback) << "named in the folder it went to";
        EXPECT_TRUE(RecordingName.match(QFileInfo(saved[0][0].toString()).fileName()).hasMatch());
        EXPECT_EQ(service.lastSavedPath(), saved[0][0].toString());
        EXPECT_EQ(service.unwritableFolder(), c.folder);
    }

    // Nowhere to go.
    service.setOutputFolder(blocked);
    service.setFallbackFolders({blocked + "/x"});
    QSignalSpy failed(&service, &RecordingService::recordingFailed);
    QSignalSpy shotFailed(&service, &RecordingService::screenshotFailed);
    service.toggleRecording();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0][0].toString().startsWith(blocked)) << failed[0][0].toString().toStdString();
    EXPECT_TRUE(failed[0][1].toString().contains("Not a directory"));
    EXPECT_FALSE(service.isRecording());
    EXPECT_TRUE(service.takeScreenshot(picture, "phone").isEmpty());
    ASSERT_EQ(shotFailed.size(), 1);
    EXPECT_EQ(shotFailed[0][0].toString(), blocked);

    // A folder that works again: saved there, and nothing said about another.
    service.setOutputFolder(dir.path());
    service.toggleRecording();
    EXPECT_TRUE(service.isRecording()) << "the next recording starts";
    service.stopRecording();
    EXPECT_TRUE(service.unwritableFolder().isEmpty());
    EXPECT_EQ(QFileInfo(service.lastSavedPath()).absolutePath(), dir.path());
}

// The disk fills up during a recording: the recording stops at once and says where its file
// is and why, and the file plays up to where the disk ran out.
TEST_F(RecordingServiceTest, ARecordingThatCannotBeWrittenStopsAndTellsWhere)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 300, 10);
    ASSERT_FALSE(f.packets.isEmpty());
    service.setVideoMetadata(Metadata);
    QSignalSpy failed(&service, &RecordingService::recordingFailed);
    QString file;
    {
        const test::FileSizeLimit disk(12 * 1024);
        service.startRecording();
        file = service.recorder().filePath();
        for (const VideoPacket &p : f.packets) {
            service.addVideoPacket(p);
            if (!service.isRecording())
                break;
        }
    }
    ASSERT_EQ(failed.size(), 1) << "the disk never filled";
    EXPECT_FALSE(service.isRecording());
    EXPECT_EQ(failed[0][0].toString(), file);
    EXPECT_TRUE(failed[0][1].toString().contains("File too large")) << failed[0][1].toString().toStdString();
    EXPECT_EQ(service.label(), QStringLiteral("录制")) << "the button no longer counts";
    EXPECT_LE(QFileInfo(file).size(), 12 * 1024);
    const QStringList frames = test::frameHashes(file);
    EXPECT_GT(frames.size(), 10) << "what reached the disk plays";
    EXPECT_LT(frames.size(), 300);
}

TEST_F(RecordingServiceTest, QuittingSavesARunningRecording)
{
    const H264Fixture f = H264Fixture::make(dir.path(), 64, 48, 40, 20);
    ASSERT_FALSE(f.packets.isEmpty());
    {
        RecordingService quitting(nullptr, 1s);
        quitting.setOutputFolder(dir.path());
        quitting.setVideoMetadata(Metadata);
        quitting.startRecording();
        for (const VideoPacket &packet : f.packets)
            quitting.addVideoPacket(packet);
        const QString saved = quitting.stopAndSave();
        EXPECT_TRUE(RecordingName.match(QFileInfo(saved).fileName()).hasMatch());
        EXPECT_EQ(quitting.stopAndSave(), QString()) << "nothing left to save";
        quitting.startRecording();
        for (const VideoPacket &packet : f.packets.mid(0, 20))
            quitting.addVideoPacket(packet);
    } // destroyed while recording, as at the end of the program
    const QStringList files = recordings(dir.path());
    ASSERT_EQ(files.size(), 2);
    for (const QString &file : files)
        EXPECT_GT(test::frameHashes(dir.filePath(file)).size(), 0) << file.toStdString();
}

TEST(DownloadFolder, NeverOverwritesAFile)
{
    QTemporaryDir dir;
    for (const char *name : {"a.png", "a (1).png", "Recording 1.webm", "noext"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char *name;
        const char *free;
        const char *mine;
    };
    const Case cases[] = {
        {"b.png", "b.png", ""},
        {"a.png", "a (2).png", ""},
        {"Recording 1.webm", "Recording 1 (1).webm", ""},
        {"Recording 1.webm", "Recording 1.webm", "Recording 1.webm"},
        {"noext", "noext (1)", ""},
    };
    for (const Case &c : cases) {
        const QString mine = *c.mine ? dir.filePath(c.mine) : QString();
        EXPECT_EQ(DownloadFolder::freePath(dir.path(), c.name, mine), dir.filePath(c.free)) << c.name;
    }
}

TEST(DownloadFolder, IsTheUsersDownloadsFolder)
{
    const test::PrivateHome home;
    EXPECT_EQ(DownloadFolder::path(), home.filePath("Downloads"));
    EXPECT_TRUE(QFileInfo(home.filePath("Downloads")).isDir());
}

TEST(Screenshot, NamesFollowTheDevice)
{
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 30, 5));
    const struct {
        QString device;
        const char *name;
    } cases[] = {
        {QString(), "screenshot_device_20250314_093005.png"},
        {"My Phone (USB)", "screenshot_My_Phone__USB__20250314_093005.png"},
        {"Pixel-7_a", "screenshot_Pixel-7_a_20250314_093005.png"},
        {QStringLiteral("小米 13"), "screenshot____13_20250314_093005.png"},
        {"../../etc", "screenshot_______etc_20250314_093005.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Screenshot::fileName(c.device, at), c.name) << c.device.toStdString();
}

TEST_F(RecordingServiceTest, ScreenshotsKeepTheVideosPixelsAndNeverReplaceAFile)
{
    QImage frame(37, 81, QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            frame.setPixel(x, y, qRgb(x * 7, y * 3, (x ^ y) & 0xFF));
    const QString first = service.takeScreenshot(frame, "My Phone (USB)");
    const QString second = service.takeScreenshot(frame, "My Phone (USB)");
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("screenshot_My_Phone__USB__"));
    for (const QString &path : {first, second}) {
        QImage back(path);
        EXPECT_EQ(back.size(), frame.size());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), frame);
    }
    QSignalSpy failed(&service, &RecordingService::screenshotFailed);
    EXPECT_EQ(service.takeScreenshot(QImage(), "x"), QString());
    EXPECT_EQ(failed.size(), 1);
}

} // namespace
