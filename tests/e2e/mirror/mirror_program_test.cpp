// The whole program mirroring the simulated phone: one click on the listed phone starts the
// session, and the window then shows the phone's frames. What the window shows is read back
// from grabs of it: the surface's border, the phone's known colours and the frame number
// that the phone stamps into the top rows of every frame. The server file comes from a
// stand-in, or from a local HTTP server the way a build without it downloads the official one.
#include "mirrored_picture.h"
#include "support/local_http_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>

using namespace vexmira::test;

namespace {

constexpr QRgb StatusBarColour = 0x303133;
constexpr QRgb NotesBodyColour = 0xfafafa;
constexpr QRgb EvenRowColour = 0xbbdefb;
constexpr QRgb OddRowColour = 0xe3f2fd;
// The phone's notes page, as the simulator draws it: unit = shorter side / 20, a status bar
// 3 units high, then the body with alternating rows from 8 units below its top.
testing::AssertionResult showsNotesPage(const QImage &window, const Surface &s)
{
    const double unit = std::min(s.video.width(), s.video.height()) / 20.0;
    const double body = unit * 3;
    const double x = s.video.width() * 0.8; // right of the texts
    const struct {
        const char *what;
        QPointF at;
        QRgb colour;
    } spots[] = {
        {"status bar", {x, unit * 2.2}, StatusBarColour},
        {"body", {x, body + unit * 7.2}, NotesBodyColour},
        {"row 0", {x, body + unit * 8.8}, EvenRowColour},
        {"row 1", {x, body + unit * 10.8}, OddRowColour},
    };
    for (const auto &spot : spots) {
        const QRgb seen = sample(window, s, spot.at);
        if (colourDistance(seen, spot.colour) > 24)
            return testing::AssertionFailure()
                   << spot.what << " is #" << QString::number(seen & 0xffffff, 16).toStdString()
                   << " instead of #" << QString::number(spot.colour, 16).toStdString();
    }
    return testing::AssertionSuccess();
}

// The simulator's event log (--events FILE), one object per line.
QList<QJsonObject> readEvents(const QString &path)
{
    QList<QJsonObject> events;
    QFile log(path);
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n'))
            if (!line.isEmpty())
                events << QJsonDocument::fromJson(line).object();
    return events;
}

// How far the device view's download bar is filled, from a grab: the bar is the row of the
// download box (the pale purple card over the video area) with the most bar colour. Nothing
// while no box is shown.
std::optional<double> downloadBarFill(const QImage &window)
{
    constexpr QRgb Fill = 0xa855f7, Track = 0xe3dafd;
    const QRect area(0, TitleBarHeight, window.width() * 4 / 5, window.height() - TitleBarHeight);
    const QRect card = boxOf(window, area, colours::InfoBox, 2);
    if (card.width() < 100 || card.height() < 60)
        return std::nullopt;
    int bestFill = 0, bestBar = 0;
    for (int y = card.top() + 2; y < card.bottom() - 2; ++y) {
        const QRect row(card.left() + 2, y, card.width() - 4, 1);
        const int fill = countNear(window, row, Fill, 6);
        const int bar = fill + countNear(window, row, Track, 6);
        if (bar > bestBar)
            bestBar = bar, bestFill = fill;
    }
    if (bestBar < card.width() / 2)
        return std::nullopt;
    return double(bestFill) / bestBar;
}

// A stand-in for the server file that takes a while to download: deterministic bytes.
QByteArray largeStandIn(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

// The environment of a build without the server file that downloads it from `http`: a fresh
// cache, and the developer's hash naming the stand-in the local server sends.
QProcessEnvironment downloadEnvironment(const PrivateDisplay &d, const LocalHttpServer &http,
                                        const QByteArray &standIn)
{
    QProcessEnvironment env;
    env.insert("VEXMIRA_SERVER_URL", http.url().toString());
    env.insert("VEXMIRA_DEV_SERVER_SHA256",
               QString::fromLatin1(QCryptographicHash::hash(standIn, QCryptographicHash::Sha256).toHex()));
    env.insert("VEXMIRA_DEV_SERVER_FILE", QString());
    env.insert("XDG_CACHE_HOME", d.homePath() + "/cache");
    return env;
}

QString cachedServerFile(const PrivateDisplay &d)
{
    return d.homePath() + "/cache/Vexmira/scrcpy-server-v2.6.1";
}

class MirrorProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(display.ok()) << "no private X server"; }

    // Starts the program with the simulator listed and clicks the phone, which opens the
    // device view and starts the session. Without `env`, the program pushes a stand-in.
    void connect(Simulator &phone, std::optional<QProcessEnvironment> env = std::nullopt,
                 const QStringList &arguments = {})
    {
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
        QProcessEnvironment e = env ? *env : mirroringEnvironment(phone);
        if (!e.contains("VEXMIRA_STATE_FILE"))
            e.insert("VEXMIRA_STATE_FILE", stateDir.filePath("state.json"));
        program.emplace(display, e, arguments);
        ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
    }
    // The mirroring session's model in the program's state file.
    QJsonObject session() const { return stateModel(stateDir.filePath("state.json"), "session"); }

    QImage grab() { return grabWindow(display, window.id); }

    // Drags the bottom-right grip of a mirroring window; see the tests that call it.
    // `samePlace`: the restarted window must also be where it was.
    void resizeByTheGripAndRestart(bool samePlace);

    // Waits until the window shows a frame of the video size; returns the grab and surface.
    std::optional<std::pair<QImage, Surface>> waitForPicture(QSize video, int ms = 60000)
    {
        std::optional<std::pair<QImage, Surface>> result;
        PrivateDisplay::waitFor([&] {
            QImage shot = grab();
            std::optional<Surface> s = findSurface(shot, video);
            if (s && frameNumber(shot, *s))
                result.emplace(std::move(shot), *s);
            return result.has_value();
        }, ms);
        return result;
    }

    PrivateDisplay display{false};
    QTemporaryDir stateDir;
    std::optional<Program> program;
    XWindow window;
};

TEST_F(MirrorProgramTest, ShowsThePhoneFollowsRotationAndKeepsTheLastPictureWhenTheServerEnds)
{
    Simulator phone;
    ASSERT_NO_FATAL_FAILURE(connect(phone));
    auto first = waitForPicture(PortraitVideo);
    ASSERT_TRUE(first) << "no picture of the phone\n" << program->console().toStdString();
    const QImage shot = first->first;
    const Surface portrait = first->second;
    EXPECT_TRUE(showsNotesPage(shot, portrait));
    // The server's output travels on its own stream, in no fixed order with the video.
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return program->console().contains("[服务器] "); },
                                        10000))
        << "the server's output is logged";

    // The picture is live: later grabs carry later frame numbers.
    const quint32 n0 = *frameNumber(shot, portrait);
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage later = grab();
        const std::optional<quint32> n = frameNumber(later, portrait);
        return n && *n > n0;
    }, 20000)) << "the frame number stays at " << n0;

    // Turning the phone swaps the video's sides; the surface is laid out again, still centred
    // in the same container, and scaled down to fit it.
    phone.command("rotate");
    auto turned = waitForPicture(LandscapeVideo, 30000);
    ASSERT_TRUE(turned) << "the picture did not turn\n" << program->console().toStdString();
    const QImage turnedShot = turned->first;
    const Surface landscape = turned->second;
    EXPECT_TRUE(showsNotesPage(turnedShot, landscape));
    EXPECT_GT(landscape.outer.width(), landscape.outer.height());
    EXPECT_NEAR(landscape.outer.center().x(), portrait.outer.center().x(), 2);
    EXPECT_NEAR(landscape.outer.center().y(), portrait.outer.center().y(), 2);
    EXPECT_LE(landscape.outer.width(), portrait.outer.width() * 2) << "never enlarged past the container";
    EXPECT_LT(landscape.inner.width(), LandscapeVideo.width()) << "scaled down to the container";

    // The phone goes away, and with it the server: the session ends, the program stays and
    // the last picture stays, frozen.
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return session()["running"] == true; })) << "no running session";
    phone.command("quit");
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QJsonObject s = session();
        return s["running"] == false && s["hasServerClient"] == false;
    })) << "the session did not end\n" << program->console().toStdString();
    const QImage after = grab();
    std::optional<Surface> kept = findSurface(after, LandscapeVideo);
    ASSERT_TRUE(kept) << "the last picture is gone";
    EXPECT_EQ(kept->outer, landscape.outer);
    const std::optional<quint32> last = frameNumber(after, *kept);
    ASSERT_TRUE(last);
    // A marker through the window: the pointer on a toolbar button, whose hover background
    // shows once the window has drawn a new frame after the end.
    const std::optional<Toolbar> toolbar = findToolbar(after);
    ASSERT_TRUE(toolbar) << "no toolbar";
    const QPoint button = toolbar->item(Camera);
    const QRect around = QRect(button - QPoint(15, 15), QSize(31, 31)) & after.rect();
    const QPoint on = window.geometry.topLeft() + button;
    display.run("xdotool", {"mousemove", QString::number(on.x()), QString::number(on.y())});
    QImage later;
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        later = grab();
        int changed = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x)
                changed += colourDistance(later.pixel(x, y), after.pixel(x, y)) > 4;
        return changed >= 20;
    }, 10000)) << "no hover background on the camera button";
    EXPECT_EQ(frameNumber(later, *kept), last) << "the picture froze on the last frame";
    EXPECT_TRUE(showsNotesPage(later, *kept));
    EXPECT_TRUE(program->running());
    EXPECT_FALSE(program->console().contains("处理数据包出错")) << program->console().toStdString();
}

// Started with --tcp and --record: the device view opens and mirrors without a click, and the
// recording, ended by the quit hotkey, is whole under the name it was given. The stats
// overlay's hotkey shows the overlay, which then counts the live stream.
TEST_F(MirrorProgramTest, TcpOptionMirrorsWithoutAClickAndRecordOptionRecords)
{
    Simulator phone;
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    storeHotkeys(display, {{"quitApp", "Ctrl+Shift+Q"}, {"toggleStatsOverlay", "Ctrl+Shift+S"}});
    QTemporaryDir out;
    const QString file = out.filePath("phone.mkv");
    QProcessEnvironment env = mirroringEnvironment(phone);
    env.insert("VEXMIRA_STATE_FILE", out.filePath("state.json"));
    const auto stats = [&] { return stateModel(out.filePath("state.json"), "stats"); };
    program.emplace(display, env, QStringList{"--tcp", phone.address(), "--record", file});
    std::optional<XWindow> shown;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }))
        << program->console().toStdString();
    window = *shown;
    auto picture = waitForPicture(PortraitVideo);
    ASSERT_TRUE(picture) << "no picture of the phone\n" << program->console().toStdString();
    EXPECT_TRUE(showsNotesPage(picture->first, picture->second));
    const quint32 n0 = *frameNumber(picture->first, picture->second);
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const std::optional<quint32> n = frameNumber(grab(), picture->second);
        return n && *n >= n0 + 10;
    })) << "the picture is not live";
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return hotkeysOf(out.filePath("state.json")).contains("Ctrl+Shift+S -> toggleStatsOverlay"); }))
        << program->console().toStdString();
    EXPECT_FALSE(stats()["shown"].toBool()) << "the overlay is off at start";
    display.run("xdotool", {"key", "ctrl+shift+s"});
    // Shown, and counting the stream: the phone sends while its picture changes.
    bool up = false;
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        phone.command((up = !up) ? "key VOLUME_UP" : "key VOLUME_DOWN");
        const QJsonObject s = stats();
        return s["shown"].toBool() && s["figures"]["receivedFps"].toDouble() > 0
            && s["figures"]["bitRateMbps"].toDouble() > 0;
    })) << QJsonDocument(stats()).toJson().toStdString();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return hotkeysOf(out.filePath("state.json")).contains("Ctrl+Shift+Q -> quitApp"); }))
        << program->console().toStdString();
    display.run("xdotool", {"key", "ctrl+shift+q"});
    ASSERT_EQ(program->exitStatus(), std::optional(0)) << program->console().toStdString();

    const QJsonObject info = probe(file);
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 1) << QJsonDocument(info).toJson().toStdString();
    EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "h264");
    EXPECT_EQ(streams[0].toObject()["width"].toInt(), PortraitVideo.width());
    EXPECT_GE(streams[0].toObject()["nb_read_packets"].toString().toInt(), 10);
    EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 0.0);
}

// Mistakes on the command line end the program with status 2 and a message, before any
// window; help needs no display either.
TEST(ProgramCommandLine, MistakesEndWithStatusTwoAndHelpNeedsNoDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const struct {
        QStringList args;
        int status;
        const char *says;
    } cases[] = {
        {{"--help"}, 0, "--tcp <HOST:PORT>"},
        {{"--version"}, 0, "Vexmira " VEXMIRA_VERSION},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"--tcp", "nowhere"}, 2, "Invalid address 'nowhere'"},
        {{"--record", "/nonexistent-folder/x.webm", "-s", "A"}, 2, "does not exist"},
        // a toolkit option is taken by the application object, the mistake beside it is not
        {{"-platform", "offscreen", "--bogus"}, 2, "Unknown option 'bogus'"},
    };
    for (const auto &c : cases) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(programPath(), c.args);
        ASSERT_TRUE(p.waitForFinished(60000)) << c.args.join(' ').toStdString();
        const QString said = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), c.status) << c.args.join(' ').toStdString() << "\n" << said.toStdString();
        EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
    }
}

TEST_F(MirrorProgramTest, RefusedReverseTunnelTakesTheForwardPath)
{
    QTemporaryDir dir;
    const QString events = dir.filePath("events.jsonl");
    Simulator phone({"--fault-refuse-reverse", "--events", events});
    ASSERT_NO_FATAL_FAILURE(connect(phone));
    auto picture = waitForPicture(PortraitVideo);
    ASSERT_TRUE(picture) << program->console().toStdString();
    EXPECT_TRUE(showsNotesPage(picture->first, picture->second));
    // The program's log reaches this side through a pipe, possibly after the picture did.
    EXPECT_TRUE(PrivateDisplay::waitFor(
        [&] { return program->console().contains("Reverse tunnels refused; connecting to the server instead"); },
        10000))
        << program->console().toStdString();
    // The server was told to listen rather than connect out.
    QStringList arguments;
    for (const QJsonObject &event : readEvents(events))
        if (event.value("event").toString() == "server" && event.value("state").toString() == "started")
            arguments << event.value("arguments").toString();
    ASSERT_EQ(arguments.size(), 1);
    EXPECT_TRUE(arguments[0].contains("max_fps=30 tunnel_forward=true send_device_meta=false")) << arguments[0].toStdString();
}

TEST_F(MirrorProgramTest, DownloadsTheServerOnTheFirstClickThenMirrorsFromTheCache)
{
#ifdef VEXMIRA_BUNDLES_SERVER
    GTEST_SKIP() << "this build carries the official server file";
#endif
    LocalHttpServer http;
    ASSERT_TRUE(http.isListening());
    const QByteArray standIn = largeStandIn(192 * 1024);
    // The server holds the transfer half way until the test has seen it.
    http.setResponse({standIn, 200, true, standIn.size() / 2, true});
    const QProcessEnvironment env = downloadEnvironment(display, http, standIn);
    {
        Simulator phone;
        ASSERT_NO_FATAL_FAILURE(connect(phone, env));
        QImage shot;
        std::optional<double> fill;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            shot = grab();
            fill = downloadBarFill(shot);
            return fill && *fill > 0.25;
        })) << "no download progress shown\n" << program->console().toStdString();
        EXPECT_NEAR(*fill, 0.5, 0.03) << "half of the file has arrived";
        keepScreenshot(shot, QStringLiteral("server-download"));
        EXPECT_EQ(http.requests(), QStringList{"GET /scrcpy-server"});
        EXPECT_FALSE(QFileInfo::exists(cachedServerFile(display))) << "nothing is kept before it is checked";

        http.resume();
        auto picture = waitForPicture(PortraitVideo);
        ASSERT_TRUE(picture) << "no picture of the phone\n" << program->console().toStdString();
        EXPECT_TRUE(showsNotesPage(picture->first, picture->second));
        EXPECT_FALSE(downloadBarFill(picture->first)) << "the box goes when the download ends";
        QFile cached(cachedServerFile(display));
        ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
        EXPECT_EQ(cached.readAll(), standIn);
    }
    program.reset();

    // The next start takes the checked copy from the cache: no request reaches the server.
    Simulator phone;
    ASSERT_NO_FATAL_FAILURE(connect(phone, env));
    auto picture = waitForPicture(PortraitVideo);
    ASSERT_TRUE(picture) << "no picture from the cached file\n" << program->console().toStdString();
    EXPECT_EQ(http.requests().size(), 1);
}

TEST_F(MirrorProgramTest, AServerFileThatCannotBeHadStopsTheLaunchAndKeepsNoFile)
{
#ifdef VEXMIRA_BUNDLES_SERVER
    GTEST_SKIP() << "this build carries the official server file";
#endif
    const QByteArray standIn = largeStandIn(4096);
    QTemporaryDir files;
    const QString wrongFile = files.filePath("scrcpy-server-v2.6.1");
    {
        QFile f(wrongFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(standIn);
    }
    struct Case {
        const char *name;
        std::optional<QByteArray> served; // nothing: no server listens at the address
        QStringList arguments;
        int requests;
    };
    const Case cases[] = {
        {"no server at all", std::nullopt, {}, 0},
        {"a file other than the one named by its hash", largeStandIn(4095), {}, 1},
        // The user's file must be the official one, whatever a developer's hash says; a
        // refused one is not replaced by a download.
        {"--server-file with a wrong file", standIn, {"--server-file", wrongFile}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer http;
        ASSERT_TRUE(http.isListening());
        QProcessEnvironment env = downloadEnvironment(display, http, standIn);
        if (c.served) {
            http.setResponse({*c.served});
        } else {
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            env.insert("VEXMIRA_SERVER_URL", QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
        }
        QTemporaryDir dir;
        const QString events = dir.filePath("events.jsonl");
        Simulator phone({"--events", events});
        ASSERT_NO_FATAL_FAILURE(connect(phone, env, c.arguments));
        // The console line marks the end of the launch; what is checked is the state it left.
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return program->console().contains("推送服务器失败:"); }))
            << program->console().toStdString();
        for (const QJsonObject &e : readEvents(events)) {
            EXPECT_FALSE(e.value("service").toString().startsWith("sync:")) << "nothing pushed";
            EXPECT_NE(e.value("event").toString(), "server") << "no server started";
        }
        EXPECT_EQ(http.requests().size(), c.requests);
        EXPECT_FALSE(QFileInfo::exists(cachedServerFile(display))) << "no file kept";
        EXPECT_EQ(QDir(display.homePath() + "/cache/Vexmira").entryList(QDir::Files | QDir::Hidden), QStringList());
        const QImage shot = grab();
        const std::optional<Surface> s = findSurface(shot, PortraitVideo);
        EXPECT_FALSE(s && frameNumber(shot, *s)) << "no picture without a server";
        EXPECT_TRUE(program->running());
        program.reset();
    }
}

} // namespace

namespace {

std::optional<XWindow> chooserDialog(const PrivateDisplay &d)
{
    for (const XWindow &w : visibleWindows(d, QStringLiteral(".*")))
        if (d.run("xdotool", {"getwindowname", w.id}).contains(QString::fromUtf8("选择要配对的设备")))
            return w;
    return std::nullopt;
}

TEST_F(MirrorProgramTest, MirrorsAnEmulatedUsbPhone)
{
    if (!UsbProgramDirectory::available())
        GTEST_SKIP() << "umockdev or setpriv is missing";
    Simulator phone;
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    std::optional<UsbProgramDirectory> usb;
    usb.emplace(phone);
    QProcessEnvironment env = mirroringEnvironment(phone);
    env.insert("VEXMIRA_STATE_FILE", stateDir.filePath("state.json"));
    program.emplace(display, env);
    std::optional<XWindow> shown;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }))
        << program->console().toStdString();
    window = *shown;

    // A USB phone is paired through the chooser first: the panel's "添加 USB 设备" button
    // (the lower half of the empty panel) opens it with the phone selected; Return pairs.
    std::optional<XWindow> chooser;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        if ((chooser = chooserDialog(display)))
            return true;
        click(display, window.geometry.topLeft() + QPoint(window.geometry.width() / 2, 299), 1);
        QThread::msleep(1000);
        return (chooser = chooserDialog(display)).has_value();
    })) << program->console().toStdString();
    click(display, chooser->geometry.topLeft() + QPoint(chooser->geometry.width() / 2, 42), 1); // the first entry
    display.run("xdotool", {"key", "Return"});
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return panelLists(stateDir.filePath("state.json"), "EMU0001"); }))
        << program->console().toStdString();
    std::optional<QPoint> row;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (row = deviceRow(grab())).has_value(); }))
        << "the USB phone is not listed\n" << program->console().toStdString();
    click(display, window.geometry.topLeft() + *row, 1);

    auto picture = waitForPicture(PortraitVideo);
    ASSERT_TRUE(picture) << "no picture of the phone\n" << program->console().toStdString();
    EXPECT_TRUE(showsNotesPage(picture->first, picture->second));
    EXPECT_EQ(stateModel(stateDir.filePath("state.json"), "panel")["selectedSerial"].toString(), "EMU0001")
        << "the session is not the USB phone's\n" << program->console().toStdString();
    phone.command("rotate");
    auto turned = waitForPicture(LandscapeVideo, 30000);
    ASSERT_TRUE(turned) << program->console().toStdString();
    EXPECT_TRUE(showsNotesPage(turned->first, turned->second));
}

// The bottom-right grip, dragged with xdotool, makes the window larger; the picture is laid
// out again, larger and with its aspect ratio (findSurface checks the shape). The size is
// kept: the next start opens the window at it. Without a window manager the grip follows the
// pointer itself.
TEST_F(MirrorProgramTest, TheGripResizesTheWindowThePictureFollowsAndARestartKeepsTheSize)
{
    ASSERT_NO_FATAL_FAILURE(resizeByTheGripAndRestart(true));
}

// The same under a real window manager (openbox), which offers the system's resize
// (_NET_WM_MOVERESIZE): the grip hands the drag to it, and the window manager sizes the
// window while the pointer moves.
TEST_F(MirrorProgramTest, UnderAWindowManagerTheGripHandsTheResizeToIt)
{
    QProcess wm;
    wm.setProcessEnvironment(display.environment());
    wm.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm.waitForStarted(10000)) << "openbox did not start";
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        return display.run("xprop", {"-root", "_NET_SUPPORTED"}).contains("_NET_WM_MOVERESIZE");
    })) << "the window manager offers no resize";
    ASSERT_NO_FATAL_FAILURE(resizeByTheGripAndRestart(false));
    wm.terminate();
    wm.waitForFinished(10000);
}

void MirrorProgramTest::resizeByTheGripAndRestart(bool samePlace)
{
    Simulator phone;
    ASSERT_NO_FATAL_FAILURE(connect(phone));
    auto before = waitForPicture(PortraitVideo);
    ASSERT_TRUE(before) << "no picture of the phone\n" << program->console().toStdString();
    if (window.geometry.topLeft() != QPoint(0, 0)) {
        // Placed by the window manager: moved to the top left, where the screen has room for
        // the larger window (the window manager keeps a resize on the screen).
        display.run("xdotool", {"windowmove", window.id, "0", "0"});
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            const std::optional<XWindow> moved = only(visibleWindows(display));
            if (!moved || moved->geometry.topLeft() != QPoint(0, 0))
                return false;
            window = *moved;
            return true;
        })) << "the window manager did not move the window";
    }

    const QSize grown = window.geometry.size() + QSize(300, 250);
    const QPoint grip = window.geometry.bottomRight() - QPoint(2, 2);
    // At a hand's pace: a window manager takes the drag over only once the program has seen
    // the press and asked it to, and follows the pointer from then on.
    display.run("xdotool", {"mousemove", QString::number(grip.x()), QString::number(grip.y()), "mousedown", "1"});
    QThread::msleep(300);
    for (int i = 1; i <= 10; ++i) {
        display.run("xdotool", {"mousemove", QString::number(grip.x() + 30 * i), QString::number(grip.y() + 25 * i)});
        QThread::msleep(30);
    }
    QThread::msleep(300);
    display.run("xdotool", {"mouseup", "1"});
    auto resizedWindow = [&]() -> std::optional<XWindow> {
        const std::optional<XWindow> w = only(visibleWindows(display));
        return w && w->geometry.size() == grown ? w : std::nullopt;
    };
    std::optional<XWindow> resized;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (resized = resizedWindow()).has_value(); }))
        << "the window did not grow to " << grown.width() << "x" << grown.height();
    window = *resized;
    // The window's new size and the picture's new layout reach the screen in separate frames:
    // wait for the larger picture rather than take the first one drawn.
    std::optional<std::pair<QImage, Surface>> after;
    PrivateDisplay::waitFor([&] {
        after = waitForPicture(PortraitVideo, 2000);
        return after && after->second.inner.height() > before->second.inner.height() + 200;
    });
    ASSERT_TRUE(after) << "no picture in the larger window";
    EXPECT_GT(after->second.inner.height(), before->second.inner.height() + 200) << "the picture grew with the window";
    EXPECT_TRUE(showsNotesPage(after->first, after->second));
    if (const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR"); !dir.isEmpty())
        after->first.save(dir + "/large-window-mirroring.png");

    // Kept in the settings file (shortly after the last change), then restored.
    const QString settings = display.homePath() + "/config/Vexmira/local-storage.json";
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(QByteArray("\\\"width\\\":") + QByteArray::number(grown.width()));
    })) << "the size was not stored";
    program.reset();
    program.emplace(display, mirroringEnvironment(phone));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return resizedWindow().has_value(); }))
        << "the next start did not open at " << grown.width() << "x" << grown.height() << "\n"
        << program->console().toStdString();
    if (samePlace) {
        EXPECT_EQ(resizedWindow()->geometry.topLeft(), window.geometry.topLeft());
    }
}

} // namespace
