// The appearance state: opacity rounding and its coupling to the background, the video's
// opacity value, and the stored hotkeys.
#include "core/local_storage.h"
#include "ui/appearance/appearance_settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vexmira;
using vexmira::ui::AppearanceSettings;

namespace {

// A null storage is allowed: the object then works from its initial values alone.
TEST(AppearanceSettings, StartsFromTheInitialValues)
{
    AppearanceSettings s(nullptr);
    EXPECT_FALSE(s.useTransparentBackground());
    EXPECT_EQ(s.windowOpacity(), 100);
    EXPECT_EQ(s.windowOpacityVariable(), "1.00");
    EXPECT_FALSE(s.autoMinimizeOnMouseLeave());
    EXPECT_EQ(s.mouseLeaveAction(), "minimize");
    // isNull() holds for a key with a null value and for a missing key alike, so this shows that
    // no action has a hotkey, not that each is listed.
    for (const QString &action : AppearanceSettings::hotkeyActions())
        EXPECT_TRUE(s.hotkeys().value(action).isNull()) << action.toStdString();
}

TEST(AppearanceSettings, OpacityIsRoundedClampedAndDrivesTheBackground)
{
    // Values are rounded to whole percent with halves going up (42.5 gives 43, 42.49 gives 42) and
    // kept within 10 to 100, infinity included. The background follows the rounded value, not the
    // input: 99.5 becomes 100 and stays opaque, 99.4 becomes 99 and turns transparent.
    const struct {
        double value;
        int opacity;
        const char *variable;
        bool transparent;
    } cases[] = {
        {95, 95, "0.95", true},    {100, 100, "1.00", false}, {55, 55, "0.55", true},
        {42.5, 43, "0.43", true},  {42.49, 42, "0.42", true}, {99.5, 100, "1.00", false},
        {99.4, 99, "0.99", true},  {9.5, 10, "0.10", true},   {0, 10, "0.10", true},
        {-20, 10, "0.10", true},   {250, 100, "1.00", false}, {10, 10, "0.10", true},
        {std::numeric_limits<double>::infinity(), 100, "1.00", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // A new object for each row, so that no result is left over from the row before.
        AppearanceSettings s(nullptr);
        s.setWindowOpacity(c.value);
        EXPECT_EQ(s.windowOpacity(), c.opacity);
        EXPECT_EQ(s.windowOpacityVariable(), c.variable);
        EXPECT_EQ(s.useTransparentBackground(), c.transparent);
        // Each of the video's three layers takes the fraction: the picture shows at its cube.
        EXPECT_NEAR(std::pow(s.videoLayerOpacity(), 3), std::pow(c.opacity / 100.0, 3), 1e-9);
    }
    AppearanceSettings s(nullptr);
    // 60 differs from the initial value and from both limits, so a NaN that reset or clamped the
    // opacity would show.
    s.setWindowOpacity(60);
    s.setWindowOpacity(std::nan(""));
    EXPECT_EQ(s.windowOpacity(), 60) << "not a number changes nothing";
}

TEST(AppearanceSettings, StepsStopAtTheLimitsAndTheButtonLeavesOpacityAlone)
{
    AppearanceSettings s(nullptr);
    s.setWindowOpacity(10);
    // A step is 5: at the lower limit 10 stays 10, then one step up gives 15. At the upper limit
    // 100 stays 100.
    s.decreaseOpacity();
    EXPECT_EQ(s.windowOpacity(), 10);
    s.increaseOpacity();
    EXPECT_EQ(s.windowOpacity(), 15);
    s.setWindowOpacity(100);
    s.setTransparentBackground(true);
    // The number does not change here, yet the background must. A setter that returned early on an
    // unchanged opacity would skip this coupling and fail below.
    s.increaseOpacity();
    EXPECT_EQ(s.windowOpacity(), 100);
    EXPECT_FALSE(s.useTransparentBackground()) << "100 turns the transparent background off";

    // The coupling runs one way. The background can be transparent at opacity 100, so it has to be
    // kept as a state of its own and cannot be worked out from the number.
    s.toggleTransparentBackground();
    EXPECT_TRUE(s.useTransparentBackground());
    EXPECT_EQ(s.windowOpacity(), 100);
    EXPECT_EQ(s.windowOpacityVariable(), "1.00");

    // Two calls but one signal: the unknown action is ignored, keeps the earlier value and
    // announces nothing.
    QSignalSpy changes(&s, &AppearanceSettings::mouseLeaveActionChanged);
    s.setMouseLeaveAction("transparent");
    s.setMouseLeaveAction("explode");
    EXPECT_EQ(s.mouseLeaveAction(), "transparent");
    EXPECT_EQ(changes.count(), 1);
    s.toggleAutoMinimizeOnMouseLeave();
    EXPECT_TRUE(s.autoMinimizeOnMouseLeave());
}

TEST(AppearanceSettings, HotkeysLoadOnlyNonEmptyStringsOfKnownActions)
{
    // Each row gives the stored text and the two hotkeys expected from it. Text that is not a JSON
    // object counts as no hotkeys; within an object, a number, an empty string and an unknown key
    // are each dropped.
    const struct {
        const char *name;
        const char *stored; // nullptr: nothing stored
        const char *quitApp;
        const char *toggleAutoMinimize;
    } cases[] = {
        {"nothing stored", nullptr, "", ""},
        {"empty text", "", "", ""},
        {"not JSON", "{quitApp:", "", ""},
        {"not an object", "[\"Ctrl+Q\"]", "", ""},
        {"values", R"({"quitApp":"Ctrl+Shift+Q","toggleAutoMinimize":"Alt+M","extra":"X"})", "Ctrl+Shift+Q", "Alt+M"},
        {"wrong types", R"({"quitApp":5,"toggleAutoMinimize":""})", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath("ls.json"));
        // Nothing stored and an empty text stored are different cases: in the second, getItem()
        // still has a value after loading.
        if (c.stored)
            storage.setItem(AppearanceSettings::kHotkeysKey, QString::fromUtf8(c.stored));
        AppearanceSettings s(&storage);
        EXPECT_EQ(s.hotkey("quitApp"), c.quitApp);
        EXPECT_EQ(s.hotkey("toggleAutoMinimize"), c.toggleAutoMinimize);
        EXPECT_FALSE(s.hotkeys().contains("extra"));
        // Loading never writes: unreadable text stays until the next change.
        EXPECT_EQ(storage.getItem(AppearanceSettings::kHotkeysKey).has_value(), c.stored != nullptr);
    }
}

TEST(AppearanceSettings, SavingWritesTheWholeConfigurationInActionOrder)
{
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("ls.json"));
    AppearanceSettings s(&storage);
    QSignalSpy changes(&s, &AppearanceSettings::hotkeysChanged);
    // The quotation mark in the hotkey shows that the text is escaped when the JSON is written.
    s.setHotkey("decreaseOpacity", "Ctrl+\"");
    s.setHotkey("noSuchAction", "Ctrl+X");
    // Compared as exact text, so the order of the actions, the explicit nulls and the missing
    // spaces are all part of the stored format. QJsonObject sorts its keys and would give another
    // order.
    EXPECT_EQ(storage.getItem(AppearanceSettings::kHotkeysKey).value(),
              R"({"quitApp":null,"increaseOpacity":null,"decreaseOpacity":"Ctrl+\"","toggleBackground":null,"toggleAutoMinimize":null,"toggleStatsOverlay":null})");
    s.clearHotkey("decreaseOpacity");
    EXPECT_TRUE(s.hotkeys().value("decreaseOpacity").isNull());
    // One signal for setting and one for clearing; the unknown action gives none.
    EXPECT_EQ(changes.count(), 2);
    // A second store on the same file shows that the clearing reached the disk and not just the
    // first store's memory.
    LocalStorage reread(dir.filePath("ls.json"));
    EXPECT_TRUE(AppearanceSettings(&reread).hotkey("decreaseOpacity").isEmpty());
}

} // namespace
