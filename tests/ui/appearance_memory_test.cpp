// "记住外观设置": the look is stored while the switch is on, restored at start only then, and
// a stored value that is missing or of the wrong type leaves the default.
#include "core/local_storage.h"
#include "support/run_task.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/appearance_memory.h"
#include "ui/fake_window_host.h"
#include "ui/models/feature_switches.h"
#include "ui/top_nav_bar_controller.h"

#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::ui;
using namespace vexmira::test;

namespace {

// One start of the interface's appearance over the storage in `dir`.
struct Start {
    explicit Start(const QString &dir) : storage(dir + "/local-storage.json")
    {
        window.resize(375, 667);
        host->window = &window;
    }
    LocalStorage storage;
    std::shared_ptr<FakeWindowHost::State> host = std::make_shared<FakeWindowHost::State>();
    FakeWindowHost windowHost{host};
    QWindow window;
    AppearanceSettings appearance{&storage};
    TopNavBarController bar{appearance, windowHost};
    FeatureSwitches switches{&storage};
    AppearanceMemory memory{appearance, bar, windowHost, switches, storage};
};

TEST(AppearanceMemory, TheLookComesBackOnlyWhileTheSwitchIsOn)
{
    QTemporaryDir dir;
    {
        Start first(dir.path());
        first.appearance.setWindowOpacity(40);
        EXPECT_FALSE(first.storage.getItem(AppearanceMemory::kKey)) << "stored while the switch is off";
        first.switches.setRememberAppearance(true);
        first.appearance.setAutoMinimizeOnMouseLeave(true);
        first.bar.start(&first.window);
        first.bar.togglePin();
        ASSERT_TRUE(spinUntil([&] { return first.bar.pinned(); }));
    }
    {
        Start second(dir.path());
        second.memory.restore();
        second.bar.start(&second.window);
        ASSERT_TRUE(spinUntil([&] { return second.bar.pinned(); })) << "the pin is not back";
        EXPECT_EQ(second.appearance.windowOpacity(), 40);
        EXPECT_TRUE(second.appearance.useTransparentBackground());
        EXPECT_TRUE(second.appearance.autoMinimizeOnMouseLeave());
        // Off: the stored look is forgotten.
        second.switches.setRememberAppearance(false);
        EXPECT_FALSE(second.storage.getItem(AppearanceMemory::kKey));
    }
    Start third(dir.path());
    third.memory.restore();
    EXPECT_EQ(third.appearance.windowOpacity(), 100);
    EXPECT_TRUE(third.host->calls.isEmpty()) << third.host->calls.join(", ").toStdString();
}

TEST(AppearanceMemory, AStoredValueOfTheWrongKindKeepsTheDefault)
{
    QTemporaryDir dir;
    Start start(dir.path());
    start.storage.setItem(FeatureSwitches::kRememberAppearanceKey, "true");
    start.storage.setItem(AppearanceMemory::kKey,
                          R"({"windowOpacity":"40","useTransparentBackground":1,"pinned":"yes","mouseLeaveAction":"explode"})");
    Start again(dir.path());
    again.memory.restore();
    EXPECT_EQ(again.appearance.windowOpacity(), 100);
    EXPECT_FALSE(again.appearance.useTransparentBackground());
    EXPECT_EQ(again.appearance.mouseLeaveAction(), "minimize");
    EXPECT_TRUE(again.host->calls.isEmpty()) << "pinned from a text";
    for (const char *broken : {"not json", "[]"}) {
        again.storage.setItem(AppearanceMemory::kKey, broken);
        again.memory.restore();
        EXPECT_EQ(again.appearance.windowOpacity(), 100) << broken;
    }
}

} // namespace
