// The whole program on its own X server, mirroring the simulated phone: the device toolbar is
// clicked with xdotool, and what reaches the phone is read back from the simulator's event
// log, as the bytes of each control message. Screenshots and recordings are read from the
// private home's Downloads folder with ffprobe and ffmpeg.
#include "device_view_grab.h"
#include "phonesim/frame_stamp.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <csignal>
#include <functional>

using namespace vexmira::test;
using vexmira::phonesim::FrameStamp;

namespace {

constexpr QRgb BorderColour = 0x303133;   // the surface's frame (and the phone's status bar)
constexpr QRgb FailureColour = 0xe53e3e;  // a failed transfer's text in the queue
constexpr QRgb DropHintColour = 0xa855f7; // the frame of the hint while a drag is over the video
const QSize PortraitVideo(864, 1920);      // 1080 x 2400 asked for at most 1920 pixels

// The surface's outer box: the box around its border colour, or nothing when it does not have
// the video's shape.
std::optional<QRect> findSurface(const QImage &window, const QRect &area, QSize video)
{
    const QRect box = boxOf(window, area, BorderColour, 10);
    if (box.width() < 40 || box.height() < 40)
        return std::nullopt;
    const double shape = double(box.width() - 6) / (box.height() - 6);
    const double expected = double(video.width()) / video.height();
    if (std::abs(shape - expected) > expected * 0.03)
        return std::nullopt;
    return box;
}

// A control message as the phone read it, written back as its bytes on the wire.
QString wireBytes(const QJsonObject &e)
{
    static const QStringList types{"InjectKeyCode", "InjectText", "InjectTouch", "InjectScroll",
                                   "BackOrScreenOn", "ExpandNotificationPanel", "ExpandSettingPanel",
                                   "CollapseNotificationPanel", "GetClipboard", "SetClipboard",
                                   "SetScreenPowerMode", "RotateDevice"};
    QByteArray out(1, char(types.indexOf(e["type"].toString())));
    const auto u32 = [&out](qint64 v) {
        char b[4];
        qToBigEndian<quint32>(quint32(v), b);
        out.append(b, 4);
    };
    const QString type = e["type"].toString();
    if (type == "InjectKeyCode") {
        out.append(char(e["action"].toInt()));
        u32(e["keyCode"].toInteger());
        u32(e["repeat"].toInteger());
        u32(e["metaState"].toInteger());
    } else if (type == "BackOrScreenOn") {
        out.append(char(e["action"].toInt()));
    } else if (type == "SetScreenPowerMode") {
        out.append(char(e["mode"].toInt()));
    }
    return QString::fromLatin1(out.toHex(' '));
}

QString keyBytes(int action, int keyCode)
{
    return QStringLiteral("00 %1 00 00 00 %2 00 00 00 00 00 00 00 00")
        .arg(action, 2, 16, QLatin1Char('0'))
        .arg(keyCode, 2, 16, QLatin1Char('0'));
}

class DeviceProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(display.trayReady()) << "trayer did not start";
        ASSERT_TRUE(work.isValid());
    }

    // Starts the program with the simulator listed (and `more` stored), connects to it with a
    // click on its row and waits for the device view's picture and toolbar.
    void connect(const QJsonObject &more = {})
    {
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        QJsonObject stored = more;
        stored.insert("vexmira:network-devices", QJsonArray{phone.address()});
        storeLocal(display, stored);
        QProcessEnvironment env = mirroringEnvironment(phone);
        env.insert("VEXMIRA_STATE_FILE", work.filePath("state.json"));
        program.emplace(display, env);
        ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
        // The picture of the phone beside the toolbar.
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            const QImage shot = grab();
            toolbar = findToolbar(shot);
            return toolbar && findSurface(shot, videoArea(), PortraitVideo).has_value();
        }, 60000)) << "no device view with a picture\n" << program->console().toStdString();
        restPointer();
    }

    QImage grab() { return grabWindow(display, window.id); }
    QRect videoArea() const
    {
        return {0, TitleBarHeight, window.geometry.width() - 80, window.geometry.height() - TitleBarHeight};
    }
    QPoint onScreen(QPoint inWindow) const { return window.geometry.topLeft() + inWindow; }
    // Rests the pointer on the video's dark margin, away from the toolbar and its tooltips.
    void restPointer()
    {
        const QPoint p = onScreen(QPoint(20, window.geometry.height() - 20));
        display.run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
    }
    void clickItem(Item i, int button = 1) { click(display, onScreen(toolbar->item(i)), button); }
    void clickKey(Key k, int button = 1) { click(display, onScreen(toolbar->key(k)), button); }

    // The toolbar's messages the phone read so far (touches, scrolls and clipboard left out).
    QStringList toolbarMessages()
    {
        static const QStringList ignored{"InjectTouch", "InjectScroll", "InjectText", "GetClipboard", "SetClipboard"};
        QStringList out;
        QFile log(events);
        if (!log.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : log.readAll().split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e["event"].toString() == "control" && !ignored.contains(e["type"].toString()))
                out << wireBytes(e);
        }
        return out;
    }
    // A marker through the pointer: a move onto the middle of the picture, which the phone
    // reads as a hover move there. The program sends what the pointer does on one control
    // socket, in order: once the phone read the marker, whatever an earlier click sent has
    // arrived too.
    bool pointerMarker()
    {
        const auto hoversInMiddle = [&] {
            qsizetype n = 0;
            QFile log(events);
            if (!log.open(QIODevice::ReadOnly))
                return n;
            for (const QByteArray &line : log.readAll().split('\n')) {
                const QJsonObject e = QJsonDocument::fromJson(line).object();
                const double w = e["screenWidth"].toDouble(), h = e["screenHeight"].toDouble();
                n += e["event"].toString() == "control" && e["type"].toString() == "InjectTouch"
                     && e["action"].toInt() == 7 && std::abs(e["pointerX"].toDouble() - w / 2) < w / 10
                     && std::abs(e["pointerY"].toDouble() - h / 2) < h / 10;
            }
            return n;
        };
        const qsizetype before = hoversInMiddle();
        const QPoint middle = onScreen(videoArea().center());
        display.run("xdotool", {"mousemove", QString::number(middle.x()), QString::number(middle.y())});
        const bool seen = PrivateDisplay::waitFor([&] { return hoversInMiddle() > before; }, 20000);
        restPointer();
        return seen;
    }
    QStringList logLines(const QString &needle)
    {
        QStringList out;
        QFile log(events);
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (line.contains(needle.toUtf8()))
                    out << QString::fromUtf8(line);
        return out;
    }

    QString downloads() const { return display.homePath() + "/Downloads"; }
    QStringList downloaded(const QString &pattern) const
    {
        return QDir(downloads()).entryList({pattern}, QDir::Files, QDir::Name);
    }
    // Waits for the recording service's isRecording, as the state file shows it.
    void waitForRecording(bool recording)
    {
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            const QJsonValue v = stateModel(work.filePath("state.json"), "recording")["isRecording"];
            return v.isBool() && v.toBool() == recording;
        }, 30000)) << "recording never " << recording << "\n" << program->console().toStdString();
    }

    PrivateDisplay display{true};
    QTemporaryDir work;
    const QString events = work.filePath("events.jsonl");
    Simulator phone{{"--events", events}};
    std::optional<Program> program;
    XWindow window;
    std::optional<Toolbar> toolbar;
};

// Every toolbar command and navigation key, clicked in the whole program: the bytes the phone
// read, in order; full screen hides the toolbar and Escape brings it back.
TEST_F(DeviceProgramTest, ToolbarButtonsSendTheirMessagesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    struct Step {
        const char *name;
        std::function<void()> act;
        QStringList bytes;
    };
    const auto outside = [&] { // Home pressed, then released over the video
        const QPoint home = onScreen(toolbar->key(Home));
        const QPoint away = onScreen(QPoint(40, window.geometry.height() / 2));
        display.run("xdotool", {"mousemove", QString::number(home.x()), QString::number(home.y()), "mousedown", "1"});
        display.run("xdotool", {"mousemove", QString::number(away.x()), QString::number(away.y()), "mouseup", "1"});
    };
    const Step steps[] = {
        {"privacy on", [&] { clickItem(Privacy); }, {"0a 00"}},
        {"privacy off", [&] { clickItem(Privacy); }, {"0a 02"}},
        {"panel out", [&] { clickItem(Notification); }, {"05"}},
        {"panel in", [&] { clickItem(Notification); }, {"07"}},
        {"restore with nothing to undo", [&] { clickItem(Restore); }, {}},
        {"privacy on again", [&] { clickItem(Privacy); }, {"0a 00"}},
        {"panel out again", [&] { clickItem(Notification); }, {"05"}},
        {"restore", [&] { clickItem(Restore); }, {"0a 02", "07"}},
        {"volume up", [&] { clickItem(VolumeUp); }, {keyBytes(0, 24), keyBytes(1, 24)}},
        {"volume down", [&] { clickItem(VolumeDown); }, {keyBytes(0, 25), keyBytes(1, 25)}},
        {"right button on Home", [&] { clickKey(Home, 3); }, {}},
        {"middle button on Back", [&] { clickKey(Back, 2); }, {}},
        {"Home", [&] { clickKey(Home); }, {keyBytes(0, 3), keyBytes(1, 3)}},
        {"Back", [&] { clickKey(Back); }, {"04 00", "04 01"}},
        {"app switch", [&] { clickKey(AppSwitch); }, {keyBytes(0, 187), keyBytes(1, 187)}},
        {"Home released outside", outside, {keyBytes(0, 3)}},
    };
    QStringList all;
    for (const Step &step : steps) {
        const qsizetype before = toolbarMessages().size();
        step.act();
        restPointer();
        if (step.bytes.isEmpty())
            EXPECT_TRUE(pointerMarker()) << step.name << ": the phone read no hover after it";
        else
            PrivateDisplay::waitFor([&] { return toolbarMessages().size() >= before + step.bytes.size(); }, 20000);
        EXPECT_EQ(toolbarMessages().mid(before), step.bytes) << step.name;
        all += step.bytes;
    }

    // Full screen: the toolbar goes, the video container alone fills the window and the
    // canvas is as high as the window. Escape leaves (and reaches nothing on the phone).
    clickItem(FullScreen);
    const QRect whole(0, 0, window.geometry.width(), window.geometry.height());
    std::optional<QRect> full;
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage shot = grab();
        full = findSurface(shot, whole, PortraitVideo);
        return !findToolbar(shot) && full && full->height() >= whole.height() - 1;
    }, 20000)) << "full screen: toolbar " << bool(findToolbar(grab())) << ", surface "
               << (full ? full->height() : 0) << " of " << whole.height() << " pixels high";
    if (full) {
        EXPECT_NEAR(full->center().x(), whole.center().x(), 2) << "centred";
    }
    display.run("xdotool", {"key", "Escape"});
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage shot = grab();
        const std::optional<Toolbar> back = findToolbar(shot);
        const std::optional<QRect> s = findSurface(shot, videoArea(), PortraitVideo);
        return back && back->divider == toolbar->divider && s && s->top() > TitleBarHeight;
    }, 20000)) << "the toolbar did not come back";

    // Power goes through ADB, not the control channel.
    clickItem(Power);
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return !logLines("keyevent POWER").isEmpty(); }, 20000))
        << "no power key on the phone";

    // Rotation last: the picture turns.
    const qsizetype before = toolbarMessages().size();
    clickItem(Rotate);
    PrivateDisplay::waitFor([&] { return toolbarMessages().size() > before; }, 20000);
    all << "0b";
    EXPECT_TRUE(pointerMarker()) << "the phone read no hover after the rotation";
    EXPECT_EQ(toolbarMessages(), all) << "everything, in order, and nothing else";
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        return findSurface(grab(), videoArea(), PortraitVideo.transposed()).has_value();
    }, 30000)) << "the picture did not turn";
}

// The camera button writes the displayed frame, at the video's size, as a PNG into Downloads;
// the record button writes the phone's own H.264 into a Matroska file that ffprobe reads and
// whose frames decode to the very pictures the program showed.
TEST_F(DeviceProgramTest, ScreenshotAndRecordingLandInDownloads)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    clickItem(Record);
    ASSERT_NO_FATAL_FAILURE(waitForRecording(true));
    QThread::msleep(1500);
    clickItem(Camera);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return downloaded("screenshot_*.png").size() == 1; }, 20000))
        << program->console().toStdString();
    QThread::msleep(1500);
    clickItem(Record);
    ASSERT_NO_FATAL_FAILURE(waitForRecording(false));
    ASSERT_EQ(downloaded("Recording *.webm").size(), 1) << downloaded("*").join(", ").toStdString();

    const QString shotName = downloaded("screenshot_*.png").first();
    EXPECT_TRUE(QRegularExpression(R"(^screenshot_[A-Za-z0-9_-]+_\d{8}_\d{6}\.png$)").match(shotName).hasMatch())
        << shotName.toStdString();
    const QImage shot = QImage(downloads() + "/" + shotName).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), PortraitVideo);
    const std::optional<FrameStamp> stamp = FrameStamp::read(shot.constBits(), shot.width(), shot.height(),
                                                             int(shot.bytesPerLine()), 4);
    ASSERT_TRUE(stamp) << "no frame stamp in the screenshot";

    const QString recordingName = downloaded("Recording *.webm").first();
    EXPECT_TRUE(QRegularExpression(R"(^Recording \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.webm$)").match(recordingName).hasMatch())
        << recordingName.toStdString();
    const QString recording = downloads() + "/" + recordingName;
    const QJsonObject info = probe(recording);
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 1) << QJsonDocument(info).toJson().toStdString();
    const QJsonObject video = streams[0].toObject();
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["width"].toInt(), PortraitVideo.width());
    EXPECT_EQ(video["height"].toInt(), PortraitVideo.height());
    // The simulated phone draws fewer frames on a busy machine: some, not a rate.
    EXPECT_GE(video["nb_read_packets"].toString().toInt(), 5);
    EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 2.0);
    EXPECT_TRUE(runTool("mkvinfo", {recording}).contains("V_MPEG4/ISO/AVC"));

    // Decode the recording with ffmpeg, converting colours as the program does (nearest
    // neighbour, the scaler's point sampling), and find the
    // screenshot's frame by its stamp: the pixels must be the same.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", recording, "-sws_flags", "neighbor", "-f", "rawvideo",
                            "-pix_fmt", "bgra", "-"});
    const qsizetype frameBytes = qsizetype(PortraitVideo.width()) * PortraitVideo.height() * 4;
    QByteArray frame;
    bool found = false;
    int frames = 0;
    while (!found && (ffmpeg.state() != QProcess::NotRunning || ffmpeg.bytesAvailable() > 0)) {
        if (ffmpeg.bytesAvailable() < frameBytes - frame.size() && ffmpeg.state() != QProcess::NotRunning)
            ffmpeg.waitForReadyRead(30000);
        frame += ffmpeg.read(frameBytes - frame.size());
        if (frame.size() < frameBytes) {
            if (ffmpeg.state() == QProcess::NotRunning && ffmpeg.bytesAvailable() == 0)
                break;
            continue;
        }
        ++frames;
        const auto *bits = reinterpret_cast<const uint8_t *>(frame.constData());
        const std::optional<FrameStamp> s = FrameStamp::read(bits, PortraitVideo.width(), PortraitVideo.height(),
                                                             PortraitVideo.width() * 4, 4);
        if (s && s->frameNumber == stamp->frameNumber) {
            found = true;
            const QImage decoded(bits, PortraitVideo.width(), PortraitVideo.height(), QImage::Format_RGB32);
            int worst = 0;
            qint64 total = 0;
            for (int y = 0; y < decoded.height(); ++y) {
                const auto *a = reinterpret_cast<const QRgb *>(decoded.constScanLine(y));
                const auto *b = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
                for (int x = 0; x < decoded.width(); ++x) {
                    const int d = colourDistance(a[x], b[x]);
                    worst = std::max(worst, d);
                    total += d;
                }
            }
            EXPECT_LE(worst, 2) << "the screenshot differs from the decoded frame " << stamp->frameNumber;
            EXPECT_LT(double(total) / (decoded.width() * decoded.height()), 0.05);
        }
        frame.clear();
    }
    ffmpeg.kill();
    ffmpeg.waitForFinished();
    EXPECT_TRUE(found) << "frame " << stamp->frameNumber << " is not among the " << frames << " recorded";
}

// A recording whose file ffprobe reads whole: a finalised file knows its duration, one cut off
// does not; and ffmpeg decodes it without errors.
void expectFinishedRecording(const QString &file)
{
    const QJsonObject info = probe(file);
    EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 1.5)
        << QJsonDocument(info).toJson().toStdString();
    EXPECT_GE(info["streams"].toArray().first().toObject()["nb_read_packets"].toString().toInt(), 5);
    int decodeStatus = -1;
    const QByteArray errors = runTool("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"}, &decodeStatus);
    EXPECT_EQ(decodeStatus, 0);
    // Two frames within one millisecond share a block time at Matroska's 1 ms scale; the
    // null muxer remarks on it, which is no decoding error.
    QStringList decodeErrors;
    for (const QByteArray &line : errors.split('\n'))
        if (!line.isEmpty() && !line.contains("non monotonically increasing dts"))
            decodeErrors << QString::fromUtf8(line);
    EXPECT_TRUE(decodeErrors.isEmpty()) << decodeErrors.join('\n').toStdString();
}

// Quitting while recording, from the tray's "退出", through quit_app (the quit hotkey) and by
// the signals that ask a process to end, stops the recording and saves a finalised file that
// plays to its end; the exit status is 0.
TEST_F(DeviceProgramTest, QuittingSavesTheRunningRecording)
{
    enum How { Tray, Hotkey, Signal };
    struct Case {
        const char *name;
        How how;
        int signal;
    };
    for (const Case c : {Case{"tray 退出", Tray, 0}, Case{"quit_app hotkey", Hotkey, 0},
                         Case{"SIGTERM", Signal, SIGTERM}, Case{"SIGINT", Signal, SIGINT},
                         Case{"SIGHUP", Signal, SIGHUP}}) {
        SCOPED_TRACE(c.name);
        QDir(downloads()).removeRecursively();
        const bool hotkey = c.how == Hotkey;
        ASSERT_NO_FATAL_FAILURE(connect(hotkey ? QJsonObject{{"vexmira:hotkeys", QJsonObject{{"quitApp", "Ctrl+Shift+Q"}}}} : QJsonObject{}));
        if (hotkey)
            ASSERT_TRUE(PrivateDisplay::waitFor([&] { return hotkeysOf(work.filePath("state.json")).contains("Ctrl+Shift+Q -> quitApp"); }))
                << program->console().toStdString();
        clickItem(Record);
        ASSERT_NO_FATAL_FAILURE(waitForRecording(true));
        QThread::msleep(2500);
        if (c.how == Signal) {
            ASSERT_EQ(::kill(static_cast<pid_t>(program->pid()), c.signal), 0);
        } else if (hotkey) {
            display.run("xdotool", {"key", "ctrl+shift+q"});
        } else {
            std::optional<XWindow> trayIcon;
            ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (trayIcon = only(trayIcons(display))).has_value(); }));
            click(display, trayIcon->geometry.center(), 3);
            std::optional<XWindow> menu;
            ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (menu = trayMenu(display)).has_value(); }));
            const QRect m = menu->geometry;
            click(display, QPoint(m.center().x(), m.top() + m.height() * 3 / 4), 1);
        }
        const std::optional<int> status = program->exitStatus();
        ASSERT_TRUE(status.has_value()) << program->console().toStdString();
        EXPECT_EQ(*status, 0);

        const QStringList files = downloaded("Recording *.webm");
        ASSERT_EQ(files.size(), 1) << downloaded("*").join(", ").toStdString();
        expectFinishedRecording(downloads() + "/" + files.first());
        program.reset();
    }
}

// vexmira-adb record, asked to end before its time is up, finishes the file under its name
// and exits with status 0, as when the time is up.
TEST(CaptureToolTest, TerminationSignalsFinishTheRecording)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Simulator phone;
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        QTemporaryDir home;
        QProcessEnvironment env = homeEnvironment(home.path());
        const QProcessEnvironment mirroring = mirroringEnvironment(phone);
        for (const QString &key : mirroring.keys())
            env.insert(key, mirroring.value(key));
        const QString file = home.filePath("clip.webm");
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("VEXMIRA_BIN_DIR") + "/vexmira-adb",
                   {"-t", phone.address(), "record", "--seconds", "600", file});
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return QFileInfo(file).size() > 0; }, 60000))
            << tool.readAllStandardError().toStdString();
        QThread::msleep(2500);
        ASSERT_EQ(::kill(static_cast<pid_t>(tool.processId()), signal), 0);
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        expectFinishedRecording(file);
    }
}

// A connection that dies in the middle of a command fails the command: without the shell
// protocol the stream just ends, as it does when the command ends.
TEST(AdbToolTest, AConnectionThatDiesMidCommandIsAFailure)
{
    const struct {
        const char *name;
        QStringList features;
        QStringList command;
    } cases[] = {
        {"shell without shell_v2", {"--features", "cmd,stat_v2,ls_v2,fixed_push_mkdir,apex,abb,delayed_ack"}, {"shell", "sleep", "30"}},
        {"shell with shell_v2", {}, {"shell", "sleep", "30"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const QString events = home.filePath("events.jsonl");
        Simulator phone(c.features + QStringList{"--events", events});
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        QProcessEnvironment env = homeEnvironment(home.path());
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("VEXMIRA_BIN_DIR") + "/vexmira-adb",
                   QStringList{"-t", phone.address()} + c.command);
        // The command runs on the phone before its connection goes.
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            QFile f(events);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("sleep 30");
        }, 60000)) << tool.readAllStandardError().toStdString();
        phone.command("drop");
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
}

// Files dragged from another X client and dropped on the video, as a file manager drags them.
class DropProgramTest : public DeviceProgramTest {
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile f(work.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    static QString sha(const QByteArray &b)
    {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    }
    // The phone's completed pushes, path -> SHA-256, and its pm commands.
    QMap<QString, QString> pushes()
    {
        QMap<QString, QString> out;
        for (const QString &line : logLines("\"DONE\"")) {
            const QJsonObject e = QJsonDocument::fromJson(line.toUtf8()).object();
            if (e["error"].toString().isEmpty())
                out.insert(e["path"].toString(), e["sha256"].toString());
        }
        return out;
    }
    // The drop queue as the program's state file shows it.
    QJsonObject transfers()
    {
        return stateModel(work.filePath("state.json"), "transfers");
    }
    QStringList pmCommands()
    {
        QStringList out;
        for (const QString &line : logLines("\"event\":\"pm\""))
            out << QJsonDocument::fromJson(line.toUtf8()).object()["command"].toString();
        return out;
    }
    // Starts the helper dragging `files` (paths, or URLs as they are) from its window onto the
    // middle of the video, in steps, as a hand would; returns with the pointer resting there,
    // the button still down.
    void startDrag(const QStringList &files, QProcess &source)
    {
        source.setProcessEnvironment(display.environment());
        source.start(QStringLiteral(VEXMIRA_DRAG_SOURCE), files);
        ASSERT_EQ(nextLine(source), "ready");
        std::optional<XWindow> from;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (from = only(visibleWindows(display, "^drag-source$"))).has_value(); }));
        const QPoint start = from->geometry.center();
        const QPoint end = onScreen(QPoint(videoArea().center().x(), videoArea().center().y()));
        display.run("xdotool", {"mousemove", QString::number(start.x()), QString::number(start.y()), "mousedown", "1"});
        for (int i = 1; i <= 12; ++i) {
            const QPoint p = start + (end - start) * i / 12;
            display.run("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(40);
        }
        // A hand rests a moment over the target before letting go.
        QThread::msleep(300);
        display.run("xdotool", {"mousemove", QString::number(end.x() + 1), QString::number(end.y() + 1)});
        QThread::msleep(300);
    }
    // Drags `files` onto the video and lets go; returns when the program said it was done with
    // the drop, after checking how: `outcome` is the helper's "finished ACCEPTED ACTION".
    void dragOnto(const QStringList &files, const char *outcome = "finished 1 copy")
    {
        QProcess source;
        ASSERT_NO_FATAL_FAILURE(startDrag(files, source));
        display.run("xdotool", {"mouseup", "1"});
        EXPECT_EQ(nextLine(source), "dropped 1") << "the program did not take the drag as a copy";
        // The source stays, as a file manager does, until the program has what it needs.
        EXPECT_EQ(nextLine(source), outcome) << "the program's answer to the drop";
        source.kill();
        source.waitForFinished();
        restPointer();
    }
    static QByteArray nextLine(QProcess &source)
    {
        PrivateDisplay::waitFor([&] { return source.canReadLine() || source.waitForReadyRead(100); });
        return source.readLine().trimmed();
    }
    // Whether the hint of a drag over the view shows: its purple frame around the video.
    bool dropHintShown()
    {
        return boxOf(grab(), videoArea(), DropHintColour, 30).width() > videoArea().width() / 2;
    }
};

// The app is pushed, installed with pm and removed; the other file lands in the phone's
// Downloads; the simulator logs what arrived by SHA-256.
TEST_F(DropProgramTest, AnAppAndAFileReachThePhone)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    const QByteArray apk = QByteArray("PK\x03\x04 stand-in package ").repeated(4000);
    const QByteArray notes = "notes dropped on the phone\n";
    ASSERT_NO_FATAL_FAILURE(dragOnto({write("Demo.apk", apk), write("notes.txt", notes)}));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        return pushes().contains("/sdcard/Download/notes.txt") && pmCommands().size() == 1;
    })) << logLines("\"sync\"").join('\n').toStdString() << "\n" << program->console().toStdString();
    const QString installed = pmCommands().first().section(' ', 3);
    EXPECT_EQ(pmCommands().first(), "pm install -r " + installed);
    EXPECT_EQ(pushes().value(installed), sha(apk));
    EXPECT_EQ(pushes().value("/sdcard/Download/notes.txt"), sha(notes));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        return !logLines("\"event\":\"removed\",\"path\":\"" + installed).isEmpty();
    })) << "the pushed package was not removed";
}

// With the phone refusing the install, the queue shows the failure, pm's reason in its text
// and in its error colour, and the file dropped with the app still goes.
TEST_F(DropProgramTest, AnInstallFailureIsShownAndTheRestGoes)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    phone.command("install-failure INSTALL_FAILED_VERSION_DOWNGRADE");
    ASSERT_NO_FATAL_FAILURE(dragOnto({write("Old.apk", "an older package"), write("photo.jpg", "jpeg")}));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        return pushes().contains("/sdcard/Download/photo.jpg") && pmCommands().size() == 1;
    })) << program->console().toStdString();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage shot = grab();
        const QRect queue(0, shot.height() / 2, videoArea().width(), shot.height() / 2);
        return boxOf(shot, queue, FailureColour, 40).width() > 60;
    })) << "no failure shown in the queue";
    const auto entries = [&] { return transfers()["entries"].toArray(); };
    // Old.apk failed with pm's reason; photo.jpg was sent.
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonArray e = entries();
        return e.size() == 2 && e[0]["name"] == "Old.apk" && e[0]["state"] == "Failed"
            && e[0]["message"] == QStringLiteral("安装失败：INSTALL_FAILED_VERSION_DOWNGRADE") && e[1]["state"] == "Done";
    })) << QJsonDocument(entries()).toJson().toStdString();
}

// A drag that brings no file of this machine is refused at the drop, so the source knows
// nothing was done, and the notice over the video says why; nothing reaches the phone.
TEST_F(DropProgramTest, ADropWithoutLocalFilesIsRefusedAndSaysWhy)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(dragOnto({"https://example.org/App.apk"}, "finished 0 none"));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return !transfers()["notice"].toString().isEmpty(); }))
        << QJsonDocument(transfers()).toJson().toStdString();
    EXPECT_TRUE(transfers()["entries"].toArray().isEmpty());
    EXPECT_TRUE(pmCommands().isEmpty());
    for (const QString &path : pushes().keys())
        EXPECT_TRUE(path.endsWith("scrcpy-server.jar")) << "only the server was pushed, not " << path.toStdString();
}

// A drag whose source dies before the drop (the view hears nothing more of it) leaves no
// hint over the video once the pointer moves there, and the next drag drops its own files.
TEST_F(DropProgramTest, ADragWhoseSourceDiesLeavesNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    QProcess dying;
    ASSERT_NO_FATAL_FAILURE(startDrag({write("first.txt", "first")}, dying));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return dropHintShown(); })) << "no hint while the drag is over the video";
    dying.kill();
    dying.waitForFinished();
    display.run("xdotool", {"mouseup", "1"});
    const QPoint over = onScreen(videoArea().center());
    display.run("xdotool", {"mousemove", QString::number(over.x() - 20), QString::number(over.y() - 20)});
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return !dropHintShown(); })) << "the hint stayed";

    ASSERT_NO_FATAL_FAILURE(dragOnto({write("second.txt", "second")}));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return pushes().contains("/sdcard/Download/second.txt"); }));
    // Only the second drag's file, sent.
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonArray e = transfers()["entries"].toArray();
        return e.size() == 1 && e[0]["name"] == "second.txt" && e[0]["state"] == "Done";
    })) << QJsonDocument(transfers()).toJson().toStdString();
}

} // namespace
