// The one lifetime of unawaited coroutines: a task never resumes into an owner whose scope
// ended, end() waits for what runs, failures reach the log and the owner with the task's
// name, and the one hop to a worker thread.
#include "core/async/main_thread_resume.h"
#include "core/async/one_shot.h"
#include "core/async/scope.h"
#include "core/error.h"

#include <QCoreApplication>
#include <QThread>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <memory>

using namespace vexmira;
using namespace vexmira::async;

namespace {

struct Owner {
    Scope scope;
    int touched = 0;
};

// Waits for `go`, then counts on its owner; `returned` tells it came back and found it gone.
QCoro::Task<void> touchAfter(Scoped<Owner> self, OneShot<> go, std::shared_ptr<bool> returned)
{
    co_await go;
    if (!self) {
        *returned = true;
        co_return;
    }
    ++self->touched;
}

QCoro::Task<void> waitFor(OneShot<> go)
{
    co_await go;
}

QCoro::Task<void> failAfter(OneShot<> go, ErrorKind kind)
{
    co_await go;
    throw Error(QStringLiteral("stream broke"), kind);
}

QCoro::Task<void> failAtOnce()
{
    throw std::runtime_error("refused before the first wait");
    co_return;
}

// Spawns a second task into its owner's scope, then waits itself.
QCoro::Task<void> spawnChild(Scoped<Owner> self, OneShot<> inner, OneShot<> outer)
{
    if (!self)
        co_return;
    self->scope.spawn(waitFor(inner), "child");
    co_await outer;
    if (self)
        ++self->touched;
}

} // namespace

TEST(Scope, ATaskWhoseOwnerWasDestroyedMidAwaitDoesNotTouchIt)
{
    // Both ways an owner goes: destroyed (the Scope member with it), or ended in a dispose.
    for (const bool destroy : {true, false}) {
        auto owner = std::make_unique<Owner>();
        OneShot<> go;
        auto returned = std::make_shared<bool>(false);
        owner->scope.spawn(touchAfter(owner->scope.ref(owner.get()), go, returned), "toucher");
        const Scoped<Owner> held = owner->scope.ref(owner.get());
        EXPECT_TRUE(held);
        if (destroy)
            owner.reset(); // under ASan, a touch after this is a use after free
        else
            owner->scope.end();
        EXPECT_FALSE(held) << "a copy held elsewhere reads null too";
        go.set();
        EXPECT_TRUE(*returned) << (destroy ? "destroyed" : "ended");
        if (owner) {
            EXPECT_EQ(owner->touched, 0);
        }
    }
}

TEST(Scope, EndedFollowsTheLastTaskOnce)
{
    Owner owner;
    int ended = 0;
    QObject::connect(&owner.scope, &Scope::ended, [&] { ++ended; });
    OneShot<> first, second;
    owner.scope.spawn(waitFor(first), "first");
    owner.scope.spawn(waitFor(second), "second");
    EXPECT_EQ(owner.scope.running(), 2);
    owner.scope.end();
    EXPECT_TRUE(owner.scope.isEnded());
    EXPECT_EQ(ended, 0) << "two tasks still run";
    first.set();
    EXPECT_EQ(ended, 0);
    second.set();
    EXPECT_EQ(owner.scope.running(), 0);
    EXPECT_EQ(ended, 1);
    owner.scope.end();
    OneShot<> late;
    owner.scope.spawn(waitFor(late), "spawned after the end");
    late.set();
    EXPECT_EQ(ended, 1) << "told once";

    Scope idle;
    int idleEnded = 0;
    QObject::connect(&idle, &Scope::ended, [&] { ++idleEnded; });
    idle.end();
    EXPECT_EQ(idleEnded, 1) << "nothing runs: inside end()";
}

TEST(Scope, DestroyingItEndsWithoutSignals)
{
    auto scope = std::make_unique<Scope>();
    bool told = false;
    QObject::connect(scope.get(), &Scope::ended, [&] { told = true; });
    QObject::connect(scope.get(), &Scope::failed, [&] { told = true; });
    OneShot<> go;
    scope->spawn(failAfter(go, ErrorKind::Generic), "orphan");
    scope.reset();
    go.set(); // its supervisor finishes against the state the destroyed scope left
    scope = std::make_unique<Scope>();
    QObject::connect(scope.get(), &Scope::ended, [&] { told = true; });
    scope.reset();
    EXPECT_FALSE(told);
}

TEST(Scope, AFailureReachesTheLogAndTheOwnerWithTheTaskName)
{
    static QStringList logged;
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QByteArray(context.category) == "vexmira.async")
                logged << message;
        });
    Scope scope;
    std::vector<std::pair<QString, Error>> failures;
    QObject::connect(&scope, &Scope::failed,
                     [&](const QString &task, const Error &error) { failures.emplace_back(task, error); });
    OneShot<> trigger;
    scope.spawn(failAfter(trigger, ErrorKind::StreamBroken), "test pipeline");
    OneShot<> quiet;
    scope.spawn(waitFor(quiet), "quiet task");
    scope.spawn(failAtOnce(), "eager task");
    ASSERT_EQ(failures.size(), 1u) << "a task that throws before its first wait";
    EXPECT_EQ(failures[0].first, QStringLiteral("eager task"));
    EXPECT_EQ(failures[0].second.message(), QStringLiteral("refused before the first wait"));
    trigger.set();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].first, QStringLiteral("test pipeline"));
    EXPECT_EQ(failures[1].second.kind(), ErrorKind::StreamBroken) << "the kind survives";

    // Once ended, nobody is told but the log.
    OneShot<> afterEnd;
    scope.spawn(failAfter(afterEnd, ErrorKind::Generic), "late failure");
    scope.end();
    afterEnd.set();
    quiet.set();
    qInstallMessageHandler(previous);
    EXPECT_EQ(failures.size(), 2u);
    ASSERT_EQ(logged.size(), 3);
    EXPECT_TRUE(logged[1].contains(QStringLiteral("test pipeline")) && logged[1].contains(QStringLiteral("stream broke")));
    EXPECT_TRUE(logged[2].contains(QStringLiteral("late failure")));
}

TEST(Scope, NestedSpawnsEndTogether)
{
    auto owner = std::make_unique<Owner>();
    int ended = 0;
    QObject::connect(&owner->scope, &Scope::ended, [&] { ++ended; });
    OneShot<> inner, outer;
    owner->scope.spawn(spawnChild(owner->scope.ref(owner.get()), inner, outer), "parent");
    EXPECT_EQ(owner->scope.running(), 2);
    owner->scope.end();
    outer.set();
    EXPECT_EQ(owner->touched, 0) << "ended before the parent resumed";
    EXPECT_EQ(ended, 0) << "the child still runs";
    inner.set();
    EXPECT_EQ(ended, 1);
}

namespace {

QCoro::Task<int> valueAfter(OneShot<> go, bool fail)
{
    co_await go;
    if (fail)
        throw Error(QStringLiteral("no value"));
    co_return 7;
}

} // namespace

TEST(Scope, ATaskWithAResultNobodyReadsRunsTheSameWay)
{
    Scope scope;
    QStringList failedTasks;
    QObject::connect(&scope, &Scope::failed, [&](const QString &task, const Error &) { failedTasks << task; });
    OneShot<> go;
    scope.spawn(valueAfter(go, false), "value");
    scope.spawn(valueAfter(go, true), "no value");
    EXPECT_EQ(scope.running(), 2);
    go.set();
    EXPECT_EQ(scope.running(), 0);
    EXPECT_EQ(failedTasks, QStringList{QStringLiteral("no value")});
}

namespace {

QCoro::Task<void> hop(std::shared_ptr<Qt::HANDLE> workerThread, std::shared_ptr<Qt::HANDLE> resumedOn,
                      std::shared_ptr<int> value, std::shared_ptr<QString> failure)
{
    auto work = [workerThread] {
        *workerThread = QThread::currentThreadId();
        return 42;
    };
    *value = co_await onWorkerThread(work);
    *resumedOn = QThread::currentThreadId();
    auto refuse = []() -> void { throw Error(QStringLiteral("mount hung")); };
    try {
        co_await onWorkerThread(refuse);
    } catch (const Error &e) {
        *failure = e.message();
    }
}

} // namespace

TEST(OnWorkerThread, RunsOffTheMainThreadAndResumesOnItCountedForTheEnd)
{
    auto workerThread = std::make_shared<Qt::HANDLE>(nullptr);
    auto resumedOn = std::make_shared<Qt::HANDLE>(nullptr);
    auto value = std::make_shared<int>(0);
    auto failure = std::make_shared<QString>();
    Scope scope;
    scope.spawn(hop(workerThread, resumedOn, value, failure), "hop");
    EXPECT_EQ(scope.running(), 1);
    // No event loop runs here: finishResumptions() alone brings both hops home.
    ASSERT_TRUE(finishResumptions(std::chrono::seconds(10)));
    EXPECT_EQ(scope.running(), 0);
    EXPECT_EQ(*value, 42);
    EXPECT_NE(*workerThread, QThread::currentThreadId());
    EXPECT_EQ(*resumedOn, QThread::currentThreadId());
    EXPECT_EQ(*failure, QStringLiteral("mount hung")) << "rethrown on the main thread";
}
