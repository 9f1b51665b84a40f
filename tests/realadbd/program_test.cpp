// The whole program mirroring through Debian's real adbd (run by with_real_adbd.sh): the
// stand-in server inside the daemon's root sends a clip and logs the control messages it
// reads. A tap and a key must reach it; when the daemon is killed and started again, the
// program must reconnect and mirror again by itself.
#include "mirrored_picture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace vexmira::test;

namespace {

const QSize ClipVideo(432, 960);

QList<QJsonObject> standInEvents()
{
    QList<QJsonObject> events;
    QFile log(qEnvironmentVariable("VEXMIRA_REALADBD_ROOT") + QStringLiteral("/tmp/standin-events.jsonl"));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray &line : log.readAll().split('\n'))
            if (!line.isEmpty())
                events << QJsonDocument::fromJson(line).object();
    return events;
}

qsizetype countEvents(const QString &key, const QString &value)
{
    const QList<QJsonObject> events = standInEvents();
    return std::count_if(events.begin(), events.end(),
                         [&](const QJsonObject &e) { return e.value(key).toString() == value; });
}

bool control(const QString &daemonCommand)
{
    return QProcess::execute(qEnvironmentVariable("VEXMIRA_REALADBD_CTL"), {daemonCommand}) == 0;
}

class RealAdbdProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        address = qEnvironmentVariable("VEXMIRA_TEST_ADB");
        if (address.isEmpty() || qEnvironmentVariableIsEmpty("VEXMIRA_REALADBD_CTL"))
            GTEST_SKIP() << "not beside the real adbd (tests/realadbd/with_real_adbd.sh starts it)";
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(dir.isValid());
    }

    std::optional<Surface> waitForPicture(int ms = 60000)
    {
        std::optional<Surface> found;
        PrivateDisplay::waitFor([&] { return (found = findSurface(grabWindow(display, window.id), ClipVideo)).has_value(); },
                                ms);
        return found;
    }

    // Taps the picture's middle; true once the stand-in logged its down and up there. The
    // picture takes input a moment after it shows: a tap that came too early is repeated.
    bool tapReaches(const Surface &s)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (tapOnce(s, 2000))
                return true;
        }
        return false;
    }
    bool tapOnce(const Surface &s, int ms)
    {
        const qsizetype before = countEvents("type", "InjectTouch");
        const QPointF middle(ClipVideo.width() / 2.0, ClipVideo.height() / 2.0);
        click(display, window.geometry.topLeft() + s.toWindow(middle).toPoint(), 1);
        return PrivateDisplay::waitFor([&] {
            int downs = 0, ups = 0;
            const QList<QJsonObject> events = standInEvents();
            for (qsizetype i = 0, seen = 0; i < events.size(); ++i) {
                const QJsonObject &e = events[i];
                if (e.value("type").toString() != "InjectTouch" || seen++ < before)
                    continue;
                const bool there = std::abs(e.value("pointerX").toInt() - middle.x()) <= 3
                                   && std::abs(e.value("pointerY").toInt() - middle.y()) <= 3
                                   && e.value("width").toInt() == ClipVideo.width()
                                   && e.value("height").toInt() == ClipVideo.height();
                downs += there && e.value("action").toInt() == 0;
                ups += there && e.value("action").toInt() == 1;
            }
            return downs >= 1 && ups >= 1;
        }, ms);
    }

    QJsonObject state(const char *model) const
    {
        QFile file(dir.filePath("state.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(model).toObject();
    }
    bool running() const { return state("session").value("running").toBool(); }

    PrivateDisplay display{false};
    QTemporaryDir dir;
    QString address;
    XWindow window;
};

// With sound on, the stand-in's sound starts a second before its picture.
TEST_F(RealAdbdProgramTest, MirrorsTakesATapAndAKeyAndComesBackAfterTheDaemonIsKilled)
{
    storeLocal(display, {{"vexmira:network-devices", QJsonArray{address}}, {"vexmira:audio", "true"}});
    QFile standIn(dir.filePath("server-standin.jar"));
    ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
    standIn.write("Vexmira test stand-in for the mirroring server\n");
    standIn.close();
    QProcessEnvironment env;
    env.insert("VEXMIRA_DEV_SERVER_FILE", standIn.fileName());
    env.insert("VEXMIRA_STATE_FILE", dir.filePath("state.json"));
    Program program(display, env);
    ASSERT_NO_FATAL_FAILURE(clickListedDevice(display, program, window));

    std::optional<Surface> shown = waitForPicture();
    ASSERT_TRUE(shown) << "no picture through the real adbd\n" << program.console().toStdString();
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return running(); }, 10000));
    EXPECT_EQ(countEvents("event", "started"), 1);
    for (const QJsonObject &e : standInEvents())
        if (e.value("event").toString() == "started")
            EXPECT_FALSE(e.value("arguments").toString().contains("audio=false")) << "the sound was not asked for";
    EXPECT_TRUE(tapReaches(*shown)) << program.console().toStdString();

    // The tap gave the picture the focus: Enter goes to the phone as its key code (66).
    display.run("xdotool", {"key", "Return"});
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        for (const QJsonObject &e : standInEvents())
            if (e.value("type").toString() == "InjectKeyCode" && e.value("keyCode").toInt() == 66
                && e.value("action").toInt() == 1)
                return true;
        return false;
    }, 20000)) << "no Enter key reached the stand-in\n" << program.console().toStdString();

    // The daemon dies (and the server with it), and comes back on the same port.
    ASSERT_TRUE(control("stop"));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QString kind = state("notice").value("kind").toString();
        return kind == "disconnected" || kind == "reconnecting";
    }, 30000)) << "the drop is not told\n" << program.console().toStdString();
    ASSERT_TRUE(control("start"));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return countEvents("event", "started") >= 2; }, 60000))
        << "the program did not start the server again\n" << program.console().toStdString();
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return running(); }, 60000))
        << "not mirroring again\n" << program.console().toStdString();
    shown = waitForPicture();
    ASSERT_TRUE(shown) << "no picture after the daemon came back\n" << program.console().toStdString();
    EXPECT_TRUE(tapReaches(*shown)) << "no tap after the daemon came back";
    std::printf("through the real adbd: %lld server starts, %lld touches, %lld key messages\n",
                qlonglong(countEvents("event", "started")), qlonglong(countEvents("type", "InjectTouch")),
                qlonglong(countEvents("type", "InjectKeyCode")));
}

} // namespace
