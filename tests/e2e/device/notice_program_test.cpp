// The whole program on its own X server against a misbehaving simulated phone: each failure
// the device view tells the user about is produced with one of the phone's fault switches,
// then checked twice: in the interface's state (the notice model, which the program writes to
// VEXMIRA_STATE_FILE) and on a grab of the window, where the notice box must be drawn over the
// video area. The phone that waits for its user to allow debugging is checked on the panel's
// row the same two ways. Set VEXMIRA_SCREENSHOT_DIR to keep the grabs of two notices.
#include "device_view_grab.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <functional>

using namespace vexmira::test;

namespace {

constexpr QRgb ErrorBox = 0xfff5f5, ErrorText = 0xe53e3e;
constexpr QRgb WarningBox = 0xfffbeb, WarningText = 0xf59e0b;
constexpr QRgb WaitingText = 0xa855f7; // the row's subtitle while the phone asks its user
constexpr QRgb PictureFrame = 0x303133; // the surface's border around the phone's picture

class NoticeProgramTest : public ::testing::Test {
public: // the cases' faults act on the program too
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(work.isValid());
    }

    // Starts the program with the simulator listed and clicks it.
    void start(Simulator &phone, bool withServerFile = true)
    {
        ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
        storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
        QProcessEnvironment env = withServerFile ? mirroringEnvironment(phone) : QProcessEnvironment();
        env.insert("VEXMIRA_STATE_FILE", statePath());
        if (!withServerFile) {
            QTcpServer closed; // a port where nothing listens
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            env.insert("VEXMIRA_SERVER_URL", QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
        }
        program.emplace(display, env);
        ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, *program, window));
    }

    QString statePath() const { return work.filePath("state.json"); }
    QJsonObject state(const char *model) const
    {
        QFile file(statePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(model).toObject();
    }
    bool waitForState(const char *model, const char *property, const QJsonValue &value, int ms = 60000)
    {
        return PrivateDisplay::waitFor([&] { return state(model).value(property) == value; }, ms);
    }
    QImage grab() { return grabWindow(display, window.id); }
    std::string context() { return "state " + QJsonDocument(state("notice")).toJson().toStdString()
                                   + "\n" + program->console().right(3000).toStdString(); }

    PrivateDisplay display{false};
    QTemporaryDir work;
    std::optional<Program> program;
    XWindow window;
};

// The notice box of `type` in the grab: its face over the video area (left of the toolbar,
// below the title bar), with its heading's colour inside it.
testing::AssertionResult drawsNoticeOverTheVideo(const QImage &shot, const QString &type)
{
    const QRgb face = type == "warning" ? WarningBox : ErrorBox;
    const QRgb ink = type == "warning" ? WarningText : ErrorText;
    const QRect video(0, TitleBarHeight, shot.width() - 80, shot.height() - TitleBarHeight);
    const QRect box = boxOf(shot, video, face, 2);
    if (box.width() < video.width() / 2 || box.height() < 60)
        return testing::AssertionFailure() << "no " << type.toStdString() << " box over the video (face "
                                           << box.width() << " x " << box.height() << ")";
    const QRect text = boxOf(shot, box, ink, 40);
    if (text.width() < 40 || text.height() < 10)
        return testing::AssertionFailure() << "the box holds no text of its colour";
    return testing::AssertionSuccess();
}

struct Case {
    const char *name;
    QStringList phoneArgs;
    // Run once the phone is mirrored; none: the failure comes during the launch.
    std::function<void(NoticeProgramTest &, Simulator &)> fault;
    const char *kind;          // the notice's kind in the model
    const char *type;          // the box drawn: "error" or "warning"
    const char *textMentions;  // a part of the notice's text
    const char *screenshot = nullptr;
    bool withServerFile = true;
};

void command(const char *line, Simulator &phone) { phone.command(QString::fromLatin1(line)); }

TEST_F(NoticeProgramTest, EachFailureShowsItsNoticeOverTheVideo)
{
    const auto run = [](const char *line) {
        return [line](NoticeProgramTest &, Simulator &phone) { command(line, phone); };
    };
    const Case cases[] = {
        {"push refused", {"--fault-refuse-push"}, nullptr, "pushRefused", "error",
         "Read-only file system", "notice-push-refused"},
        {"server exits before streaming", {"--fault-server-exit"}, nullptr, "serverExited", "error",
         "Could not start the video encoder"},
        {"stream cut", {}, run("cut-video"), "streamBroken", "error", "画面停在最后一帧"},
        {"decoder error", {}, run("corrupt-video"), "decoderFailed", "error", "解码器"},
        {"phone away, reconnecting", {}, run("offline 4000"), "reconnecting", "warning", "/3",
         "notice-reconnecting"},
        {"phone gone for good", {}, run("quit"), "reconnectFailed", "error", "返回设备列表"},
        {"recording cannot be written", {},
         [](NoticeProgramTest &t, Simulator &) {
             std::optional<Toolbar> toolbar;
             ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (toolbar = findToolbar(t.grab())).has_value(); }));
             click(t.display, t.window.geometry.topLeft() + toolbar->item(Record), 1);
         },
         "recordingFailed", "error", "Downloads"},
        // No file of its own, none cached, and nobody at the download address.
        {"offline download", {}, nullptr, "serverDownloadFailed", "error", "--server-file", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Simulator phone(c.phoneArgs);
        // Where recordings go: a file in the way of the Downloads folder makes it unwritable,
        // even for root.
        const QString downloads = display.homePath() + "/Downloads";
        QFile::remove(downloads);
        if (QString(c.kind) == "recordingFailed") {
            QDir(downloads).removeRecursively();
            QFile blocker(downloads);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        QFile::remove(statePath());
        ASSERT_NO_FATAL_FAILURE(start(phone, c.withServerFile));
        if (c.fault) {
            ASSERT_TRUE(waitForState("session", "running", true)) << context();
            // The phone's picture is on screen (its frame's colour) before the fault comes.
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                const QImage shot = grab();
                return boxOf(shot, QRect(0, TitleBarHeight, shot.width() - 80, shot.height()), PictureFrame, 10)
                           .height() > 200;
            })) << context();
            c.fault(*this, phone);
        }
        if (!c.withServerFile) {
            ASSERT_TRUE(PrivateDisplay::waitFor([&] {
                return state("session").value("running") == true || state("notice").value("shown") == true;
            })) << context();
            if (state("session").value("running") == true) {
                program.reset();
                continue; // this build carries the official server file
            }
        }
        ASSERT_TRUE(waitForState("notice", "kind", QString::fromLatin1(c.kind))) << context();
        const QJsonObject notice = state("notice");
        EXPECT_EQ(notice.value("type").toString(), c.type);
        EXPECT_TRUE(notice.value("text").toString().contains(QString::fromUtf8(c.textMentions))) << context();
        EXPECT_FALSE(notice.value("heading").toString().isEmpty());
        if (!c.fault) { // a launch that failed
            EXPECT_EQ(state("session").value("running"), false) << "the notice tells of a session that is not running";
        }
        QImage shot;
        EXPECT_TRUE(PrivateDisplay::waitFor([&] {
            shot = grab();
            return bool(drawsNoticeOverTheVideo(shot, c.type));
        }, 20000)) << drawsNoticeOverTheVideo(shot, c.type).message() << "\n" << context();
        if (c.screenshot) {
            const QString dir = qEnvironmentVariable("VEXMIRA_SCREENSHOT_DIR");
            if (!dir.isEmpty() && QDir().mkpath(dir))
                shot.save(QDir(dir).filePath(QString::fromLatin1(c.screenshot) + ".png"));
        }
        if (QString(c.kind) == "reconnecting") {
            // The phone is back within the attempts: mirroring resumes without a click.
            EXPECT_TRUE(waitForState("session", "running", true)) << context();
            EXPECT_TRUE(waitForState("notice", "shown", false)) << context();
        }
        EXPECT_TRUE(program->running());
        program.reset();
    }
}

TEST_F(NoticeProgramTest, APhoneWaitingForItsUserSaysSoOnItsRow)
{
    Simulator phone({"--auth", "accept", "--auth-delay", "8000"});
    ASSERT_NO_FATAL_FAILURE(start(phone));
    ASSERT_TRUE(waitForState("panel", "waitingSerial", phone.address())) << context();
    const QJsonArray rows = state("panel").value("devices").toArray();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].toObject().value("waitingForApproval").toBool());
    EXPECT_TRUE(rows[0].toObject().value("subtitle").toString().contains("允许 USB 调试"));
    // The subtitle is drawn in the accent colour, right of the avatar (the window may show
    // it a frame after the model has it).
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage shot = grab();
        const std::optional<QPoint> avatar = deviceRow(shot);
        const QRect text = avatar ? QRect(avatar->x() + 40, avatar->y() - 24, shot.width() - avatar->x() - 110, 48)
                                  : QRect();
        return avatar && boxOf(shot, text, WaitingText, 40).width() >= 60;
    }, 5000)) << "no waiting text on the row";
    // Allowed on the phone: the wait ends, the row says so no more, and the phone mirrors.
    EXPECT_TRUE(waitForState("panel", "waitingSerial", QString())) << context();
    EXPECT_TRUE(waitForState("session", "running", true)) << context();
    // Once connected, the network device's row is titled with the model from its banner,
    // the address below it.
    const QJsonObject row = state("panel").value("devices").toArray().first().toObject();
    EXPECT_EQ(row.value("title").toString(), "Vexmira_Phonesim");
    EXPECT_EQ(row.value("subtitle").toString(), phone.address());
}

} // namespace
