// The hotkeys end to end inside one process: the appearance settings, the synchroniser, the
// host's hotkey service as the program binds it, and X11 grabs, pressed with xdotool while the
// window is hidden.
#include "host/global_hotkey_service.h"
#include "host/host_shell.h"
#include "host/interface_loader.h"
#include "host/main_window.h"
#include "support/own_keyboard.h"
#include "support/run_task.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/hotkeys/hotkey_bindings.h"
#include "ui/hotkeys/hotkey_synchronizer.h"
#include "ui/hotkeys/hotkey_host.h"


#include <gtest/gtest.h>

using namespace vexmira;
using vexmira::test::OwnKeyboard;
using vexmira::test::spinUntil;
using vexmira::test::xdotoolKey;

namespace {

TEST(HotkeyBindingsTest, OpacityAndOverlayHotkeysActWhileTheWindowIsHidden)
{
    OwnKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    host::HostShell shell;
    ui::AppearanceSettings settings(nullptr);
    const std::unique_ptr<ui::HotkeyHost> bridge = host::hotkeyHostFor(shell.hotkeys());
    int quits = 0;
    ui::HotkeyBindings bindings(&settings, *bridge, [&]() -> QCoro::Task<void> {
        ++quits;
        co_return;
    });
    bindings.start();
    settings.setHotkey("increaseOpacity", "Ctrl+Shift+F9");
    settings.setHotkey("decreaseOpacity", "Ctrl+Shift+F10");
    settings.setHotkey("quitApp", "Ctrl+Shift+F11");
    settings.setHotkey("toggleStatsOverlay", "Ctrl+Shift+F12");
    ASSERT_TRUE(spinUntil([&] { return bindings.synchronizer().registered().size() == 4; },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(shell.window().isVisible());

    auto press = [&](const char *keys, int expected) {
        xdotoolKey(keys);
        EXPECT_TRUE(spinUntil([&] { return settings.windowOpacity() == expected; }, std::chrono::seconds(30)))
            << keys << " -> " << settings.windowOpacity() << ", expected " << expected;
    };
    press("ctrl+shift+F10", 95);
    EXPECT_TRUE(settings.useTransparentBackground());
    press("ctrl+shift+F9", 100);
    press("ctrl+shift+F9", 100); // at the top already
    EXPECT_FALSE(settings.useTransparentBackground());
    for (int expected = 95; expected >= 10; expected -= 5)
        press("ctrl+shift+F10", expected);
    press("ctrl+shift+F10", 10); // at the bottom already

    // The stats overlay is switched on and off again.
    for (const bool expected : {true, false}) {
        xdotoolKey("ctrl+shift+F12");
        EXPECT_TRUE(spinUntil([&] { return settings.statsOverlay() == expected; }, std::chrono::seconds(30)))
            << "overlay " << expected;
    }

    xdotoolKey("ctrl+shift+F11");
    EXPECT_TRUE(spinUntil([&] { return quits == 1; }, std::chrono::seconds(30)));

    // Clearing one unregisters it with the host.
    settings.clearHotkey("quitApp");
    EXPECT_TRUE(spinUntil([&] {
        return !shell.hotkeys().isRegistered("Ctrl+Shift+F11")
            && bindings.synchronizer().registered().size() == 3;
    }));
    bindings.stop();
    EXPECT_TRUE(bindings.synchronizer().registered().isEmpty());
    ASSERT_EQ(bindings.synchronizer().refused().size(), 1);
    EXPECT_TRUE(bindings.synchronizer().refused()[0].startsWith("all: global_shortcut.unregister_all not allowed"));
}

} // namespace
