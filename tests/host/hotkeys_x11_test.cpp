// Global hotkeys on a real X server, pressed with xdotool (XTEST).
#include "core/error.h"
#include "host/global_hotkey_service.h"
#include "host/hotkeys_x11.h"
#include "support/own_keyboard.h"
#include "support/run_task.h"
#include "support/x11_test_client.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::host;
using vexmira::test::OwnKeyboard;
using vexmira::test::spinUntil;
using vexmira::test::xdotoolKey;

namespace {

QString registrationError(GlobalHotkeyService &service, const QString &text)
{
    try {
        service.registerHotkey(text);
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

TEST(HotkeysX11Test, PressAndReleaseAreReportedAlsoUnderNumLock)
{
    OwnKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    HotkeysX11 service;
    QSignalSpy pressed(&service, &GlobalHotkeyService::pressed);
    QSignalSpy released(&service, &GlobalHotkeyService::released);
    const int id = service.registerHotkey("ctrl+shift+f7");
    EXPECT_TRUE(service.isRegistered("Ctrl+Shift+F7"));
    EXPECT_TRUE(service.isRegistered("SHIFT+CTRL+F7"));

    xdotoolKey("ctrl+shift+F7");
    ASSERT_TRUE(spinUntil([&] { return released.count() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).toString(), "ctrl+shift+f7");
    EXPECT_EQ(pressed.at(0).at(1).toInt(), id);
    EXPECT_EQ(released.at(0).at(1).toInt(), id);

    // The same combination with NumLock on still fires.
    xdotoolKey("Num_Lock");
    xdotoolKey("ctrl+shift+F7");
    const bool fired = spinUntil([&] { return pressed.count() == 2; }, std::chrono::seconds(30));
    xdotoolKey("Num_Lock");
    EXPECT_TRUE(fired);

    // Other combinations of the key do not.
    xdotoolKey("ctrl+F7");
    service.unregisterHotkey("Ctrl+Shift+F7");
    EXPECT_FALSE(service.isRegistered("Ctrl+Shift+F7"));
    xdotoolKey("ctrl+shift+F7");
    QCoreApplication::processEvents();
    EXPECT_EQ(pressed.count(), 2);
}

void xdotool(const QStringList &args)
{
    QProcess p;
    p.start("xdotool", args);
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0);
}

// A held combination reports one press; its release comes when the main key goes up, also
// after the modifiers went up first. Held past the auto-repeat delay, the key repeats (as
// presses alone: the service asks for XKB's detectable auto-repeat), also after a modifier
// went up. F5 alone is a marker: events reach the service in
// order, so once its press and release are reported everything sent before it has been seen.
TEST(HotkeysX11Test, HeldCombinationReportsOnePressAndReleasesOnItsKey)
{
    OwnKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    HotkeysX11 service;
    QSignalSpy pressed(&service, &GlobalHotkeyService::pressed);
    QSignalSpy released(&service, &GlobalHotkeyService::released);
    const int id = service.registerHotkey("Ctrl+Shift+F6");
    service.registerHotkey("F5");
    const auto countOf = [](const QSignalSpy &spy, const QString &text) {
        int n = 0;
        for (const QList<QVariant> &signal : spy)
            n += signal.at(0).toString() == text;
        return n;
    };
    const auto pressesOf = [&](const QString &text) { return countOf(pressed, text); };
    const auto releasesOf = [&](const QString &text) { return countOf(released, text); };
    const auto markerSeen = [&](int times) {
        xdotoolKey("F5");
        return spinUntil([&] { return pressesOf("F5") == times && releasesOf("F5") == times; },
                         std::chrono::seconds(30));
    };

    xdotool({"keydown", "ctrl+shift+F6"});
    ASSERT_TRUE(spinUntil([&] { return pressed.count() == 1; }, std::chrono::seconds(30)));
    // Held past the server's auto-repeat delay (660 ms).
    spinUntil([] { return false; }, std::chrono::milliseconds(1000));
    xdotool({"keyup", "ctrl"});
    xdotool({"keyup", "shift"});
    ASSERT_TRUE(markerSeen(1));
    EXPECT_EQ(pressesOf("Ctrl+Shift+F6"), 1);
    EXPECT_EQ(released.count(), 1); // the marker's own release only

    xdotool({"keyup", "F6"});
    ASSERT_TRUE(spinUntil([&] { return released.count() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(released.at(1).at(0).toString(), "Ctrl+Shift+F6");
    EXPECT_EQ(released.at(1).at(1).toInt(), id);

    // F6 alone is not the hotkey.
    xdotoolKey("F6");
    ASSERT_TRUE(markerSeen(2));
    EXPECT_EQ(pressesOf("Ctrl+Shift+F6"), 1);
}

// The settings card names a keypad key like the main key that gives the same text, so the
// keypad's keys fire those hotkeys too: operators and Enter always, digits with NumLock on.
TEST(HotkeysX11Test, KeypadKeysFireTheHotkeysOfTheTextTheyGive)
{
    OwnKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    HotkeysX11 service;
    QSignalSpy pressed(&service, &GlobalHotkeyService::pressed);
    for (const char *text : {"Ctrl++", "Ctrl+Enter", "Ctrl+5", "F5"})
        service.registerHotkey(text);
    const auto pressOf = [&](const QStringList &keys) {
        const qsizetype before = pressed.count();
        xdotool(QStringList{"key"} + keys + QStringList{"F5"}); // F5 last: everything before it was seen
        const bool seen = spinUntil([&] { return pressed.count() > before && pressed.last().at(0) == "F5"; },
                                    std::chrono::seconds(30));
        return seen && pressed.count() == before + 2 ? pressed.at(before).at(0).toString() : QString();
    };
    EXPECT_EQ(pressOf({"ctrl+KP_Add"}), "Ctrl++");
    EXPECT_EQ(pressOf({"ctrl+KP_Enter"}), "Ctrl+Enter");
    EXPECT_EQ(pressOf({"ctrl+5"}), "Ctrl+5");
    // Without NumLock the keypad's 5 is not a 5.
    EXPECT_EQ(pressOf({"ctrl+KP_Begin"}), QString());
    xdotool({"key", "Num_Lock"});
    EXPECT_EQ(pressOf({"ctrl+KP_5"}), "Ctrl+5");
    xdotool({"key", "Num_Lock"});
}

TEST(HotkeysX11Test, RefusesWhatItCannotOrMayNotGrab)
{
    OwnKeyboard keyboard;
    ASSERT_TRUE(keyboard.ok());
    HotkeysX11 service;
    test::X11TestClient other;
    ASSERT_TRUE(other.ok());
    // Another program holds Ctrl+Alt+K (0x6b is the keysym of "k").
    ASSERT_TRUE(other.grabKey(other.keycodeOf(0x6b), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
    EXPECT_TRUE(registrationError(service, "Ctrl+Alt+K").contains("held by another program"));
    EXPECT_FALSE(service.isRegistered("Ctrl+Alt+K"));

    service.registerHotkey("Alt+F8");
    EXPECT_TRUE(registrationError(service, "alt+f8").contains("already registered"));
    for (const char *text : {"Ctrl+", "Ctrl+Shift", "Hyper+K", "Ctrl+NoSuchKey"})
        EXPECT_TRUE(registrationError(service, text).contains("Invalid hotkey")) << text;
    // A refused registration left nothing behind: the free combination still registers.
    EXPECT_GT(service.registerHotkey("Ctrl+Alt+J"), 0);
}

} // namespace
