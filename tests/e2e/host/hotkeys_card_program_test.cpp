// The hotkey card of the whole program, driven with xdotool: a combination pressed in a field
// is stored, registered system-wide and acts while another window has the focus or the
// window is hidden; a combination another X client holds fails and stays shown; the stored
// configuration comes back after a restart.
#include "hotkeys_card_fixture.h"


using namespace vexmira::test;

namespace {

const char *const kQuitOnly = R"({"quitApp":"Ctrl+Shift+Q","increaseOpacity":null,"decreaseOpacity":null,)"
                              R"("toggleBackground":null,"toggleAutoMinimize":null,"toggleStatsOverlay":null})";

class HotkeyCardProgramTest : public HostProgramTest {
protected:
    // Waits for the program's one main window.
    XWindow mainWindow()
    {
        std::optional<XWindow> shown;
        EXPECT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(display)).has_value(); }))
            << "no main window";
        return shown.value_or(XWindow{});
    }
    // The field is drawn a frame or more after its change reaches the state file.
    static bool showsSoon(HotkeyCard &card, const QString &action)
    {
        return PrivateDisplay::waitFor([&] { return card.showsAccelerator(action); }, 10000);
    }
    // Waits until the desktop's refusal of `accelerator` is in the program's state file.
    bool waitForRefusal(const QString &accelerator) const
    {
        return PrivateDisplay::waitFor([&] {
            const QStringList refused = refusedHotkeysOf(stateFile());
            return refused.size() == 1 && refused[0].startsWith(accelerator + ": ");
        });
    }
    // Waits for a registration ("ACCELERATOR -> action") in the program's state file.
    bool waitForHotkey(const QString &registration) const
    {
        return PrivateDisplay::waitFor([&] { return hotkeysOf(stateFile()).contains(registration); });
    }
    // Presses `keys` while a window of another client has the focus.
    void pressFromAnotherWindow(X11TestClient &other, const QString &keys)
    {
        const xcb_window_t front = other.showFocusedWindow();
        ASSERT_TRUE(PrivateDisplay::waitFor([&] { return other.inputFocus() == front; }));
        display.run("xdotool", {"key", keys});
    }
};

TEST_F(HotkeyCardProgramTest, QuitBoundInTheCardEndsTheProgramFromAnotherWindowAndAfterARestart)
{
    {
        Program program(display, stateEnvironment());
        HotkeyCard card(display, mainWindow());
        ASSERT_TRUE(card.open());
        EXPECT_FALSE(card.showsAccelerator("quitApp"));
        card.bind("quitApp", "ctrl+shift+q");
        ASSERT_TRUE(waitForHotkey("Ctrl+Shift+Q -> quitApp")) << program.console().toStdString();
        EXPECT_TRUE(showsSoon(card, "quitApp"));
        EXPECT_EQ(storedHotkeys(display), kQuitOnly);

        X11TestClient other(display.name().toLatin1().constData());
        pressFromAnotherWindow(other, "ctrl+shift+q");
        const std::optional<int> status = program.exitStatus();
        ASSERT_TRUE(status.has_value()) << program.console().toStdString();
        EXPECT_EQ(*status, 0);
    }

    // The next start loads the stored text, registers it and shows it in the card.
    QFile::remove(stateFile());
    Program program(display, stateEnvironment());
    ASSERT_TRUE(waitForHotkey("Ctrl+Shift+Q -> quitApp")) << program.console().toStdString();
    HotkeyCard card(display, mainWindow());
    ASSERT_TRUE(card.open());
    EXPECT_TRUE(showsSoon(card, "quitApp"));
    EXPECT_FALSE(card.showsAccelerator("increaseOpacity"));
    EXPECT_EQ(storedHotkeys(display), kQuitOnly); // loading writes nothing

    X11TestClient other(display.name().toLatin1().constData());
    pressFromAnotherWindow(other, "ctrl+shift+q");
    const std::optional<int> status = program.exitStatus();
    ASSERT_TRUE(status.has_value()) << program.console().toStdString();
    EXPECT_EQ(*status, 0);
}

// The opacity is not stored; the state file shows it after every opacity hotkey.
TEST_F(HotkeyCardProgramTest, OpacityHotkeysStepByFiveWithinTenAndHundredWhileTheWindowIsHidden)
{
    Program program(display, stateEnvironment());
    const XWindow window = mainWindow();
    HotkeyCard card(display, window);
    ASSERT_TRUE(card.open());
    card.bind("increaseOpacity", "ctrl+alt+Up");
    card.bind("decreaseOpacity", "ctrl+alt+Down");
    ASSERT_TRUE(waitForHotkey("Ctrl+Alt+ArrowDown -> decreaseOpacity")) << program.console().toStdString();
    ASSERT_TRUE(hotkeysOf(stateFile()).contains("Ctrl+Alt+ArrowUp -> increaseOpacity"));
    // "重置" is slate beside a bound row and pale beside an empty one, right of its field.
    {
        const QImage shot = grabWindow(display, window.id);
        const auto countNear = [&](const QRect &area, QRgb colour, int tolerance) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    n += shot.rect().contains(x, y) && colourDistance(shot.pixel(x, y), colour) <= tolerance;
            return n;
        };
        const QList<QRect> rows = card.fields();
        ASSERT_EQ(rows.size(), kCardActions.size());
        for (int i = 0; i < int(rows.size()); ++i) {
            const bool bound = kCardActions[i] == "increaseOpacity" || kCardActions[i] == "decreaseOpacity";
            const QRect reset(rows[i].right() + 4, rows[i].top(), 60, rows[i].height());
            EXPECT_EQ(countNear(reset, qRgb(0x47, 0x55, 0x69), 40) > 8, bound) << kCardActions[i].toStdString();
            if (!bound)
                EXPECT_GT(countNear(reset, qRgb(0xcb, 0xd5, 0xe1), 12), 8) << kCardActions[i].toStdString();
        }
    }

    click(display, window.geometry.topLeft() + kCloseButton, 1);
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).isEmpty(); })) << "the window stayed";

    X11TestClient other(display.name().toLatin1().constData());
    const xcb_window_t front = other.showFocusedWindow();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return other.inputFocus() == front; }));

    const auto press = [&](const char *keys, int expected) {
        display.run("xdotool", {"key", keys});
        EXPECT_TRUE(waitForState(stateFile(), "appearance", "windowOpacity", expected, 10000))
            << keys << " did not make " << expected << "\n" << program.console().toStdString();
    };
    for (int expected = 95; expected >= 10; expected -= 5)
        press("ctrl+alt+Down", expected);
    // Once more at each end: the next step the other way shows where it stayed.
    display.run("xdotool", {"key", "ctrl+alt+Down"});
    for (int expected = 15; expected <= 100; expected += 5)
        press("ctrl+alt+Up", expected);
    display.run("xdotool", {"key", "ctrl+alt+Up"});
    press("ctrl+alt+Down", 95);
    EXPECT_TRUE(mainWindows(display).isEmpty()) << "the hotkeys showed the window";
    EXPECT_TRUE(program.running());
}

TEST_F(HotkeyCardProgramTest, CombinationHeldByAnotherClientFailsAndStaysInItsField)
{
    // The other program grabs Ctrl+Alt+K as most do, without the lock variants; with NumLock
    // on, the keys still reach the focused field.
    auto other = std::make_unique<X11TestClient>(display.name().toLatin1().constData());
    ASSERT_TRUE(other->grabKey(other->keycodeOf(0x6b), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)); // Ctrl+Alt+K
    display.run("xdotool", {"key", "Num_Lock"});
    ASSERT_TRUE(keyboardState(display) & XCB_MOD_MASK_2) << "NumLock did not lock";

    Program program(display, stateEnvironment());
    HotkeyCard card(display, mainWindow());
    ASSERT_TRUE(card.open());
    card.bind("toggleBackground", "ctrl+alt+k");
    ASSERT_TRUE(waitForRefusal("Ctrl+Alt+K")) << program.console().toStdString();
    EXPECT_TRUE(hotkeysOf(stateFile()).isEmpty());
    EXPECT_TRUE(showsSoon(card, "toggleBackground"));
    EXPECT_TRUE(storedHotkeys(display).contains(R"("toggleBackground":"Ctrl+Alt+K")"));
    EXPECT_TRUE(program.running());

    // Nothing retries on its own; pressing the combination in the field again does, and
    // once the other program has let go it registers and acts.
    other.reset();
    display.run("xdotool", {"key", "Num_Lock"});
    card.bind("toggleBackground", "ctrl+alt+k");
    ASSERT_TRUE(waitForHotkey("Ctrl+Alt+K -> toggleBackground")) << program.console().toStdString();
    EXPECT_TRUE(refusedHotkeysOf(stateFile()).isEmpty());
    const QJsonValue transparent = stateModel(stateFile(), "appearance")["useTransparentBackground"];
    ASSERT_TRUE(transparent.isBool());
    X11TestClient front(display.name().toLatin1().constData());
    pressFromAnotherWindow(front, "ctrl+alt+k");
    EXPECT_TRUE(waitForState(stateFile(), "appearance", "useTransparentBackground", !transparent.toBool()))
        << program.console().toStdString();
}

} // namespace
