// The stored hotkey configuration: what loading makes of each stored text, and saving.
#include "core/local_storage.h"
#include "ui/appearance/appearance_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using vexmira::LocalStorage;
using vexmira::ui::AppearanceSettings;

namespace {

// Tests compare this text as a whole, so the set of actions, their order and the null for "no
// hotkey" all count. A new action has to be added here and in the other expected texts.
const char *kDefault =
    R"({"quitApp":null,"increaseOpacity":null,"decreaseOpacity":null,"toggleBackground":null,"toggleAutoMinimize":null,"toggleStatsOverlay":null})";

class HotkeyLoadingTest : public ::testing::Test {
protected:
    // With no text the item is left out altogether, which is a different case from storing an
    // empty one.
    std::unique_ptr<LocalStorage> storageWith(const std::optional<QString> &text)
    {
        // This object is still alive when the second one is built on the same file, so the helper
        // relies on setItem() having written the file by the time it returns.
        auto storage = std::make_unique<LocalStorage>(dir.filePath("local-storage.json"));
        if (text)
            storage->setItem("vexmira:hotkeys", *text);
        // Read back from the file, as a new start would.
        return std::make_unique<LocalStorage>(dir.filePath("local-storage.json"));
    }
    QTemporaryDir dir;
};

TEST_F(HotkeyLoadingTest, StoredTextsLoadOrFallBackToNoHotkeys)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        const char *loaded; // hotkeysJson() after loading
    };
    const Case cases[] = {
        {"missing", std::nullopt, kDefault},
        {"empty", QString(""), kDefault},
        {"malformed", QString("{quitApp: Ctrl+Q"), kDefault},
        {"extra keys dropped",
         QString(R"({"quitApp":"Ctrl+Shift+Q","unknown":"Ctrl+U","toggleAutoMinimize":"Alt+M"})"),
         R"({"quitApp":"Ctrl+Shift+Q","increaseOpacity":null,"decreaseOpacity":null,"toggleBackground":null,"toggleAutoMinimize":"Alt+M","toggleStatsOverlay":null})"},
        {"the overlay's action, stored first", QString(R"({"toggleStatsOverlay":"Ctrl+Alt+S","quitApp":"Ctrl+Q"})"),
         R"({"quitApp":"Ctrl+Q","increaseOpacity":null,"decreaseOpacity":null,"toggleBackground":null,"toggleAutoMinimize":null,"toggleStatsOverlay":"Ctrl+Alt+S"})"},
        {"non-string values", QString(R"({"quitApp":5,"increaseOpacity":true,"decreaseOpacity":"","toggleBackground":{"k":1},"toggleAutoMinimize":["A"],"toggleStatsOverlay":false})"),
         kDefault},
    };
    for (const Case &c : cases) {
        dir.remove();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        QFile::remove(dir.filePath("local-storage.json"));
        auto storage = storageWith(c.stored);
        AppearanceSettings settings(storage.get());
        EXPECT_EQ(QString::fromUtf8(settings.hotkeysJson()), QString(c.loaded)) << c.name;
        // Loading never writes: an unreadable text stays until the next change.
        EXPECT_EQ(storage->getItem("vexmira:hotkeys"), c.stored) << c.name;
    }
}

TEST_F(HotkeyLoadingTest, SetHotkeyWritesTheWholeConfigurationInOrder)
{
    auto storage = storageWith(QString("not json"));
    AppearanceSettings settings(storage.get());
    settings.setHotkey("decreaseOpacity", "Ctrl+Down");
    const QString expected =
        R"({"quitApp":null,"increaseOpacity":null,"decreaseOpacity":"Ctrl+Down","toggleBackground":null,"toggleAutoMinimize":null,"toggleStatsOverlay":null})";
    EXPECT_EQ(storage->getItem("vexmira:hotkeys"), expected);
    settings.clearHotkey("decreaseOpacity");
    EXPECT_EQ(storage->getItem("vexmira:hotkeys"), QString(kDefault));

    // And it survives a restart.
    settings.setHotkey("quitApp", "Ctrl+Shift+Q");
    LocalStorage reopened(dir.filePath("local-storage.json"));
    AppearanceSettings again(&reopened);
    EXPECT_EQ(again.hotkey("quitApp"), "Ctrl+Shift+Q");
}

TEST_F(HotkeyLoadingTest, WithoutLocalStorageDefaultsAreUsed)
{
    AppearanceSettings settings(nullptr);
    EXPECT_EQ(QString::fromUtf8(settings.hotkeysJson()), QString(kDefault));
    settings.setHotkey("quitApp", "Ctrl+Q"); // nothing to save to; the change holds in memory
    EXPECT_EQ(settings.hotkey("quitApp"), "Ctrl+Q");
}

} // namespace
