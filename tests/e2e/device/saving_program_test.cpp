// The whole program on its own X server, saving what it mirrors from the simulated phone:
// every saved screenshot and recording is told on screen with the file's name and a way to
// its folder; a Downloads folder that cannot be written loses nothing; a recording starts at
// the press and stops, with a notice, at a full disk; --record goes on after the phone comes
// back. What the program says is read from its state file (VEXMIRA_STATE_FILE), the files
// with ffprobe and ffmpeg, the moment a frame was drawn from the phone's frame stamps.
#include "device_view_grab.h"
#include "phonesim/frame_stamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <iostream>
#include <ctime>

using namespace vexmira::test;
using vexmira::phonesim::FrameStamp;

namespace {

constexpr QRgb PictureFrame = 0x303133; // the surface's border around the phone's picture
constexpr QRgb InfoBox = 0xf1eefe;      // the face of a notice of type "info"
const QSize PortraitVideo(864, 1920);

// CLOCK_MONOTONIC in ms: the clock of the phone's frame stamps (one machine).
qint64 monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

class SavingProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(work.isValid());
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    }

    // Starts the program with the simulator listed and clicks it (with `arguments`, which
    // name the phone themselves, it is not clicked), then waits for the picture.
    void start(const QStringList &arguments = {}, const std::function<void()> &childSetup = {})
    {
        storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
        QProcessEnvironment env = mirroringEnvironment(phone);
        env.insert("VEXMIRA_STATE_FILE", statePath());
        for (const QString &key : extraEnvironment.keys())
            env.insert(key, extraEnvironment.value(key));
        QFile::remove(statePath());
        program.emplace(display, env, arguments, childSetup);
        if (arguments.isEmpty()) {
            ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
        } else {
            std::optional<XWindow> shown;
            ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }))
                << program->console().toStdString();
            window = *shown;
        }
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            const QImage shot = grab();
            toolbar = findToolbar(shot);
            return toolbar && boxOf(shot, QRect(0, TitleBarHeight, shot.width() - 80, shot.height()), PictureFrame, 10)
                                      .height() > 200;
        }, 60000)) << "no picture\n" << context();
        const QPoint rest = window.geometry.topLeft() + QPoint(20, window.geometry.height() - 20);
        display.run("xdotool", {"mousemove", QString::number(rest.x()), QString::number(rest.y())});
    }

    QString statePath() const { return work.filePath("state.json"); }
    QJsonObject state(const char *model) const { return stateModel(statePath(), model); }
    bool waitForState(const char *model, const char *property, const QJsonValue &value, int ms = 30000)
    {
        return PrivateDisplay::waitFor([&] { return state(model).value(property) == value; }, ms);
    }
    std::string context()
    {
        return "notice " + QJsonDocument(state("notice")).toJson().toStdString() + "recording "
            + QJsonDocument(state("recording")).toJson().toStdString() + "\n"
            + (program ? program->console().right(3000).toStdString() : std::string());
    }
    QImage grab() { return grabWindow(display, window.id); }
    // Keeps `shot` as NAME.png in VEXMIRA_SCREENSHOT_DIR, when that is set.
    static void keep(const QImage &shot, const char *name)
    {
        const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            shot.save(QDir(dir).filePath(QString::fromLatin1(name) + ".png"));
    }
    void clickItem(Item i) { click(display, window.geometry.topLeft() + toolbar->item(i), 1); }
    QString downloads() const { return display.homePath() + "/Downloads"; }

    // Records with the button for about `seconds`; the saved file's path, from the state.
    QString recordFor(int seconds)
    {
        clickItem(Record);
        EXPECT_TRUE(waitForState("recording", "isRecording", true)) << context();
        QThread::msleep(seconds * 1000);
        const QString before = state("recording").value("lastSavedPath").toString();
        clickItem(Record);
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            const QJsonObject r = state("recording");
            return !r.value("isRecording").toBool() && r.value("lastSavedPath").toString() != before;
        })) << context();
        return state("recording").value("lastSavedPath").toString();
    }

    PrivateDisplay display{false};
    QTemporaryDir work;
    Simulator phone;
    std::optional<Program> program;
    XWindow window;
    std::optional<Toolbar> toolbar;
    QProcessEnvironment extraEnvironment;
};

// A screenshot and a recording saved in Downloads: a short note with the file's name, whose
// "打开文件夹" opens Downloads in the file manager (xdg-open, here a stand-in that notes
// what it was asked to open).
TEST_F(SavingProgramTest, ASavedFileIsToldWithItsNameAndItsFolderOpens)
{
    const QString opened = work.filePath("opened.txt");
    QDir().mkpath(work.filePath("bin"));
    QFile opener(work.filePath("bin/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(opened).toUtf8());
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    extraEnvironment.insert("PATH", work.filePath("bin") + ":" + qEnvironmentVariable("PATH"));
    ASSERT_NO_FATAL_FAILURE(start());

    clickItem(Camera);
    ASSERT_TRUE(waitForState("notice", "kind", "fileSaved")) << context();
    const QJsonObject note = state("notice");
    EXPECT_EQ(note.value("type").toString(), "info");
    EXPECT_EQ(note.value("heading").toString(), QStringLiteral("截图已保存"));
    const QString shot = note.value("savedPath").toString();
    EXPECT_EQ(QFileInfo(shot).absolutePath(), downloads());
    EXPECT_EQ(note.value("text").toString(), QFileInfo(shot).fileName());
    EXPECT_TRUE(note.value("canOpenFolder").toBool());
    EXPECT_EQ(QImage(shot).size(), PortraitVideo);
    EXPECT_TRUE(state("recording").value("unwritableFolder").toString().isEmpty());

    // The note's first button, below its text at the box's left.
    QRect box;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage now = grab();
        box = boxOf(now, QRect(0, TitleBarHeight, now.width() - 80, now.height() - TitleBarHeight), InfoBox, 1);
        if (box.width() > 150 && box.height() > 80)
            keep(now, "notice-screenshot-saved");
        return box.width() > 150 && box.height() > 80;
    }, 5000)) << "no note drawn over the video";
    click(display, window.geometry.topLeft() + QPoint(box.left() + 16 + 24 + 12 + 40, box.bottom() - 16 - 18), 1);
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        QFile log(opened);
        return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(downloads());
    }, 10000)) << "the folder was not opened\n" << context();

    const QString recording = recordFor(2);
    ASSERT_TRUE(waitForState("notice", "heading", QStringLiteral("录像已保存"))) << context();
    EXPECT_EQ(state("notice").value("savedPath").toString(), recording);
    EXPECT_EQ(QFileInfo(recording).absolutePath(), downloads());
    EXPECT_GE(probe(recording)["streams"].toArray().first().toObject()["nb_read_packets"].toString().toInt(), 5);
    // The note goes by itself.
    EXPECT_TRUE(waitForState("notice", "shown", false, 15000)) << context();
}

// A Downloads folder that cannot be written (a link to a folder that is gone, a file in its
// place): the screenshot and the recording go to the program's data folder, and a warning
// over the video names the Downloads folder, the reason and where the file went.
TEST_F(SavingProgramTest, AnUnwritableDownloadsFolderLosesNothing)
{
    const struct {
        const char *name;
        std::function<void(const QString &)> block;
        const char *reason;
    } cases[] = {
        {"a dangling link", [this](const QString &d) { QFile::link(work.filePath("gone"), d); },
         "不存在的文件夹"},
        {"a file in its place",
         [](const QString &d) {
             QFile f(d);
             f.open(QIODevice::WriteOnly);
         },
         "不是文件夹"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(downloads());
        QDir(downloads()).removeRecursively();
        c.block(downloads());
        ASSERT_NO_FATAL_FAILURE(start());

        clickItem(Camera);
        ASSERT_TRUE(waitForState("notice", "kind", "savedElsewhere")) << context();
        QJsonObject notice = state("notice");
        EXPECT_EQ(notice.value("type").toString(), "warning");
        const QString shot = notice.value("savedPath").toString();
        EXPECT_TRUE(notice.value("text").toString().contains(downloads())) << context();
        EXPECT_TRUE(notice.value("text").toString().contains(QString::fromUtf8(c.reason))) << context();
        EXPECT_TRUE(notice.value("text").toString().contains(shot)) << context();
        EXPECT_FALSE(shot.startsWith(downloads()));
        EXPECT_EQ(QImage(shot).size(), PortraitVideo) << shot.toStdString();
        EXPECT_EQ(state("recording").value("unwritableFolder").toString(), downloads());
        EXPECT_FALSE(state("recording").value("unwritableReason").toString().isEmpty());
        if (QString(c.name) == "a dangling link") {
            QThread::msleep(500); // the window draws the notice a frame after the model has it
            keep(grab(), "notice-saved-elsewhere");
        }

        clickItem(Record);
        ASSERT_TRUE(waitForState("recording", "isRecording", true)) << context();
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            return state("notice").value("text").toString().contains(QStringLiteral("录像正在保存到"));
        })) << context();
        QThread::msleep(2000);
        clickItem(Record);
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            return state("notice").value("savedPath").toString().endsWith(".webm")
                && !state("recording").value("isRecording").toBool();
        })) << context();
        notice = state("notice");
        const QString recording = notice.value("savedPath").toString();
        EXPECT_EQ(notice.value("kind").toString(), "savedElsewhere");
        EXPECT_TRUE(notice.value("text").toString().contains(QStringLiteral("录像已保存到"))) << context();
        EXPECT_EQ(QFileInfo(recording).absolutePath(), QFileInfo(shot).absolutePath());
        EXPECT_GE(probe(recording)["streams"].toArray().first().toObject()["nb_read_packets"].toString().toInt(), 5);
        EXPECT_TRUE(program->running());
        program.reset();
    }
}

// The frame stamps and times of every frame of a recording, in order.
struct RecordedFrame {
    double time;   // seconds from the file's start
    qint64 drawnMs; // the phone's clock when it drew the frame, low 32 bits
};
std::vector<RecordedFrame> recordedFrames(const QString &file)
{
    std::vector<RecordedFrame> out;
    const QJsonArray frames = QJsonDocument::fromJson(runTool("ffprobe", {
        "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of", "json", file}))
                                  .object()["frames"].toArray();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-sws_flags", "neighbor",
                            "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    const qsizetype frameBytes = qsizetype(PortraitVideo.width()) * PortraitVideo.height() * 4;
    QByteArray frame;
    for (qsizetype i = 0; i < frames.size();) {
        if (ffmpeg.bytesAvailable() == 0 && !ffmpeg.waitForReadyRead(30000))
            break;
        frame += ffmpeg.read(frameBytes - frame.size());
        if (frame.size() < frameBytes)
            continue;
        const std::optional<FrameStamp> stamp = FrameStamp::read(reinterpret_cast<const uint8_t *>(frame.constData()),
                                                                 PortraitVideo.width(), PortraitVideo.height(),
                                                                 PortraitVideo.width() * 4, 4);
        if (stamp)
            out.push_back({frames[i].toObject()["pts_time"].toString().toDouble(), qint64(stamp->timeMs)});
        frame.clear();
        ++i;
    }
    ffmpeg.waitForFinished();
    return out;
}

// A recording pressed several seconds after the phone's last key frame starts at the press:
// its first frame is at time 0, and each frame sits in the file as long after the press as
// the phone drew it (from the frame stamps), within half a second; the file is as long as the
// recording ran, not back to the key frame.
TEST_F(SavingProgramTest, ARecordingStartsAtThePress)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QThread::msleep(4000); // the phone's key frames are ten seconds apart
    const qint64 before = monotonicMs();
    clickItem(Record);
    ASSERT_TRUE(waitForState("recording", "isRecording", true)) << context();
    const qint64 after = monotonicMs();
    QThread::msleep(3000);
    clickItem(Record);
    QStringList files;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        files = QDir(downloads()).entryList({"Recording *.webm"}, QDir::Files);
        return !state("recording").value("isRecording").toBool() && files.size() == 1;
    })) << context();
    const QString file = downloads() + "/" + files.first();

    const std::vector<RecordedFrame> frames = recordedFrames(file);
    ASSERT_GE(frames.size(), 5u) << file.toStdString();
    EXPECT_EQ(frames.front().time, 0.0);
    const RecordedFrame &last = frames.back();
    const qint64 start = (last.drawnMs - qint64(std::llround(last.time * 1000))) & 0xffffffff;
    const qint64 pressFrom = (before - 500) & 0xffffffff, pressTo = (after + 500) & 0xffffffff;
    EXPECT_TRUE(start >= pressFrom && start <= pressTo)
        << "the file starts " << (before - start) << " ms before the press (which took " << (after - before)
        << " ms to show)";
    const double duration = probe(file)["format"].toObject()["duration"].toString().toDouble();
    EXPECT_NEAR(duration, 3.0, 1.0);
    std::cout << "[ press    ] the file's time 0 is the phone's time " << (start - (before & 0xffffffff))
              << " ms after the click began (shown " << (after - before) << " ms after it); " << frames.size()
              << " frames, " << duration << " s" << std::endl;
}

// The disk fills up while recording (the program may write no file larger than 400 KiB):
// the recording stops at once, the button no longer counts, and an error notice names the
// file and the reason; the file plays up to where the disk ran out.
TEST_F(SavingProgramTest, AFullDiskStopsTheRecordingWithANotice)
{
    ASSERT_NO_FATAL_FAILURE(start({}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 400 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
    }));
    clickItem(Record);
    ASSERT_TRUE(waitForState("recording", "isRecording", true)) << context();
    bool up = false;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { // a changing screen fills the disk sooner
        phone.command((up = !up) ? "key VOLUME_UP" : "key VOLUME_DOWN");
        return state("notice").value("kind").toString() == "recordingFailed";
    }, 120000)) << context();
    const QJsonObject notice = state("notice");
    EXPECT_EQ(notice.value("type").toString(), "error");
    EXPECT_TRUE(notice.value("text").toString().contains(QStringLiteral("文件超过了系统允许的大小"))) << context();
    EXPECT_TRUE(waitForState("recording", "isRecording", false)) << context();
    EXPECT_EQ(state("recording").value("label").toString(), QStringLiteral("录制"));
    const QStringList files = QDir(downloads()).entryList({"Recording *.webm"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString file = downloads() + "/" + files.first();
    EXPECT_TRUE(notice.value("text").toString().contains(file)) << context();
    EXPECT_LE(QFileInfo(file).size(), 400 * 1024);
    int status = -1;
    runTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"}, &status);
    EXPECT_EQ(status, 0) << "what was written does not play";
    EXPECT_GE(probe(file)["streams"].toArray().first().toObject()["nb_read_packets"].toString().toInt(), 1);
    EXPECT_TRUE(program->running());
}

// --record goes on when the phone comes back: one file per uninterrupted run, the first
// under the name given, the next beside it with a counter; both whole.
TEST_F(SavingProgramTest, RecordOptionGoesOnAcrossAReconnect)
{
    const QString file = work.filePath("phone.webm");
    const QString next = work.filePath("phone (1).webm");
    ASSERT_NO_FATAL_FAILURE(start({"--tcp", phone.address(), "--record", file}));
    ASSERT_TRUE(waitForState("recording", "isRecording", true)) << context();
    QThread::msleep(2000);
    phone.command("offline 3000");
    ASSERT_TRUE(waitForState("session", "running", false)) << context();
    ASSERT_TRUE(waitForState("session", "running", true, 60000)) << context();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        return state("recording").value("isRecording").toBool() && QFileInfo(next).size() > 0;
    })) << context();
    QThread::msleep(2000);
    ::kill(pid_t(program->pid()), SIGTERM);
    ASSERT_EQ(program->exitStatus(), std::optional(0)) << program->console().toStdString();
    for (const QString &run : {file, next}) {
        SCOPED_TRACE(run.toStdString());
        const QJsonObject info = probe(run);
        EXPECT_GE(info["streams"].toArray().first().toObject()["nb_read_packets"].toString().toInt(), 5);
        EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 1.0);
    }
}

} // namespace
