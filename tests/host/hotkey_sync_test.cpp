// Keeping the host's hotkey registrations in line with the configuration.
#include "core/error.h"
#include "settle.h"
#include "ui/hotkeys/hotkey_synchronizer.h"

#include <QTimer>
#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::ui;
using Registered = HotkeySynchronizer::Registered;

namespace {

// A host that records every call; registrations can be held back until released by the
// test, and chosen accelerators fail.
class FakeHost final : public QObject, public HotkeyHost {
    Q_OBJECT
public:
    QStringList calls;
    QStringList failing;
    bool holdRegistrations = false;
    QHash<QString, Callback> callbacks;

    QCoro::Task<void> registerHotkey(QString accelerator, Callback callback) override
    {
        calls << "register " + accelerator;
        if (holdRegistrations)
            co_await qCoro(this, &FakeHost::released);
        if (failing.contains(accelerator))
            throw Error("HotKey already registered");
        callbacks.insert(accelerator, std::move(callback));
    }
    QCoro::Task<void> unregisterHotkey(QString accelerator) override
    {
        calls << "unregister " + accelerator;
        callbacks.remove(accelerator);
        co_return;
    }
    QCoro::Task<void> unregisterAllHotkeys() override
    {
        calls << "unregister_all";
        throw Error("global_shortcut.unregister_all not allowed");
        co_return;
    }
    void press(const QString &accelerator, const QString &state = "Pressed")
    {
        callbacks.value(accelerator)(HotkeyPress{accelerator, 1, state});
    }

Q_SIGNALS:
    void released();
};

QVariantMap config(std::initializer_list<std::pair<const char *, const char *>> values)
{
    QVariantMap map{{"quitApp", QVariant()}, {"increaseOpacity", QVariant()},
                    {"decreaseOpacity", QVariant()}, {"toggleBackground", QVariant()},
                    {"toggleAutoMinimize", QVariant()}, {"toggleStatsOverlay", QVariant()}};
    for (const auto &[action, accelerator] : values)
        map.insert(action, accelerator ? QVariant(QString(accelerator)) : QVariant());
    return map;
}

// Runs `task` and raises *done when it ends (parameters live in the coroutine's frame).
QCoro::Task<void> runTo(QCoro::Task<void> task, bool *done)
{
    co_await std::move(task);
    *done = true;
}

class HotkeySyncTest : public ::testing::Test {
protected:
    HotkeySyncTest()
    {
        for (const char *action : {"quitApp", "increaseOpacity", "decreaseOpacity",
                                   "toggleBackground", "toggleAutoMinimize", "toggleStatsOverlay"})
            sync.setHandler(action, [this, action] { ran << action; });
    }
    void run(const QVariantMap &c) { ASSERT_TRUE(test::settle(sync.syncHotkeys(c)).done); }

    FakeHost host;
    HotkeySynchronizer sync{host};
    QStringList ran;
};

TEST_F(HotkeySyncTest, RegistersConfiguredActionsAndRunsHandlersOnPressOnly)
{
    int changed = 0;
    QObject::connect(&sync, &HotkeySynchronizer::registeredChanged, [&] { ++changed; });
    run(config({{"quitApp", "Ctrl+Shift+Q"}, {"toggleBackground", "Alt+B"},
                {"toggleAutoMinimize", "Ctrl+M"}, {"toggleStatsOverlay", "Ctrl+Alt+S"}}));
    EXPECT_EQ(changed, 3) << "told once for each registration";
    EXPECT_EQ(sync.property("shortcuts").toStringList(),
              QStringList({"Ctrl+Shift+Q -> quitApp", "Alt+B -> toggleBackground", "Ctrl+Alt+S -> toggleStatsOverlay"}));
    EXPECT_EQ(host.calls, QStringList({"register Ctrl+Shift+Q", "register Alt+B", "register Ctrl+Alt+S"}));
    EXPECT_EQ(sync.registered(), Registered({{"Ctrl+Shift+Q", "quitApp"}, {"Alt+B", "toggleBackground"},
                                             {"Ctrl+Alt+S", "toggleStatsOverlay"}}));
    host.press("Alt+B", "Released");
    EXPECT_TRUE(ran.isEmpty());
    host.press("Alt+B");
    host.press("Ctrl+Alt+S");
    EXPECT_EQ(ran, QStringList({"toggleBackground", "toggleStatsOverlay"}));
    EXPECT_TRUE(sync.refused().isEmpty());
    // toggleAutoMinimize is configured but never registered.
    EXPECT_FALSE(host.calls.contains("register Ctrl+M"));

    // Nothing changed: nothing is asked of the host again.
    host.calls.clear();
    run(config({{"quitApp", "Ctrl+Shift+Q"}, {"toggleBackground", "Alt+B"}, {"toggleStatsOverlay", "Ctrl+Alt+S"}}));
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(changed, 3);
}

TEST_F(HotkeySyncTest, ChangesAndClearsUnregisterBeforeRegistering)
{
    struct Case {
        const char *name;
        QVariantMap next;
        QStringList calls;
        Registered registered;
    };
    const Case cases[] = {
        {"changed", config({{"quitApp", "Ctrl+W"}, {"decreaseOpacity", "Ctrl+Down"}}),
         {"unregister Ctrl+Q", "register Ctrl+W"},
         {{"Ctrl+Down", "decreaseOpacity"}, {"Ctrl+W", "quitApp"}}},
        {"cleared", config({{"decreaseOpacity", "Ctrl+Down"}}), {"unregister Ctrl+Q"},
         {{"Ctrl+Down", "decreaseOpacity"}}},
        {"moved to another action", config({{"increaseOpacity", "Ctrl+Q"}, {"decreaseOpacity", "Ctrl+Down"}}),
         {"unregister Ctrl+Q", "register Ctrl+Q"},
         {{"Ctrl+Down", "decreaseOpacity"}, {"Ctrl+Q", "increaseOpacity"}}},
    };
    for (const Case &c : cases) {
        FakeHost fresh;
        HotkeySynchronizer s(fresh);
        for (const char *a : {"quitApp", "increaseOpacity", "decreaseOpacity"})
            s.setHandler(a, [] {});
        ASSERT_TRUE(test::settle(s.syncHotkeys(config({{"quitApp", "Ctrl+Q"}, {"decreaseOpacity", "Ctrl+Down"}}))).done);
        fresh.calls.clear();
        ASSERT_TRUE(test::settle(s.syncHotkeys(c.next)).done);
        EXPECT_EQ(fresh.calls, c.calls) << c.name;
        EXPECT_EQ(s.registered(), c.registered) << c.name;
    }
}

TEST_F(HotkeySyncTest, SameCombinationGoesToTheLaterAction)
{
    run(config({{"quitApp", "Ctrl+K"}, {"decreaseOpacity", "Ctrl+K"}, {"increaseOpacity", "Ctrl+I"}}));
    EXPECT_EQ(host.calls, QStringList({"register Ctrl+K", "register Ctrl+I"}));
    EXPECT_EQ(sync.registered(), Registered({{"Ctrl+K", "decreaseOpacity"}, {"Ctrl+I", "increaseOpacity"}}));
    host.press("Ctrl+K");
    EXPECT_EQ(ran, QStringList({"decreaseOpacity"}));
}

TEST_F(HotkeySyncTest, AFailedRegistrationIsToldAndTriedAgainNextTime)
{
    host.failing << "Ctrl+Alt+K";
    run(config({{"quitApp", "Ctrl+Alt+K"}, {"increaseOpacity", "Ctrl+Up"}}));
    EXPECT_EQ(sync.refused(), QStringList{"Ctrl+Alt+K: HotKey already registered"});
    EXPECT_EQ(sync.registered(), Registered({{"Ctrl+Up", "increaseOpacity"}}));
    host.calls.clear();
    host.failing.clear();
    run(config({{"quitApp", "Ctrl+Alt+K"}, {"increaseOpacity", "Ctrl+Up"}}));
    EXPECT_EQ(host.calls, QStringList({"register Ctrl+Alt+K"}));
    EXPECT_TRUE(sync.refused().isEmpty()) << "a new run starts a new account";
    EXPECT_EQ(sync.registered(), Registered({{"Ctrl+Up", "increaseOpacity"}, {"Ctrl+Alt+K", "quitApp"}}));
}

TEST_F(HotkeySyncTest, AnOvertakenRunStopsAtItsNextRegistration)
{
    host.holdRegistrations = true;
    bool firstDone = false;
    auto first = runTo(sync.syncHotkeys(config({{"quitApp", "Ctrl+1"}, {"increaseOpacity", "Ctrl+2"}})),
                       &firstDone);
    ASSERT_EQ(host.calls, QStringList({"register Ctrl+1"})); // waiting on the host
    bool secondDone = false;
    auto second = runTo(sync.syncHotkeys(config({{"toggleBackground", "Ctrl+3"}})), &secondDone);
    EXPECT_EQ(sync.syncToken(), 2);
    host.holdRegistrations = false;
    emit host.released();
    ASSERT_TRUE(test::spinUntil([&] { return firstDone && secondDone; }));
    // The older run recorded its pending registration, then stopped before Ctrl+2.
    EXPECT_FALSE(host.calls.contains("register Ctrl+2"));
    EXPECT_EQ(sync.registered(), Registered({{"Ctrl+1", "quitApp"}, {"Ctrl+3", "toggleBackground"}}));
    // The next run tidies up what the overtaken one left behind.
    host.calls.clear();
    run(config({{"toggleBackground", "Ctrl+3"}}));
    EXPECT_EQ(host.calls, QStringList({"unregister Ctrl+1"}));
}

TEST_F(HotkeySyncTest, AnActionWithoutAHandlerIsSkipped)
{
    FakeHost bare;
    HotkeySynchronizer s(bare);
    s.setHandler("increaseOpacity", [] {});
    ASSERT_TRUE(test::settle(s.syncHotkeys(config({{"quitApp", "Ctrl+Q"}, {"increaseOpacity", "Ctrl+Up"}}))).done);
    EXPECT_EQ(bare.calls, QStringList{"register Ctrl+Up"});
    EXPECT_EQ(s.registered(), Registered({{"Ctrl+Up", "increaseOpacity"}}));
}

TEST_F(HotkeySyncTest, ReleaseAllEmptiesTheMapAndTellsTheRefusal)
{
    run(config({{"quitApp", "Ctrl+Q"}}));
    int changed = 0;
    QObject::connect(&sync, &HotkeySynchronizer::registeredChanged, [&] { ++changed; });
    ASSERT_TRUE(test::settle(sync.releaseAll()).done);
    EXPECT_TRUE(sync.registered().isEmpty());
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(sync.shortcuts().isEmpty());
    EXPECT_EQ(host.calls.last(), "unregister_all");
    EXPECT_EQ(sync.refused(), QStringList{"all: global_shortcut.unregister_all not allowed"});
}

TEST_F(HotkeySyncTest, DestroyedWhileWaitingEndsQuietly)
{
    FakeHost held;
    held.holdRegistrations = true;
    bool done = false;
    {
        HotkeySynchronizer s(held);
        s.setHandler("quitApp", [] {});
        auto running = runTo(s.syncHotkeys(config({{"quitApp", "Ctrl+Q"}})), &done);
    }
    emit held.released();
    EXPECT_TRUE(test::spinUntil([&] { return done; }));
}

} // namespace

#include "hotkey_sync_test.moc"
