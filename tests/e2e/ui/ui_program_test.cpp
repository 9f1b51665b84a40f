// The whole program's interface on its own X server: the title bar and its routes, the empty
// panel, the settings cards, the pin, the transparent background, the mouse-leave behaviour,
// and the simulated phone listed, connected and mirrored with the video's opacity. What the
// window shows is read back from grabs of it and compared against the theme's colours.
// Set VEXMIRA_SCREENSHOT_DIR to keep the grabs that document the views.
//
// The texts of the cards and boxes, and a host that refuses always-on-top, are checked with
// the same QML in-process (tests/ui/app_window_test.cpp), where the items can be read.
#include "window_pixels.h"

#include <QJsonArray>

using namespace vexmira::test;

namespace {

class UiProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(display.trayReady()) << "trayer did not start";
    }

    void TearDown() override
    {
        // A failed check leaves the last grab it looked at beside the screenshots.
        if (HasFailure())
            keepScreenshot(lastGrab, QStringLiteral("failed-") + QString::fromUtf8(
                ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    // Starts the program and waits for its window to show the home view's panel.
    void start(QProcessEnvironment env = {})
    {
        env.insert("VEXMIRA_STATE_FILE", stateFile());
        program = std::make_unique<Program>(display, env);
        std::optional<XWindow> shown;
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }));
        window = *shown;
        // The panel has its first list once it watches for changes.
        ASSERT_TRUE(waitForState(stateFile(), "panel", "watching", true)) << program->console().toStdString();
        // The first frames of a new window are black: wait for the title bar's buttons.
        ASSERT_TRUE(waitForButtons(4)) << program->console().toStdString();
    }

    // Moves the pointer onto a spot of the window without buttons (the bottom row).
    void restPointer() { pointAt(QPoint(window.geometry.width() / 2, window.geometry.height() - 4)); }
    void pointAt(QPoint inWindow)
    {
        const QPoint at = window.geometry.topLeft() + inWindow;
        display.run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
    }
    void clickAt(QPoint inWindow)
    {
        click(display, window.geometry.topLeft() + inWindow, 1);
        restPointer();
    }
    QImage grab()
    {
        lastGrab = grabWindow(display, window.id);
        return lastGrab;
    }

    // Waits until the title bar shows `count` buttons; `last` keeps the grab that did.
    bool waitForButtons(int count, QImage *last = nullptr)
    {
        return PrivateDisplay::waitFor([&] {
            const QImage image = grab();
            if (titleBarButtons(image).size() != count)
                return false;
            if (last)
                *last = image;
            return true;
        });
    }
    // Waits until `pred` holds for a grab; `last` keeps that grab.
    template<typename Pred>
    bool waitForGrab(Pred pred, QImage *last = nullptr, int ms = 30000)
    {
        return PrivateDisplay::waitFor([&] {
            const QImage image = grab();
            if (image.isNull() || !pred(image))
                return false;
            if (last)
                *last = image;
            return true;
        }, ms);
    }

    // Home: background, settings, pin, close. Elsewhere the back button comes before the pin.
    enum HomeButton { Background = 0, Settings = 1, Pin = 2, Close = 3 };
    enum RouteButton { RouteSettings = 1, Back = 2, RoutePin = 3 };

    void openSettings(QImage *settings)
    {
        restPointer();
        QImage home;
        ASSERT_TRUE(waitForButtons(4, &home));
        clickAt(titleBarButtons(home)[Settings].center());
        ASSERT_TRUE(waitForButtons(5, settings));
        ASSERT_TRUE(waitForGrab([](const QImage &i) { return countNear(i, i.rect(), colours::CardTitle, 40) > 80; }, settings));
    }
    void goBack()
    {
        QImage page;
        ASSERT_TRUE(waitForButtons(5, &page));
        clickAt(titleBarButtons(page)[Back].center());
        ASSERT_TRUE(waitForButtons(4));
    }
    // On the settings view: moves the opacity slider to `value`.
    void setOpacity(int value, QRect track)
    {
        const QPoint at = sliderPoint(track, value);
        std::fprintf(stderr, "slider track at %d,%d, %d wide: %d at x %d\n", track.x(), track.y(),
                     track.width(), value, at.x());
        clickAt(at);
    }

    QString stateFile() const { return work.filePath("state.json"); }

    PrivateDisplay display{true};
    QTemporaryDir work;
    std::unique_ptr<Program> program;
    XWindow window;
    QImage lastGrab;
};

TEST_F(UiProgramTest, TitleBarRoutesTheEmptyPanelAndTheSettingsCards)
{
    ASSERT_NO_FATAL_FAILURE(start());
    restPointer();
    QImage home;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return findEmptyPanel(i).has_value(); }, &home))
        << "no information box and add button in the empty panel";
    keepScreenshot(home, "home-empty");

    // The bar: white, a faint bottom border, the logo at the left, four buttons and no back
    // button; the close button in the error colour.
    EXPECT_EQ(titleBarBackground(home), colours::White);
    EXPECT_TRUE(near(home.pixel(home.width() / 2, TitleBarHeight - 1), qRgb(235, 235, 235), 6))
        << std::hex << home.pixel(home.width() / 2, TitleBarHeight - 1);
    EXPECT_GT(countNear(home, QRect(8, 10, 28, 28), colours::Primary, 60), 100) << "no logo";
    const QList<QRect> buttons = titleBarButtons(home);
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_GT(countNear(home, buttons[Close], colours::CloseRed, 50), 10);
    EXPECT_TRUE(isFilled(home, buttons[Background])) << "the white background shows the filled circle";
    for (const QRect &b : buttons)
        EXPECT_NEAR(b.center().y(), TitleBarHeight / 2, 2);

    // The empty panel: the information box in the panel's purple, the outlined add button.
    const EmptyPanel panel = *findEmptyPanel(home);
    EXPECT_GT(countNear(home, panel.infoBox, colours::PanelPurple, 40), 150) << "no text in the box";
    EXPECT_GT(panel.infoBox.height(), 50);
    EXPECT_GT(countNear(home, panel.addButton, colours::PanelPurple, 60), 50) << "no label on the add button";
    EXPECT_EQ(countNear(home, QRect(0, panel.addButton.bottom() + 30, home.width(), 200), colours::PanelPurple, 40), 0)
        << "nothing of the panel below the add button";

    // Settings: the back button joins the window controls; the cards sit on the page's
    // gradient with their titles, the opacity slider at 100 and the switch off.
    QImage settings;
    ASSERT_NO_FATAL_FAILURE(openSettings(&settings));
    keepScreenshot(settings, "settings");
    const QList<QRect> routeButtons = titleBarButtons(settings);
    ASSERT_EQ(routeButtons.size(), 5);
    EXPECT_TRUE(isFilled(settings, routeButtons[Background]));
    EXPECT_TRUE(near(settings.pixel(4, settings.height() / 2), colours::SettingsPage, 6))
        << std::hex << settings.pixel(4, settings.height() / 2);
    const std::optional<QRect> track = findFilledTrack(settings);
    ASSERT_TRUE(track) << "no slider track";
    EXPECT_GT(track->width(), settings.width() * 3 / 4) << "the track is full at 100";
    const QRect card1(0, TitleBarHeight, settings.width(), track->top() - TitleBarHeight);
    EXPECT_GT(countNear(settings, card1, colours::CardTitle, 40), 40) << "no title in the opacity card";
    EXPECT_GT(countNear(settings, card1, colours::CardSubtitle, 30), 40) << "no subtitle in the opacity card";
    const QRect label = boxOf(settings, card1, colours::ThumbLabel, 8);
    EXPECT_GE(label.height(), 20) << "no value label above the thumb";
    EXPECT_GT(label.center().x(), track->right() - 30) << "the label sits above the thumb at 100";
    const QRect below(0, track->bottom() + 10, settings.width(), 200);
    EXPECT_GT(countNear(settings, below, colours::CardTitle, 40), 40) << "no title in the mouse-leave card";
    EXPECT_GT(countNear(settings, below, colours::StatusOff, 10), 10) << "no grey status text";
    EXPECT_EQ(countNear(settings, settings.rect(), colours::StatusOn, 20), 0);
    // The chosen action is the second option: its ring is the only primary colour here.
    const QRect chosen = boxOf(settings, below, colours::Primary, 30);
    ASSERT_FALSE(chosen.isEmpty()) << "no option chosen";
    EXPECT_GT(chosen.left(), settings.width() / 4) << "应用隐藏 (the second option) is chosen";
    EXPECT_TRUE(findSwitchOff(settings)) << "no switch";

    // Back: the same home view, with its panel.
    goBack();
    restPointer();
    EXPECT_TRUE(waitForGrab([](const QImage &i) { return findEmptyPanel(i).has_value(); }));
    EXPECT_EQ(titleBarButtons(grab()).size(), 4);
}

TEST_F(UiProgramTest, PinAsksTheHostAndShowsTheAnswer)
{
    ASSERT_NO_FATAL_FAILURE(start());
    restPointer();
    QImage home;
    ASSERT_TRUE(waitForButtons(4, &home));
    const QRect pin = titleBarButtons(home)[Pin];
    EXPECT_EQ(countNear(home, pin, colours::Primary, 40), 0) << "unpinned at start";

    clickAt(pin.center());
    EXPECT_TRUE(waitForState(stateFile(), "titleBar", "pinned", true)) << program->console().toStdString();
    QImage pinned;
    ASSERT_TRUE(waitForGrab([&](const QImage &i) { return countNear(i, pin.adjusted(-4, -4, 4, 4), colours::Primary, 40) > 10; },
                            &pinned))
        << "the pin did not turn to the primary colour";
    EXPECT_EQ(titleBarButtons(pinned).size(), 4);

    clickAt(pin.center());
    EXPECT_TRUE(waitForGrab([&](const QImage &i) { return countNear(i, pin.adjusted(-4, -4, 4, 4), colours::Primary, 40) == 0; }))
        << "the pin stayed pinned";
    EXPECT_TRUE(waitForState(stateFile(), "titleBar", "pinned", false)) << program->console().toStdString();
}

TEST_F(UiProgramTest, OpacityBelowHundredMakesTheBackgroundTransparentAndHundredWhiteAgain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QImage settings;
    ASSERT_NO_FATAL_FAILURE(openSettings(&settings));
    const std::optional<QRect> track = findFilledTrack(settings);
    ASSERT_TRUE(track);

    setOpacity(95, *track);
    QImage clear;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return titleBarBackground(i) == colours::Transparent; }, &clear))
        << "the title bar stayed white at 95";
    const QList<QRect> buttons = titleBarButtons(clear);
    ASSERT_EQ(buttons.size(), 5);
    EXPECT_FALSE(isFilled(clear, buttons[Background])) << "the transparent background shows the outlined circle";
    const QRect label = boxOf(clear, QRect(0, TitleBarHeight, clear.width(), track->top() - TitleBarHeight),
                              colours::ThumbLabel, 8);
    EXPECT_LT(label.center().x(), track->right() - 8) << "the label moved with the thumb";
    keepScreenshot(clear, "settings-opacity-95");

    // Home shows the desktop through its main area; the panel keeps its own white card.
    goBack();
    restPointer();
    QImage home;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return findEmptyPanel(i).has_value(); }, &home));
    EXPECT_EQ(colourAt(home, home.width() / 2, home.height() - 40), colours::Transparent);
    EXPECT_EQ(colourAt(home, 4, home.height() / 2), colours::Transparent);
    EXPECT_EQ(titleBarBackground(home), colours::Transparent);

    ASSERT_NO_FATAL_FAILURE(openSettings(&settings));
    setOpacity(100, *track);
    QImage white;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return titleBarBackground(i) == colours::White; }, &white))
        << "the title bar stayed transparent at 100";
    EXPECT_TRUE(isFilled(white, titleBarButtons(white)[Background]));
    goBack();
    restPointer();
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return findEmptyPanel(i).has_value(); }, &home));
    EXPECT_EQ(colourAt(home, home.width() / 2, home.height() - 40), colours::White);
}

TEST_F(UiProgramTest, LeavingAcrossAnEdgeHidesTheWindowOnlyWhileSwitchedOn)
{
    ASSERT_NO_FATAL_FAILURE(start());
    QImage settings;
    ASSERT_NO_FATAL_FAILURE(openSettings(&settings));
    const QSize size = window.geometry.size();

    // Switched off: leaving does nothing. The click that switches it on comes through the
    // same pointer after the leave: once the status is green, the leave has been handled.
    pointAt(QPoint(size.width() / 2, size.height() / 2));
    pointAt(QPoint(size.width() + 100, size.height() / 2));
    const std::optional<QPoint> toggle = findSwitchOff(settings);
    ASSERT_TRUE(toggle);
    clickAt(*toggle);
    QImage on;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return countNear(i, i.rect(), colours::StatusOn, 20) > 10; }, &on))
        << "the status did not turn green";
    EXPECT_EQ(mainWindows(display).size(), 1);
    keepScreenshot(on, "settings-mouse-leave-on");

    // Moving within the window, over the title bar and back, keeps it. The pointer then rests
    // on the background button: its hover highlight shows that the moves before it have been
    // handled.
    const QRect button = titleBarButtons(on)[Background].adjusted(-6, -6, 6, 6) & on.rect();
    pointAt(QPoint(size.width() / 2, 20));
    pointAt(QPoint(size.width() / 2, size.height() / 2));
    pointAt(button.center());
    ASSERT_TRUE(waitForGrab([&](const QImage &i) {
        int changed = 0;
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x)
                changed += !near(i.pixel(x, y), on.pixel(x, y), 8);
        return changed >= 20;
    }, nullptr, 10000)) << "no hover highlight on the background button";
    ASSERT_EQ(mainWindows(display).size(), 1);

    // Across the right edge: the window hides and the program keeps running.
    pointAt(QPoint(size.width() + 100, size.height() / 2));
    EXPECT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).isEmpty(); }, 10000));
    EXPECT_TRUE(program->running());
}

// The simulated phone, remembered as a network device, is listed, connects on a click and is
// mirrored in the device view; back home its row carries the check mark.
TEST_F(UiProgramTest, SimulatedPhoneIsListedConnectedAndMirrored)
{
    Simulator phone;
    ASSERT_FALSE(phone.address().isEmpty()) << phone.startError();
    storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
    ASSERT_NO_FATAL_FAILURE(start(mirroringEnvironment(phone)));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return panelLists(stateFile(), phone.address()); }))
        << program->console().toStdString();
    restPointer();
    // The row: the avatar in the panel's purples, no empty state.
    QImage listed;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return countNear(i, i.rect(), colours::PanelPurple, 30) > 200; }, &listed));
    EXPECT_FALSE(findEmptyPanel(listed));
    keepScreenshot(listed, "home-listed");
    const QRect avatar = findAvatar(listed);
    ASSERT_GE(avatar.height(), 30) << "no avatar";

    clickAt(QPoint(listed.width() / 2, avatar.center().y()));
    QImage mirrored;
    ASSERT_TRUE(waitForButtons(5, &mirrored)) << "no device view";
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return countNear(i, i.rect(), colours::VideoBorder, 2) > 400; }, &mirrored, 60000))
        << "no picture of the phone" << program->console().toStdString();
    // Let a few frames arrive before keeping the picture.
    QThread::msleep(1500);
    mirrored = grab();
    keepScreenshot(mirrored, "connected");
    EXPECT_GT(brightest(mirrored, QRect(30, 120, 200, 400)), 200) << "the picture at full opacity";

    goBack();
    restPointer();
    QImage home;
    ASSERT_TRUE(waitForGrab([](const QImage &i) { return countNear(i, i.rect(), colours::PanelPurple, 30) > 200; }, &home));
    const QRect rowRight(home.width() * 2 / 3, avatar.top() - 10, home.width() / 3, avatar.height() + 20);
    EXPECT_GT(countNear(home, rowRight, colours::PanelPurple, 20), 50) << "no check mark on the connected row";
    keepScreenshot(home, "home-connected");
}

// Opacity 50 before connecting: the video's three layers (wrapper, container, picture)
// multiply to 0.125, while the device toolbar beside them keeps full opacity. Returns the grab
// of the device view.
class UiVideoOpacityTest : public UiProgramTest {
protected:
    QImage connectAtHalfOpacity()
    {
        Simulator phone;
        if (phone.address().isEmpty()) {
            ADD_FAILURE() << "no simulator";
            return {};
        }
        storeLocal(display, {{"vexmira:network-devices", QJsonArray{phone.address()}}});
        start(mirroringEnvironment(phone));
        if (HasFatalFailure())
            return {};
        QImage settings;
        openSettings(&settings);
        if (HasFatalFailure())
            return {};
        const std::optional<QRect> track = findFilledTrack(settings);
        if (!track) {
            ADD_FAILURE() << "no slider track";
            return {};
        }
        setOpacity(50, *track);
        EXPECT_TRUE(waitForGrab([](const QImage &i) { return titleBarBackground(i) == colours::Transparent; }));
        goBack();
        restPointer();
        QImage listed;
        EXPECT_TRUE(waitForGrab([](const QImage &i) { return findAvatar(i).height() >= 30; }, &listed));
        clickAt(QPoint(listed.width() / 2, findAvatar(listed).center().y()));
        EXPECT_TRUE(waitForButtons(5)) << "no device view";
        EXPECT_TRUE(PrivateDisplay::waitFor([&] { return stateModel(stateFile(), "session")["width"].toInt() > 0; }, 60000))
            << "no video size\n" << program->console().toStdString();
        QThread::msleep(3000);
        const QImage faded = grab();
        keepScreenshot(faded, "connected-opacity-50");
        // The toolbar card at the right keeps its white.
        EXPECT_GT(countNear(faded, QRect(faded.width() - 80, 100, 80, 400), colours::White, 4), 1000)
            << "the toolbar faded too";
        return faded;
    }
};

// The surface's border: #303133 at full opacity, 24 at one layer of 0.5, 12 at two, 6 at
// three. It is the first thing left to right across the middle of the transparent view.
TEST_F(UiVideoOpacityTest, VideoBorderShowsAtTheCubeOfTheOpacity)
{
    const QImage faded = connectAtHalfOpacity();
    ASSERT_FALSE(faded.isNull());
    const int y = faded.height() / 2;
    int x = 0;
    while (x < faded.width() / 2 && colourAt(faded, x, y) == colours::Transparent)
        ++x;
    ASSERT_LT(x, faded.width() / 2) << "nothing drawn left of the middle";
    const int border = brightest(faded, QRect(x, y, 3, 1));
    EXPECT_GE(border, 3) << "no border";
    EXPECT_LE(border, 9) << "the border is brighter than 0.5 cubed allows";
}

// The picture itself: its light rows are above 240 at full opacity, near 125 at one layer of
// 0.5, near 62 at two.
TEST_F(UiVideoOpacityTest, PictureShowsAtTheCubeOfTheOpacity)
{
    const QImage faded = connectAtHalfOpacity();
    ASSERT_FALSE(faded.isNull());
    const int top = brightest(faded, QRect(30, 200, faded.width() - 130, 300));
    EXPECT_GT(top, 10) << "no picture";
    EXPECT_LT(top, 48) << "the picture is brighter than 0.5 cubed allows";
}

} // namespace
