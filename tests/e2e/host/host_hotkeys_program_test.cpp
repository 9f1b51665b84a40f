// Global hotkeys of the whole program: pressed while another window has the focus, and
// refused when another program holds the combination.
#include "support/program_fixture.h"

using namespace vexmira::test;

namespace {

TEST_F(HostProgramTest, QuitHotkeyEndsTheProgramFromAnotherWindow)
{
    storeHotkeys(display, {{"quitApp", "Ctrl+Shift+Q"}, {"increaseOpacity", QJsonValue::Null},
                           {"decreaseOpacity", QJsonValue::Null}, {"toggleBackground", QJsonValue::Null},
                           {"toggleAutoMinimize", QJsonValue::Null}});
    Program program(display, stateEnvironment());
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return mainWindows(display).size() == 1; }));
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return hotkeysOf(stateFile()).contains("Ctrl+Shift+Q -> quitApp"); }))
        << program.console().toStdString();
    X11TestClient other(display.name().toLatin1().constData());
    const xcb_window_t front = other.showFocusedWindow();
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return other.inputFocus() == front; }));
    display.run("xdotool", {"key", "ctrl+shift+q"});
    const std::optional<int> status = program.exitStatus();
    ASSERT_TRUE(status.has_value()) << program.console().toStdString();
    EXPECT_EQ(*status, 0);
}

TEST_F(HostProgramTest, CombinationHeldByAnotherProgramFailsToRegister)
{
    X11TestClient other(display.name().toLatin1().constData());
    ASSERT_TRUE(other.grabKey(other.keycodeOf(0x6b), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)); // Ctrl+Alt+K
    storeHotkeys(display, {{"quitApp", "Ctrl+Alt+K"}});
    Program program(display, stateEnvironment());
    ASSERT_TRUE(PrivateDisplay::waitFor([&] {
        const QStringList refused = refusedHotkeysOf(stateFile());
        return refused.size() == 1 && refused[0].startsWith("Ctrl+Alt+K: ");
    })) << program.console().toStdString();
    EXPECT_TRUE(hotkeysOf(stateFile()).isEmpty());
    EXPECT_TRUE(program.running());
}
} // namespace
