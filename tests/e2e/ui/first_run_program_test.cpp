// What a new user meets, the whole program on its own X server: every text the windows show
// on every page, menu, dialog and notice is scanned for English; the server file that cannot
// be downloaded is picked by hand in a file dialog driven like a user; the phone that asks its
// user again while the device view waits for it; a network device that cannot be reached;
// 1:1 pressed twice on a 1280 x 1024 screen; the look remembered across starts only when
// asked. The program's texts and the places of its named items come from its state file
// (VEXMIRA_STATE_FILE, "window"), so the test reads and clicks what a user reads and clicks.
// Set VEXMIRA_SCREENSHOT_DIR to keep the grabs that document them.
#include "latin_words.h"
#include "window_pixels.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTcpServer>

#include <sys/prctl.h>

#include <csignal>
#include <iostream>

using namespace vexmira::test;

namespace {

constexpr QRgb WarningBox = 0xfffbeb;
constexpr QRgb ErrorBox = 0xfff5f5;
constexpr QRgb PictureFrame = 0x303133; // the surface's border around the phone's picture
const QRect Screen(0, 0, 1280, 1024);

class FirstRunProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(work.isValid());
    }
    void TearDown() override
    {
        if (HasFailure())
            keepScreenshot(grab(), QStringLiteral("failed-") + QString::fromUtf8(
                ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // What was read, for the record.
        if (!seen.isEmpty()) {
            std::cout << "Texts scanned (" << seen.size() << "):\n";
            for (auto it = seen.cbegin(); it != seen.cend(); ++it)
                std::cout << "  [" << it.value().join(", ").toStdString() << "] " << it.key().toStdString() << "\n";
        }
    }

    void start(const QJsonObject &stored, QProcessEnvironment env = {})
    {
        storeLocal(display, stored);
        env.insert("VEXMIRA_STATE_FILE", statePath());
        QFile::remove(statePath());
        program.emplace(display, env);
        ASSERT_TRUE(waitForText("配对的设备")) << context();
    }
    QString statePath() const { return work.filePath("state.json"); }
    QJsonObject state(const char *model) const { return stateModel(statePath(), model); }
    bool waitForState(const char *model, const char *property, const QJsonValue &value, int ms = 60000)
    {
        return vexmira::test::waitForState(statePath(), model, property, value, ms);
    }
    std::string context()
    {
        return "notice " + QJsonDocument(state("notice")).toJson(QJsonDocument::Compact).toStdString() + "\npanel "
             + QJsonDocument(state("panel")).toJson(QJsonDocument::Compact).left(1500).toStdString() + "\n"
             + (program ? program->console().right(3000).toStdString() : std::string());
    }

    // The texts on screen now.
    QJsonArray texts() const { return state("window").value("texts").toArray(); }
    std::optional<QRect> textPlace(const QString &text) const
    {
        for (const QJsonValue &v : texts())
            if (v.toObject().value("text").toString() == text)
                return rectOf(v.toObject());
        return std::nullopt;
    }
    bool waitForText(const QString &text, int ms = 60000)
    {
        return PrivateDisplay::waitFor([&] { return textPlace(text).has_value(); }, ms);
    }
    static QRect rectOf(const QJsonObject &o)
    {
        return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(), o.value("height").toInt());
    }
    std::optional<QRect> item(const QString &name) const
    {
        const QJsonObject items = state("window").value("items").toObject();
        if (!items.contains(name))
            return std::nullopt;
        return rectOf(items.value(name).toObject());
    }
    bool waitForItem(const QString &name, int ms = 30000)
    {
        return PrivateDisplay::waitFor([&] { return item(name).has_value(); }, ms);
    }
    bool waitForItemGone(const QString &name, int ms = 30000)
    {
        return PrivateDisplay::waitFor([&] { return !item(name).has_value(); }, ms);
    }
    // Where `find` places something once it has stayed put for a moment (layouts animate).
    template<typename Find>
    std::optional<QRect> settled(Find find)
    {
        std::optional<QRect> place;
        PrivateDisplay::waitFor([&] {
            const std::optional<QRect> first = find();
            if (!first)
                return false;
            QThread::msleep(300);
            place = find();
            return place == first;
        });
        return place;
    }
    // Clicks the middle of the named item, once it shows.
    void clickItem(const QString &name)
    {
        const std::optional<QRect> place = settled([&] { return item(name); });
        ASSERT_TRUE(place) << name.toStdString() << " not shown\n" << context();
        click(display, place->center(), 1);
    }
    // Scrolls the page under the pointer with the wheel until the named item is inside the
    // main window.
    bool scrollIntoView(const QString &name)
    {
        return PrivateDisplay::waitFor([&] {
            const std::optional<XWindow> main = mainWindow();
            const std::optional<QRect> place = item(name);
            if (!main || !place)
                return false;
            const QRect inside = main->geometry.adjusted(0, TitleBarHeight, 0, 0);
            if (inside.contains(*place))
                return settled([&] { return item(name); }).has_value();
            display.run("xdotool", {"mousemove", QString::number(inside.center().x()),
                                    QString::number(inside.center().y()), "click", "--repeat", "3",
                                    "--delay", "30", place->top() > inside.bottom() ? "5" : "4"});
            QThread::msleep(250);
            return false;
        });
    }
    void clickText(const QString &text)
    {
        const std::optional<QRect> place = settled([&] { return textPlace(text); });
        ASSERT_TRUE(place) << text.toStdString() << " not shown\n" << context();
        click(display, place->center(), 1);
    }

    // The program's main window: its largest visible window.
    std::optional<XWindow> mainWindow() const
    {
        std::optional<XWindow> best;
        for (const XWindow &w : visibleWindows(display))
            if (!best || w.geometry.width() * w.geometry.height() > best->geometry.width() * best->geometry.height())
                best = w;
        return best;
    }
    QImage grab() const
    {
        const std::optional<XWindow> w = mainWindow();
        return w ? grabWindow(display, w->id) : QImage();
    }

    // Reads every text on screen into `seen` under `where`; once the texts have settled.
    void scan(const QString &where)
    {
        QJsonArray now;
        PrivateDisplay::waitFor([&] {
            const QJsonArray before = texts();
            QThread::msleep(400);
            now = texts();
            return now == before && !now.isEmpty();
        }, 10000);
        for (const QJsonValue &v : now) {
            const QString text = v.toObject().value("text").toString();
            if (!seen[text].contains(where))
                seen[text] << where;
        }
    }
    // Rests the pointer on each named item in turn, so that its tooltip shows, and reads it.
    void scanTooltips(const QStringList &names, const QString &where)
    {
        for (const QString &name : names) {
            const std::optional<QRect> place = item(name);
            if (!place)
                continue;
            QSet<QString> before;
            for (const QJsonValue &v : texts())
                before << v.toObject().value("text").toString();
            display.run("xdotool", {"mousemove", QString::number(place->center().x()),
                                    QString::number(place->center().y())});
            // One tooltip is shared by many buttons: a new text, not a new item, tells.
            if (PrivateDisplay::waitFor([&] {
                    for (const QJsonValue &v : texts())
                        if (!before.contains(v.toObject().value("text").toString()))
                            return true;
                    return false;
                }, 3000)) {
                scan(where + " tooltip");
                ++tooltipsRead;
            }
        }
    }
    // The Latin words of everything scanned, with where each showed.
    QStringList englishSeen() const
    {
        QStringList found;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            if (const QStringList words = latinWords(it.key()); !words.isEmpty())
                found << QStringLiteral("%1 in \"%2\" (%3)").arg(words.join(' '), it.key(), it.value().join(", "));
        return found;
    }

    void checkOneToOne(const QStringList &phoneArgs, bool fits, const QRect &usable, const char *screenshot);

    PrivateDisplay display{false};
    QTemporaryDir work;
    std::optional<Program> program;
    QMap<QString, QStringList> seen; // text -> the places it showed
    int tooltipsRead = 0;
};

// A local address where nothing listens.
QString deadAddress()
{
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return {};
    return QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
}

TEST_F(FirstRunProgramTest, EveryTextOnEveryPageMenuDialogAndNoticeIsChinese)
{
    Simulator phone;
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    const QString dead = deadAddress();
    QProcessEnvironment env = mirroringEnvironment(phone);
    env.insert("VEXMIRA_DEMO", "1"); // as scripts/run.sh --demo starts it
    ASSERT_NO_FATAL_FAILURE(start({{"vexmira:network-devices", QJsonArray{phone.address(), dead}}}, env));
    ASSERT_TRUE(waitForItem("demoNote")) << context();
    scan("home");
    scanTooltips({"backgroundButton", "settingsButton", "pinButton", "closeButton", "refreshButton", "addButton"},
                 "home");

    // The add menu and the network dialog, with its own buttons.
    ASSERT_NO_FATAL_FAILURE(clickItem("addButton"));
    ASSERT_TRUE(waitForItem("addNetworkItem")) << context();
    scan("add menu");
    ASSERT_NO_FATAL_FAILURE(clickItem("addNetworkItem"));
    ASSERT_TRUE(waitForText("确定") && waitForText("取消")) << context();
    scan("network dialog");
    ASSERT_NO_FATAL_FAILURE(clickItem("networkDialogCancel"));
    ASSERT_TRUE(waitForItemGone("networkDialogOk")) << context();

    // A network device with nothing listening: network advice, and its help is the address
    // dialog holding the address, not the USB chooser.
    ASSERT_NO_FATAL_FAILURE(clickText(dead));
    ASSERT_TRUE(waitForState("panel", "errorTitle", QStringLiteral("无法连接网络设备 %1").arg(dead))) << context();
    const QString advice = state("panel").value("errorDetail").toString();
    for (const char *part : {"端口", "adb tcpip", "同一网络"})
        EXPECT_TRUE(advice.contains(QString::fromUtf8(part))) << part << ": " << advice.toStdString();
    EXPECT_FALSE(advice.contains("kill-server"));
    EXPECT_FALSE(state("panel").value("errorTechnical").toString().isEmpty()) << "no reason behind 详情";
    ASSERT_TRUE(waitForText("详情"));
    scan("network failure");
    {
        const QImage shot = grab();
        EXPECT_GT(boxOf(shot, shot.rect(), ErrorBox, 2).height(), 60) << "no error box drawn";
        keepScreenshot(shot, "network-failure");
    }
    // "详情" opens the reason; it is the failure's own words, left out of the scan.
    ASSERT_NO_FATAL_FAILURE(clickText("详情"));
    EXPECT_TRUE(waitForText(state("panel").value("errorTechnical").toString())) << context();
    ASSERT_NO_FATAL_FAILURE(clickText("收起详情"));
    ASSERT_NO_FATAL_FAILURE(clickItem("helpButton"));
    // The button opens one dialog or the other in the same click: the look that finds the
    // address dialog would see the USB chooser beside it.
    bool chooser = false;
    EXPECT_TRUE(PrivateDisplay::waitFor([&] {
        bool address = false;
        chooser = false;
        for (const QJsonValue &v : texts()) {
            const QJsonObject text = v.toObject();
            address = address || (text.value("name").toString() == "addressField" && text.value("text").toString() == dead);
            chooser = chooser || text.value("window").toString() == "选择要配对的设备";
        }
        return address;
    })) << "the help is not the address dialog with the address\n" << context();
    EXPECT_FALSE(chooser) << "the USB chooser opened";
    scan("network help");
    keepScreenshot(grab(), "network-help-dialog");
    ASSERT_NO_FATAL_FAILURE(clickItem("networkDialogCancel"));
    ASSERT_TRUE(waitForItemGone("networkDialogOk"));

    // The settings page, every card (those scrolled out of view are read too).
    ASSERT_NO_FATAL_FAILURE(clickItem("settingsButton"));
    ASSERT_TRUE(waitForItem("rememberAppearanceSwitch")) << context();
    scan("settings");
    ASSERT_NO_FATAL_FAILURE(clickItem("backButton"));
    ASSERT_TRUE(waitForItemGone("rememberAppearanceSwitch"));

    // The device view of the mirrored phone, its row in view once the box is gone.
    ASSERT_NO_FATAL_FAILURE(clickItem("refreshButton"));
    ASSERT_TRUE(waitForState("panel", "errorTitle", QString())) << context();
    ASSERT_NO_FATAL_FAILURE(clickText(phone.address()));
    ASSERT_TRUE(waitForState("session", "running", true)) << context();
    scan("device view");
    scanTooltips({"camera", "record", "fullscreen", "privacy", "rotate", "notification", "volumeUp", "volumeDown",
                  "power", "restore", "back", "home", "appSwitch", "actualSize", "statsOverlay"},
                 "device view");

    const QStringList english = englishSeen();
    EXPECT_TRUE(english.isEmpty()) << "English outside the allow-list:\n" << english.join('\n').toStdString();
    EXPECT_GT(seen.size(), 30) << "too few texts read: the scan does not see the window";
    EXPECT_GE(tooltipsRead, 15) << "tooltips not read";
}

TEST_F(FirstRunProgramTest, AServerFileThatCannotBeDownloadedIsPickedByHand)
{
    Simulator phone;
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    // A stand-in the simulated phone accepts, held to its hash as the official file is to its.
    const QByteArray standIn = "Vexmira test stand-in for the mirroring server\n";
    QFile good(work.filePath("scrcpy-server-v2.6.1"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly) && good.write(standIn) == standIn.size());
    good.close();
    QFile wrong(work.filePath("not-the-server.jar"));
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly) && wrong.write("something else\n") > 0);
    wrong.close();
    QProcessEnvironment env;
    env.insert("VEXMIRA_SERVER_URL", QStringLiteral("http://%1/").arg(deadAddress()));
    env.insert("VEXMIRA_DEV_SERVER_SHA256",
               QString::fromLatin1(QCryptographicHash::hash(standIn, QCryptographicHash::Sha256).toHex()));
    ASSERT_NO_FATAL_FAILURE(start({{"vexmira:network-devices", QJsonArray{phone.address()}}}, env));
    ASSERT_NO_FATAL_FAILURE(clickText(phone.address()));
    ASSERT_TRUE(waitForState("notice", "kind", "serverDownloadFailed")) << context();
    EXPECT_TRUE(state("notice").value("canPickServerFile").toBool());
    EXPECT_TRUE(state("notice").value("text").toString().contains("github.com/Genymobile/scrcpy/releases"))
        << "does not say where to get it";
    ASSERT_TRUE(waitForText("选择文件…")) << context();
    scan("server file notice");
    keepScreenshot(grab(), "server-file-picker-notice");
    EXPECT_TRUE(englishSeen().isEmpty()) << englishSeen().join('\n').toStdString();

    // Picks `file` in the file dialog as a user would: types its path and presses Enter.
    const auto pick = [&](const QString &file) {
        const std::optional<XWindow> main = mainWindow();
        ASSERT_TRUE(main);
        ASSERT_NO_FATAL_FAILURE(clickItem("noticePickFileButton"));
        std::optional<XWindow> dialog;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            for (const XWindow &w : visibleWindows(display, ".*"))
                if (w.id != main->id && w.geometry.width() >= 400 && w.geometry.height() >= 300)
                    dialog = w;
            return dialog.has_value();
        })) << "no file dialog\n" << context();
        // It opens over the main window, not in the screen's corner.
        EXPECT_TRUE(dialog->geometry.contains(main->geometry.center())) << "dialog away from the window";
        QThread::msleep(500); // its first frames
        keepScreenshot(grabWindow(display, dialog->id), "server-file-dialog");
        display.run("xdotool", {"mousemove", QString::number(dialog->geometry.center().x()),
                                QString::number(dialog->geometry.center().y())});
        display.run("xdotool", {"windowfocus", "--sync", dialog->id});
        display.run("xdotool", {"type", "--delay", "20", file});
        display.run("xdotool", {"key", "Return"});
        ASSERT_TRUE(PrivateDisplay::waitFor([&] {
            for (const XWindow &w : visibleWindows(display, ".*"))
                if (w.id == dialog->id)
                    return false;
            return true;
        })) << "the dialog stays";
    };
    // Not the server: refused, the picker offered again, nothing cached.
    ASSERT_NO_FATAL_FAILURE(pick(wrong.fileName()));
    ASSERT_TRUE(waitForState("notice", "kind", "serverChecksumMismatch")) << context();
    EXPECT_TRUE(state("notice").value("canPickServerFile").toBool());
    const QString cached = display.homePath() + "/cache/Vexmira/scrcpy-server-v2.6.1";
    EXPECT_FALSE(QFile::exists(cached));
    // The right file: checked, kept in the cache, pushed, and the phone mirrors.
    ASSERT_NO_FATAL_FAILURE(pick(good.fileName()));
    ASSERT_TRUE(waitForState("session", "running", true)) << context();
    EXPECT_FALSE(state("notice").value("shown").toBool());
    QFile kept(cached);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "not cached";
    EXPECT_EQ(kept.readAll(), standIn);
}

TEST_F(FirstRunProgramTest, APhoneAskingItsUserAgainIsToldOnTheDeviceView)
{
    const QString events = work.filePath("events.jsonl");
    Simulator phone({"--auth", "accept", "--auth-delay", "6000", "--events", events});
    // On a failure, what the phone did (its authentication steps and connections).
    const auto phoneLog = [&] {
        QFile f(events);
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(3000).toStdString() : std::string();
    };
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    ASSERT_NO_FATAL_FAILURE(start({{"vexmira:network-devices", QJsonArray{phone.address()}}},
                                  mirroringEnvironment(phone)));
    ASSERT_NO_FATAL_FAILURE(clickText(phone.address()));
    ASSERT_TRUE(waitForState("session", "running", true, 90000)) << context();
    // The phone's picture is on screen (its frame's colour) before the user acts on the phone.
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QImage shot = grab();
        return boxOf(shot, QRect(0, TitleBarHeight, shot.width() - 80, shot.height()), PictureFrame, 10).height() > 200;
    })) << context();
    // The user revokes the computer on the phone: the reconnection finds the phone asking.
    phone.command("revoke");
    ASSERT_TRUE(waitForState("notice", "kind", "awaitingApproval")) << context() << phoneLog();
    const QJsonObject notice = state("notice");
    EXPECT_EQ(notice.value("heading").toString(), "请在手机上允许 USB 调试");
    EXPECT_EQ(notice.value("type").toString(), "warning");
    EXPECT_FALSE(notice.value("text").toString().contains("正在重新连接")) << "the notice still tells of a reconnection";
    ASSERT_TRUE(waitForText("请在手机上允许 USB 调试")) << context();
    scan("approval wait");
    {
        const QImage shot = grab();
        EXPECT_GT(boxOf(shot, QRect(0, TitleBarHeight, shot.width() - 80, shot.height() - TitleBarHeight),
                        WarningBox, 2).height(), 60) << "no warning box over the video";
        keepScreenshot(shot, "approval-wait");
    }
    // Allowed on the phone: mirroring resumes without a click and the notice goes.
    EXPECT_TRUE(waitForState("session", "running", true, 90000)) << context() << phoneLog();
    EXPECT_TRUE(waitForState("notice", "shown", false)) << context();
    EXPECT_TRUE(englishSeen().isEmpty()) << englishSeen().join('\n').toStdString();
}

// 1:1 pressed twice on the phone started with `phoneArgs`: on, the window shows the picture at
// its pixel size (`fits`) or as large as fits, entirely inside `usable` with its title bar;
// off, the window is back as it was.
void FirstRunProgramTest::checkOneToOne(const QStringList &phoneArgs, bool fits, const QRect &usable,
                                        const char *screenshot)
{
    Simulator phone(phoneArgs);
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    ASSERT_NO_FATAL_FAILURE(start({{"vexmira:network-devices", QJsonArray{phone.address()}}},
                                  mirroringEnvironment(phone)));
    ASSERT_NO_FATAL_FAILURE(clickText(phone.address()));
    ASSERT_TRUE(waitForState("session", "running", true)) << context();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return state("session").value("width").toInt() > 0; }));
    const QSize frame(state("session").value("width").toInt(), state("session").value("height").toInt());
    ASSERT_TRUE(waitForItem("actualSize") && waitForItem("videoWrapper"));
    const QRect before = mainWindow()->geometry;

    ASSERT_NO_FATAL_FAILURE(clickItem("actualSize"));
    std::optional<XWindow> after;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        after = mainWindow();
        return after && after->geometry != before;
    })) << context();
    // The layout follows the new size.
    const QRect video = *settled([&] { return item("videoWrapper"); });
    after = mainWindow();
    EXPECT_TRUE(usable.contains(after->geometry)) << "window " << after->geometry.x() << "," << after->geometry.y()
                                                  << " " << after->geometry.width() << "x" << after->geometry.height();
    const QRect titleBar = *settled([&] { return item("topNavBar"); });
    EXPECT_TRUE(usable.contains(titleBar)) << "title bar out of reach at y " << titleBar.y();
    if (fits) {
        // The picture and its 3-pixel border, at one pixel per video pixel.
        EXPECT_NEAR(video.width(), frame.width() + 6, 1);
        EXPECT_NEAR(video.height(), frame.height() + 6, 1);
    } else {
        EXPECT_GT(video.height(), before.height() - TitleBarHeight - 32) << "the window did not grow";
        // As large as fits, the picture's shape kept.
        EXPECT_NEAR(double(video.width() - 6) / (video.height() - 6), double(frame.width()) / frame.height(), 0.02);
    }
    if (screenshot)
        keepScreenshot(grab(), QString::fromLatin1(screenshot));

    ASSERT_NO_FATAL_FAILURE(clickItem("actualSize"));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return mainWindow() && mainWindow()->geometry == before; }))
        << "not back: " << mainWindow()->geometry.width() << "x" << mainWindow()->geometry.height();
    program.reset();
}

TEST_F(FirstRunProgramTest, OneToOneIsAToggleThatNeverLeavesTheScreen)
{
    {
        SCOPED_TRACE("small phone");
        ASSERT_NO_FATAL_FAILURE(checkOneToOne({"--size", "320x640"}, true, Screen, nullptr));
    }
    SCOPED_TRACE("tall phone");
    checkOneToOne({}, false, Screen, "actual-size-1280x1024");
}

// With a window manager and a 30-pixel panel along the top (a tray host that reserves its
// strip), 1:1 keeps the window in the work area: the title bar below the panel.
TEST_F(FirstRunProgramTest, OneToOneKeepsTheTitleBarBelowAPanel)
{
    const auto startOnDisplay = [&](QProcess &p, const QString &program, const QStringList &args) {
        p.setProcessEnvironment(display.environment());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        p.start(program, args);
        return p.waitForStarted(10000);
    };
    QProcess windowManager, panel;
    if (!startOnDisplay(windowManager, "openbox", {}))
        GTEST_SKIP() << "no openbox";
    ASSERT_TRUE(startOnDisplay(panel, "trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                                 "--width", "200", "--height", "30", "--SetDockType", "true",
                                                 "--SetPartialStrut", "true"}));
    const QRect workArea(0, 30, 1280, 994);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        return display.run("xprop", {"-root", "_NET_WORKAREA"}).contains("0, 30, 1280, 994");
    })) << "the work area does not leave out the panel";
    checkOneToOne({}, false, workArea, "actual-size-below-a-panel");
    panel.terminate();
    windowManager.terminate();
    panel.waitForFinished();
    windowManager.waitForFinished();
}

// "记住外观设置" off (the default): every start begins from the default look, whatever was
// stored. On: opacity, transparent background, pin and mouse leave come back.
TEST_F(FirstRunProgramTest, TheLookComesBackOnlyWhenAskedTo)
{
    const QString storagePath = display.homePath() + "/config/Vexmira/local-storage.json";
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_NO_FATAL_FAILURE(clickItem("settingsButton"));
    ASSERT_TRUE(scrollIntoView("rememberAppearanceSwitch")) << context();
    ASSERT_NO_FATAL_FAILURE(clickItem("rememberAppearanceSwitch"));
    ASSERT_TRUE(waitForState("switches", "rememberAppearance", true)) << context();
    // A lower opacity from the slider (left of its middle), the pin, mouse leave on.
    ASSERT_TRUE(scrollIntoView("opacitySlider"));
    const QRect slider = *item("opacitySlider");
    click(display, QPoint(slider.left() + slider.width() / 3, slider.center().y()), 1);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return state("appearance").value("windowOpacity").toInt() < 100; }))
        << context();
    ASSERT_NO_FATAL_FAILURE(clickItem("pinButton"));
    ASSERT_TRUE(waitForState("titleBar", "pinned", true)) << context();
    // The pointer stays inside the window from here: leaving it would hide it.
    ASSERT_TRUE(scrollIntoView("mouseLeaveSwitch"));
    ASSERT_NO_FATAL_FAILURE(clickItem("mouseLeaveSwitch"));
    ASSERT_TRUE(waitForState("appearance", "autoMinimizeOnMouseLeave", true)) << context();
    const QJsonObject look = state("appearance");
    ASSERT_TRUE(look.value("useTransparentBackground").toBool());
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        QFile f(storagePath);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"pinned\\\":true");
    })) << "not stored";
    program.reset();

    // Started again: the look is back.
    QFile file(storagePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QProcessEnvironment env;
    env.insert("VEXMIRA_STATE_FILE", statePath());
    QFile::remove(statePath());
    program.emplace(display, env);
    ASSERT_TRUE(waitForState("titleBar", "pinned", true)) << context();
    for (const char *field : {"windowOpacity", "useTransparentBackground", "autoMinimizeOnMouseLeave", "mouseLeaveAction"})
        EXPECT_EQ(state("appearance").value(field), look.value(field)) << field;
    program.reset();

    // Switched off (the same look still stored): the defaults, as at a first start.
    QJsonObject off;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        off.insert(it.key(), it.value());
    off.insert("vexmira:remember-appearance", "false");
    ASSERT_NO_FATAL_FAILURE(start(off));
    ASSERT_TRUE(waitForState("titleBar", "started", true)) << context();
    EXPECT_EQ(state("appearance").value("windowOpacity").toInt(), 100);
    EXPECT_FALSE(state("appearance").value("useTransparentBackground").toBool());
    EXPECT_FALSE(state("appearance").value("autoMinimizeOnMouseLeave").toBool());
    EXPECT_FALSE(state("titleBar").value("pinned").toBool());
}

} // namespace
